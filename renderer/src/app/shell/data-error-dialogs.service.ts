// The data errors' dialogs: the failures of the portfolio's data the failure queue holds, shown one
// at a time as they come, each with the offer that fits it (recover the file into a copy, or try a
// busy file again; none for a file that cannot be written). The frame starts watching once.
import { Injectable, effect, inject, signal, untracked } from '@angular/core';

import { BACKEND } from '../core/backend';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { detached } from '../logic/common/detached';
import type { DataError } from '../logic/common/error-queue';
import { errorText, failureOf } from '../logic/common/errors';
import { swallowed } from '../logic/common/page-log';
import { busyFileNotice, missingFileNotice, readOnlyNotice } from '../logic/portfolio/open-notices';
import { fileNameOf, repairFailedNotice, salvageNotice } from '../logic/portfolio/shell-texts';
import { FrameEventsService } from './frame-events.service';
import { PortfolioReloadService } from './portfolio-reload.service';

@Injectable({ providedIn: 'root' })
export class DataErrorDialogs {
  private readonly backend = inject(BACKEND);
  private readonly errors = inject(FailuresService);
  private readonly dialogs = inject(DialogsService);
  private readonly frameEvents = inject(FrameEventsService);
  private readonly reload = inject(PortfolioReloadService);

  readonly handlingPortfolioDataError = signal(false);

  constructor() {
    effect(() => {
      const error = this.errors.current();
      if (!error || this.handlingPortfolioDataError()) return;
      untracked(() => void this.consumeDataError(error));
    });
  }

  private async consumeDataError(error: DataError): Promise<void> {
    this.handlingPortfolioDataError.set(true);
    try {
      await this.showDataError(error);
    } catch (err) {
      console.error('showing a data error failed', err);
    } finally {
      this.handlingPortfolioDataError.set(false);
      this.errors.advance();
    }
  }

  private async showDataError(error: DataError): Promise<void> {
    let file: string | null = error.filePath?.trim() || null;
    if (error.kind === 'busy') {
      await this.offerBusyRetry(error, file);
      return;
    }
    if (error.kind === 'missingFile') {
      await this.offerMissingFileChoice(error, file);
      return;
    }
    // A write refused on a file that cannot be written where it lies: its text says why; the file is
    // healthy, so no recovery is offered.
    const readOnly = readOnlyNotice(error);
    if (readOnly) {
      await this.dialogs.closed(this.errors.show(readOnly.title, readOnly.message, readOnly.details, { width: 'min(680px, 95vw)', maxWidth: '95vw' }));
      return;
    }
    if (!file) file = (await this.backend.getPortfolioPath().catch(() => '')) || null;
    let target: string | null = null;
    if (file) {
      try {
        target = (await this.backend.getPortfolioRepairTarget(file)).path;
      } catch (err) {
        await this.backend.logInfo('Failed to build repair context: ' + errorText(err)).catch(swallowed('app'));
        file = null;
      }
    }
    const title = `Error Loading ${error.title}`;
    if (!file || !target) {
      await this.dialogs.closed(this.errors.show(title, `Error loading ${error.title}.`, error.message));
      return;
    }
    const source = file;
    const repairTarget = target;
    const { ref, confirmed$ } = this.errors.offer(
      title,
      `Error loading ${error.title}.\nDo you want to try to recover the data into ${fileNameOf(repairTarget)}?`,
      { confirmLabel: 'Recover', cancelLabel: 'Cancel', autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' },
    );
    const sub = confirmed$.subscribe(
      detached(async () => {
        ref.componentInstance.setLoading(true);
        let copy: string | null = null;
        try {
          copy = await this.backend.repairPortfolio(source);
          const opened = await this.backend.openRecentPortfolio(copy);
          if (!opened) throw new Error(`Portfolio recovery created '${copy}' but the recovered file could not be opened.`);
          // What the repair kept and left behind is told once: here, or by the reload that the
          // open's event started when it took the report first.
          const report = await this.backend.takePortfolioSalvageReport().catch(() => null);
          if (!this.frameEvents.live) await this.reload.reloadActivePortfolio();
          ref.close(true);
          if (report) {
            const notice = salvageNotice(report);
            this.dialogs.openInfoDialog(notice.title, notice.message, notice.details, { width: 'min(720px, 95vw)', maxWidth: '95vw' });
          }
        } catch (err) {
          ref.close(false);
          const notice = repairFailedNotice(source, repairTarget, errorText(err), copy);
          this.errors.show(notice.title, notice.message, notice.details);
        }
      }),
    );
    await this.dialogs.closed(ref);
    sub.unsubscribe();
  }

  // The file the window works on is gone: nothing took its place. Open Portfolio locates it or opens
  // another, Create New Portfolio starts fresh; closing the message leaves all as it is (the file may
  // be put back).
  // A failure that names a file the window no longer works on (one chosen meanwhile) is passed over.
  private async offerMissingFileChoice(error: DataError, file: string | null): Promise<void> {
    const active = (await this.backend.getPortfolioPath().catch(() => '')) || null;
    if (file && active && file !== active) return;
    const notice = missingFileNotice({ kind: error.kind, path: file }, active);
    if (!notice) return;
    const ref = this.errors.ask(
      { title: notice.title, message: `${notice.message}\n\n${notice.details}`.trim(), confirmLabel: 'Create New Portfolio', cancelLabel: 'Open Portfolio…' },
      { autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' },
    );
    const choice = await this.dialogs.closed(ref);
    if (choice === undefined) return;
    try {
      const path = await (choice === true ? this.backend.newPortfolio() : this.backend.openPortfolio());
      if (path !== null && !this.frameEvents.live) await this.reload.reloadActivePortfolio();
    } catch (err) {
      this.errors.portfolioLoad('portfolio file', err, null);
    }
  }

  // A file another program holds is healthy: no repair is offered. "Try again" opens it again; while
  // it stays busy the dialog stays, any other failure goes to the queue.
  private async offerBusyRetry(error: DataError, file: string | null): Promise<void> {
    const notice = busyFileNotice(error, file);
    if (!notice || !file) {
      await this.dialogs.closed(this.errors.show(`Error Loading ${error.title}`, `Error loading ${error.title}.`, error.message));
      return;
    }
    const { ref, confirmed$ } = this.errors.offer(notice.title, `${notice.message}\n\n${notice.details}`, {
      confirmLabel: 'Try again',
      cancelLabel: 'Cancel',
      autoFocus: false,
      width: 'min(680px, 95vw)',
      maxWidth: '95vw',
    });
    const sub = confirmed$.subscribe(
      detached(async () => {
        ref.componentInstance.setLoading(true);
        try {
          await this.backend.openRecentPortfolio(file);
          if (!this.frameEvents.live) await this.reload.reloadActivePortfolio();
          ref.close(true);
        } catch (err) {
          ref.componentInstance.setLoading(false);
          if (failureOf(err).kind === 'busy') return;
          ref.close(false);
          this.errors.report(error.title, err);
        }
      }),
    );
    await this.dialogs.closed(ref);
    sub.unsubscribe();
  }
}
