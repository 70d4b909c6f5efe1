import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';
import { DialogTitleComponent } from './dialog-title.component';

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
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title [title]="data.title" (closed)="ref.close()" />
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
