import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';
import { DialogTitleComponent } from './dialog-title.component';

@Component({
  selector: 'app-licenses-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="OSS Licenses" (closed)="ref.close()" />
    <mat-dialog-content>
      <textarea readonly aria-label="Open source license information">{{ data.content || '(No license information available)' }}</textarea>
    </mat-dialog-content>
    <mat-dialog-actions align="end"><button mat-flat-button type="button" (click)="ref.close()">Close</button></mat-dialog-actions>
  `,
  styles: `
    textarea {
      width: 100%;
      height: 62vh;
      box-sizing: border-box;
      resize: none;
      font-family: Menlo, Consolas, 'DejaVu Sans Mono', monospace;
      font-size: 0.75rem;
    }
  `,
})
export class LicensesDialogComponent {
  readonly data = inject<{ content: string }>(MAT_DIALOG_DATA);
  readonly ref = inject(MatDialogRef);
}
