import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

import type { DuplicateAnswer } from '../logic/io/import-rows';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface CsvDuplicateDialogData {
  title: string;
  message: string;
}

// The question about one duplicate row; closing it without a choice answers nothing.
@Component({
  selector: 'app-csv-duplicate-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title [title]="data.title" (closed)="ref.close()" />
    <mat-dialog-content class="dialog-content-selectable">
      <p class="message">{{ data.message }}</p>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" (click)="ref.close('skip')">Skip</button>
      <button mat-button type="button" (click)="ref.close('skipAll')">Skip All</button>
      <button mat-stroked-button type="button" (click)="ref.close('overwrite')">Overwrite</button>
      <button mat-flat-button type="button" (click)="ref.close('overwriteAll')">Overwrite All</button>
    </mat-dialog-actions>
  `,
  styles: `
    .message {
      white-space: pre-wrap;
      overflow-wrap: anywhere;
    }
  `,
})
export class CsvDuplicateDialogComponent {
  readonly data = inject<CsvDuplicateDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<CsvDuplicateDialogComponent, DuplicateAnswer>>(MatDialogRef);
}
