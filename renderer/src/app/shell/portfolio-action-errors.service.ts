// What the frame does with failures of portfolio file actions: the flush-retry dialog, the open and
// save error dialogs, and the load-error path into the error queue.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioDataErrors } from '../core/portfolio-data-errors';
import { DialogsService } from '../dialogs/dialogs.service';
import {
  errorText,
  isLegacySchemaError,
  isMissingPortfolioError,
  legacySchemaReason,
  missingPortfolioPath,
} from '../logic/common/errors';

const joinDetails = (lines: (string | null)[]) => lines.filter((l): l is string => !!l).join('\n');

@Injectable({ providedIn: 'root' })
export class PortfolioActionErrors {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly errors = inject(PortfolioDataErrors);

  // The handler of "menu:portfolio-action-error".
  handle(payload: { action?: string; message?: string; retryable?: boolean }): void {
    const action = String(payload.action ?? '').toLowerCase();
    const message = String(payload.message ?? '');
    if (action === 'flush' && payload.retryable) {
      this.flushRetry(message);
    } else if (action === 'flush') {
      this.loadError('portfolio background save', message, null);
    } else if (action === 'save') {
      this.saveError(message.trim() === '' ? 'Unknown portfolio action error.' : message);
    } else {
      this.loadError('portfolio file', message, null);
    }
  }

  // A missing file or an older schema is explained at once; any other failure goes to the queue.
  loadError(title: string, message: string, knownPath: string | null): void {
    if (isMissingPortfolioError(message)) {
      this.dialogs.openInfoDialog(
        'Open Portfolio Failed',
        'Could not load the portfolio file because it no longer exists.',
        joinDetails([
          `File: ${missingPortfolioPath(message) ?? knownPath ?? ''}`,
          'The missing file was removed from the recent portfolio list.',
        ]),
      );
    } else if (isLegacySchemaError(message)) {
      this.dialogs.openInfoDialog(
        'Open Portfolio Failed',
        'This portfolio file uses an older database schema that this version can no longer open.',
        joinDetails([
          knownPath ? `File: ${knownPath}` : null,
          `Reason: ${legacySchemaReason(message)}`,
          'Open the portfolio with an older app version, migrate or export the data there, then reopen it in this version.',
        ]),
      );
    } else {
      this.errors.report(title, message, knownPath);
    }
  }

  private saveError(message: string): void {
    if (isLegacySchemaError(message)) {
      this.dialogs.openInfoDialog(
        'Save Portfolio Failed',
        'This portfolio file uses an older database schema that this version can no longer save.',
        joinDetails([
          `Reason: ${legacySchemaReason(message)}`,
          'Open the portfolio with an older app version, migrate or export the data there, then reopen it in this version.',
        ]),
      );
    } else {
      this.dialogs.openInfoDialog('Save Portfolio Failed', 'Could not save the portfolio file.', message);
    }
  }

  private flushRetry(message: string): void {
    const { ref, confirmed$ } = this.dialogs.openBlockingConfirm(
      'Portfolio Save Failed',
      `A background portfolio save failed, but your data has not been lost.\n\n${message}\n\nDo you want to retry now?`,
      { confirmLabel: 'Retry', cancelLabel: 'Dismiss', autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' },
    );
    const sub = confirmed$.subscribe(async () => {
      ref.componentInstance.setLoading(true);
      try {
        await this.backend.retryPortfolioFlush();
        ref.close(true);
      } catch (err) {
        ref.componentInstance.setLoading(false);
        this.dialogs.openInfoDialog('Portfolio Save Failed', 'The retry attempt also failed.', errorText(err));
      }
    });
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }
}
