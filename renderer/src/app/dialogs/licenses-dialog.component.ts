import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

@Component({
  selector: 'app-licenses-dialog',
  imports: [MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="title-row">
      <h2 mat-dialog-title>OSS Licenses</h2>
      <button mat-icon-button type="button" aria-label="Close dialog" (click)="ref.close()"><mat-icon>close</mat-icon></button>
    </div>
    <mat-dialog-content>
      <textarea readonly aria-label="Open source license information">{{ data.content || '(No license information available)' }}</textarea>
    </mat-dialog-content>
    <mat-dialog-actions align="end"><button mat-flat-button type="button" (click)="ref.close()">Close</button></mat-dialog-actions>
  `,
  styles: `
    .title-row {
      display: flex;
      align-items: center;
      justify-content: space-between;
      padding-right: 8px;
    }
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
