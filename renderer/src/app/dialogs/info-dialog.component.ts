import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

export interface InfoDialogData {
  title: string;
  message: string;
  details?: string | null;
  iconSrc?: string | null;
  closeLabel?: string;
}

// A message with optional details in a monospaced block; closes with true.
@Component({
  selector: 'app-info-dialog',
  imports: [MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="title-row">
      <h2 mat-dialog-title>{{ data.title }}</h2>
      <button mat-icon-button type="button" aria-label="Close dialog" (click)="ref.close()"><mat-icon>close</mat-icon></button>
    </div>
    <mat-dialog-content class="dialog-content-selectable body">
      @if (data.iconSrc) {
        <img class="icon" [src]="data.iconSrc" alt="Application icon" />
      }
      <p class="message">{{ data.message }}</p>
      @if (data.details) {
        <pre class="dialog-details">{{ data.details }}</pre>
      }
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-flat-button type="button" (click)="ref.close(true)">{{ data.closeLabel ?? 'Close' }}</button>
    </mat-dialog-actions>
  `,
  styles: `
    .title-row {
      display: flex;
      align-items: center;
      justify-content: space-between;
      padding-right: 8px;
    }
    .body {
      min-width: 24rem;
      max-width: 42rem;
    }
    .icon {
      width: 72px;
      height: 72px;
      border-radius: 16px;
    }
    .message {
      white-space: pre-wrap;
      overflow-wrap: break-word;
    }
    .dialog-details {
      margin: 0;
    }
  `,
})
export class InfoDialogComponent {
  readonly data = inject<InfoDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<InfoDialogComponent, boolean>>(MatDialogRef);
}
