import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { Subject } from 'rxjs';

export interface BlockingConfirmDialogData {
  title: string;
  message: string;
  showCancel?: boolean;
  cancelLabel?: string;
  confirmLabel?: string;
}

// A question whose action runs inside the dialog: confirm only emits on confirmed$, and the opener
// runs the action and closes the dialog. While busy it cannot be closed.
@Component({
  selector: 'app-blocking-confirm-dialog',
  imports: [MatDialogModule, MatButtonModule, MatIconModule, MatProgressSpinnerModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="title-row">
      <h2 mat-dialog-title>{{ data.title }}</h2>
      <button mat-icon-button type="button" aria-label="Close dialog" [disabled]="loading()" (click)="ref.close()">
        <mat-icon>close</mat-icon>
      </button>
    </div>
    <mat-dialog-content class="dialog-content-selectable"
      ><p class="message">{{ data.message }}</p></mat-dialog-content
    >
    <mat-dialog-actions align="end">
      @if (data.showCancel !== false) {
        <button mat-button class="cancel" type="button" [disabled]="loading()" (click)="ref.close(false)">{{ data.cancelLabel ?? 'Cancel' }}</button>
      }
      <button mat-flat-button class="warn confirm" type="button" cdkFocusInitial [disabled]="loading()" (click)="confirmed$.next()">
        @if (loading()) {
          <mat-spinner diameter="16" />
        } @else {
          {{ data.confirmLabel ?? 'Delete' }}
        }
      </button>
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
      margin: 0;
    }
    .warn {
      --mat-button-filled-container-color: #b3261e;
      --mat-button-filled-label-text-color: #fff;
    }
  `,
})
export class BlockingConfirmDialogComponent {
  readonly data = inject<BlockingConfirmDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<BlockingConfirmDialogComponent, boolean>>(MatDialogRef);
  readonly confirmed$ = new Subject<void>();
  readonly loading = signal(false);
  private readonly closableBefore = this.ref.disableClose;

  setLoading(flag: boolean): void {
    this.loading.set(flag);
    this.ref.disableClose = flag ? true : this.closableBefore;
  }
}
