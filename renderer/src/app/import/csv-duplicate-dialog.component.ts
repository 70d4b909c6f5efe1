import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

import type { DuplicateAnswer } from '../logic/io/import-rows';

export interface CsvDuplicateDialogData {
  title: string;
  message: string;
}

// The question about one duplicate row; closing it without a choice answers nothing.
@Component({
  selector: 'app-csv-duplicate-dialog',
  imports: [MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="title-row">
      <h2 mat-dialog-title>{{ data.title }}</h2>
      <button mat-icon-button type="button" aria-label="Close dialog" (click)="ref.close()"><mat-icon>close</mat-icon></button>
    </div>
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
    .title-row {
      display: flex;
      align-items: center;
      justify-content: space-between;
      padding-right: 8px;
    }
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
