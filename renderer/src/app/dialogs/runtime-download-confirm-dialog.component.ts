import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import type { RuntimeConfirmData } from '../logic/settings/runtime-flow';

export type RuntimeDownloadConfirmData = RuntimeConfirmData;

@Component({
  selector: 'app-runtime-download-confirm-dialog',
  imports: [MatDialogModule, MatButtonModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ data.title }}</h2>
    <mat-dialog-content class="dialog-content-selectable">
      <p>{{ data.message }}</p>
      <ul>
        @for (c of data.components; track $index) {
          <li>{{ c.name }} — {{ c.sizeLabel }}</li>
        }
      </ul>
      <p>Total download: {{ data.totalLabel }}</p>
      <p>Runtime version: {{ data.runtimeVersion }}</p>
      <p>Platform: {{ data.platform }}</p>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" (click)="ref.close(false)">Cancel</button>
      <button mat-flat-button type="button" (click)="ref.close(true)">Continue</button>
    </mat-dialog-actions>
  `,
})
export class RuntimeDownloadConfirmDialogComponent {
  readonly data = inject<RuntimeDownloadConfirmData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<RuntimeDownloadConfirmDialogComponent, boolean>>(MatDialogRef);
}
