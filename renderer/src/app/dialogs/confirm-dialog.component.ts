import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { Subject } from 'rxjs';
import { DialogTitleComponent } from './dialog-title.component';

export interface ConfirmDialogData {
  title: string;
  message: string;
  summary?: { headers: string[]; rows: (string | number)[][] };
  showCancel?: boolean;
  cancelLabel?: string;
  confirmLabel?: string;
  // The action runs inside the dialog: confirm only emits on confirmed$, the opener runs the action
  // (setLoading while it runs, when the dialog cannot be closed) and closes the dialog.
  blocking?: boolean;
}

// A question with a destructive default; closes with true on confirm, false on cancel (a blocking one
// is closed by its opener after confirm).
@Component({
  selector: 'app-confirm-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule, MatProgressSpinnerModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title [title]="data.title" [closeDisabled]="loading()" (closed)="ref.close()" />
    <mat-dialog-content class="dialog-content-selectable">
      <p class="message" [class.above-summary]="data.summary">{{ data.message }}</p>
      @if (data.summary; as summary) {
        <table class="summary">
          <thead>
            <tr>
              @for (h of summary.headers; track $index) {
                <th>{{ h }}</th>
              }
            </tr>
          </thead>
          <tbody>
            @for (row of summary.rows; track $index) {
              <tr>
                @for (cell of row; track $index) {
                  <td>{{ cell }}</td>
                }
              </tr>
            }
          </tbody>
        </table>
      }
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      @if (data.showCancel !== false) {
        <button mat-button type="button" class="cancel" [disabled]="loading()" (click)="cancel()">{{ data.cancelLabel ?? 'Cancel' }}</button>
      }
      <button mat-flat-button class="warn confirm" type="button" [disabled]="loading()" (click)="confirm()">
        @if (loading()) {
          <mat-spinner diameter="16" />
        } @else {
          {{ data.confirmLabel ?? 'Delete' }}
        }
      </button>
    </mat-dialog-actions>
  `,
  styles: `
    .message {
      white-space: pre-wrap;
      margin: 0;
    }
    .message.above-summary {
      margin-bottom: 8px;
    }
    .summary {
      border-collapse: collapse;
      white-space: nowrap;
    }
    .summary th,
    .summary td {
      padding: 2px 8px;
      text-align: right;
    }
    .summary th:first-child,
    .summary td:first-child {
      text-align: left;
    }
    .warn {
      --mat-button-filled-container-color: #b3261e;
      --mat-button-filled-label-text-color: #fff;
    }
  `,
})
export class ConfirmDialogComponent {
  readonly data = inject<ConfirmDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<ConfirmDialogComponent, boolean>>(MatDialogRef);
  readonly confirmed$ = new Subject<void>();
  readonly loading = signal(false);
  private readonly closableBefore = this.ref.disableClose;

  setLoading(flag: boolean): void {
    this.loading.set(flag);
    if (this.data.blocking) this.ref.disableClose = flag ? true : this.closableBefore;
  }

  confirm(): void {
    this.confirmed$.next();
    if (!this.data.blocking) this.ref.close(true);
  }

  cancel(): void {
    this.ref.close(false);
  }
}
