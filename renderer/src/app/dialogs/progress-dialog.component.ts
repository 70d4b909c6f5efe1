import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MAT_DIALOG_DATA, MatDialogModule } from '@angular/material/dialog';
import { MatProgressBarModule } from '@angular/material/progress-bar';

import { clampPercent } from '../logic/common/dialog-texts';

// Progress of a long action; its opener updates and closes it.
@Component({
  selector: 'app-csv-import-progress-dialog',
  imports: [MatDialogModule, MatProgressBarModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ data.title }}</h2>
    <mat-dialog-content>
      <div class="panel">
        <div class="progress-title">{{ progressTitle() || 'Import in progress...' }}</div>
        @if (message()) {
          <div class="progress-message">{{ message() }}</div>
        }
        <div class="bar-row">
          <mat-progress-bar [mode]="mode()" [value]="value()" />
          @if (mode() === 'determinate') {
            <span class="value">{{ value() }}%</span>
          }
        </div>
      </div>
    </mat-dialog-content>
  `,
  styles: `
    .panel {
      background: #eef3fb;
      border-radius: 8px;
      padding: 12px 16px;
    }
    .progress-title {
      font-weight: 500;
      margin-bottom: 4px;
    }
    .progress-message {
      font-size: 0.85rem;
      margin-bottom: 8px;
    }
    .bar-row {
      display: flex;
      align-items: center;
      gap: 12px;
    }
    .value {
      min-width: 3em;
      text-align: right;
    }
  `,
})
export class ProgressDialogComponent {
  readonly data = inject<{ title: string }>(MAT_DIALOG_DATA);
  readonly mode = signal<'indeterminate' | 'determinate'>('indeterminate');
  readonly value = signal(0);
  readonly progressTitle = signal('');
  readonly message = signal('');

  setIndeterminate(title: string, message = ''): void {
    this.mode.set('indeterminate');
    this.value.set(0);
    this.progressTitle.set(title);
    this.message.set(message);
  }

  setProgress(value: number, title: string, message: string): void {
    this.mode.set('determinate');
    this.value.set(clampPercent(value));
    this.progressTitle.set(title);
    this.message.set(message);
  }
}
