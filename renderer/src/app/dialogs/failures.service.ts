// The one way a failure reaches the user. Each failure shown is also written to the application log
// (as a page error line, through the page log), so a bug report's log says what the user was told.
// Failures of the portfolio's data wait in a queue the frame shows one at a time (with a repair
// offer); every other failure is shown at once.
import { Injectable, inject, signal } from '@angular/core';
import type { MatDialogConfig, MatDialogRef } from '@angular/material/dialog';

import type { ConfirmDialogComponent, ConfirmDialogData } from './confirm-dialog.component';
import { DialogsService } from './dialogs.service';
import type { InfoDialogComponent, InfoDialogData } from './info-dialog.component';
import { detached } from '../logic/common/detached';
import { type DataError, DataErrorQueue } from '../logic/common/error-queue';
import type { PortfolioActionErrorMenuPayload } from '../logic/contract.generated';
import { errorText, failureOf, type Failure } from '../logic/common/errors';
import { type FailureShown, failureLogLine, flushRetryMessage, kFlushRetryTitle, portfolioActionFailure, portfolioLoadFailure } from '../logic/common/failures';
import { BACKEND } from '../core/backend';

type Options = Omit<MatDialogConfig, 'data'>;

@Injectable({ providedIn: 'root' })
export class FailuresService {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly version = signal(0);
  private readonly queue = new DataErrorQueue(
    () => Date.now(),
    () => this.version.update((n) => n + 1),
  );

  // ---- shown at once

  // A failure in the information dialog (title, message, details below).
  show(title: string, message: string, details?: string | null, options: Options & Partial<InfoDialogData> = {}): MatDialogRef<InfoDialogComponent, boolean> {
    this.log(title, message, details);
    return this.dialogs.openInfoDialog(title, message, details, options);
  }

  // A failure in a message box with an OK button.
  showMessage(title: string, message: string, options: Options = {}): MatDialogRef<ConfirmDialogComponent, boolean> {
    this.log(title, message);
    return this.dialogs.openMessageDialog(title, message, options);
  }

  // A failure with a question (create, open another…); closes with true on confirm.
  ask(data: ConfirmDialogData, options: Options = {}): MatDialogRef<ConfirmDialogComponent, boolean> {
    this.log(data.title, data.message);
    return this.dialogs.openConfirm(data, options);
  }

  // A failure with an action the user may run from the dialog (retry, recover); the caller runs it
  // on confirmed$ and closes the dialog.
  offer(title: string, message: string, options: Parameters<DialogsService['openBlockingConfirm']>[2] = {}) {
    this.log(title, message);
    return this.dialogs.openBlockingConfirm(title, message, options);
  }

  // ---- the data errors' queue

  // A failure of the portfolio's data ("portfolio quotes", "servers"…): queued, shown one at a time
  // by the frame (a repeat within seconds is dropped). The error keeps its kind and the file it names.
  report(title: string, error: unknown): void {
    this.enqueue(title, failureOf(error));
  }

  private enqueue(title: string, failure: Failure): void {
    this.queue.report(title, failure.message, failure.path, failure.kind);
  }

  // The data error to show now; reading it tracks changes.
  current(): DataError | null {
    this.version();
    return this.queue.current();
  }

  advance(): DataError | null {
    return this.queue.advance();
  }

  // ---- portfolio file actions

  // The handler of "menu:portfolio-action-error", and of a failed save from the page.
  portfolioAction(payload: PortfolioActionErrorMenuPayload): void {
    this.present(portfolioActionFailure(payload));
  }

  // A portfolio file that failed to load (known path when the page named the file).
  portfolioLoad(title: string, error: unknown, knownPath: string | null): void {
    this.present(portfolioLoadFailure(title, failureOf(error), knownPath));
  }

  private present(shown: FailureShown): void {
    if (shown.kind === 'info') this.show(shown.title, shown.message, shown.details);
    else if (shown.kind === 'queue') this.enqueue(shown.title, shown.failure);
    else this.flushRetry(shown.message);
  }

  private flushRetry(message: string): void {
    const { ref, confirmed$ } = this.offer(kFlushRetryTitle, flushRetryMessage(message), {
      confirmLabel: 'Retry',
      cancelLabel: 'Dismiss',
      autoFocus: false,
      width: 'min(680px, 95vw)',
      maxWidth: '95vw',
    });
    const sub = confirmed$.subscribe(
      detached(async () => {
        ref.componentInstance.setLoading(true);
        try {
          await this.backend.retryPortfolioFlush();
          ref.close(true);
        } catch (err) {
          ref.componentInstance.setLoading(false);
          this.show(kFlushRetryTitle, 'The retry attempt also failed.', errorText(err));
        }
      }),
    );
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }

  private log(title: string, message: string, details?: string | null): void {
    console.error(failureLogLine(title, message, details));
  }
}
