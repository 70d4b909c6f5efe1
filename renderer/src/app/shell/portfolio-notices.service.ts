// What the page tells about the open portfolio file after a start-up or a reload: the review of the
// servers the file brought (added to or replacing the user's, on the user's word), the files the
// start-up could not open, a file that was salvaged or opened for reading, and the recurring
// transactions just created.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { LocaleService } from '../core/locale.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { swallowed } from '../logic/common/page-log';
import type { GeneratedInstance } from '../logic/models';
import { type OpenNotice, ReadOnlyTeller } from '../logic/portfolio/open-notices';
import { portfolioServersDialog, refusedServersDialog } from '../logic/portfolio/portfolio-servers';
import { recurringCreatedMessage, salvageNotice } from '../logic/portfolio/shell-texts';

@Injectable({ providedIn: 'root' })
export class PortfolioNoticesService {
  private readonly backend = inject(BACKEND);
  private readonly errors = inject(FailuresService);
  private readonly dialogs = inject(DialogsService);
  private readonly locale = inject(LocaleService);

  private reviewingServers = false;
  private readonly readOnly = new ReadOnlyTeller();

  // Asks before the opened file's servers are added to or replace the user's servers, and tells why a
  // file brought none. One review at a time: a second reload while the question is open asks nothing more.
  async reviewPortfolioServers(): Promise<void> {
    if (this.reviewingServers) return;
    this.reviewingServers = true;
    try {
      const notice = await this.backend.takePortfolioServerNotice().catch(swallowed('app', null));
      if (!notice) return;
      const refused = refusedServersDialog(notice);
      if (refused) await this.dialogs.closed(this.dialogs.openMessageDialog(refused.title, refused.message, { width: 'min(680px, 95vw)' }));
      const offer = portfolioServersDialog(notice);
      if (!offer) return;
      const ref = this.dialogs.openConfirm(offer, { disableClose: true, autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' });
      const accept = (await this.dialogs.closed(ref)) === true;
      await this.backend.resolvePortfolioServers(accept).catch((err) => this.errors.report('servers', err));
    } finally {
      this.reviewingServers = false;
    }
  }

  // The files the start-up tried and could not open, and the one open instead; nothing for null.
  async tellNotOpened(notice: OpenNotice | null): Promise<void> {
    if (!notice) return;
    await this.dialogs.closed(this.errors.show(notice.title, notice.message, notice.details, { width: 'min(720px, 95vw)', maxWidth: '95vw' }));
  }

  // A file that was damaged and salvaged when it was opened: the user is told what was recovered,
  // what was left behind and where the damaged original lies.
  async tellSalvage(): Promise<void> {
    const report = await this.backend.takePortfolioSalvageReport().catch((err) => {
      console.error('salvage report failed', err);
      return null;
    });
    if (!report) return;
    const notice = salvageNotice(report);
    await this.dialogs.closed(this.dialogs.openInfoDialog(notice.title, notice.message, notice.details, { width: 'min(720px, 95vw)', maxWidth: '95vw' }));
  }

  // A file that cannot be written where it lies opened for reading: said once, with the core's text
  // (the file and why), until another file or a writable opening of it comes.
  async tellReadOnly(): Promise<void> {
    const text = await this.backend.getPortfolioReadOnly().catch(swallowed('app', null));
    const notice = this.readOnly.next(text);
    if (!notice) return;
    await this.dialogs.closed(this.dialogs.openInfoDialog(notice.title, notice.message, notice.details, { width: 'min(680px, 95vw)', maxWidth: '95vw' }));
  }

  // The recurring transactions just created, when there are any.
  showGenerated(generated: readonly GeneratedInstance[]): void {
    if (generated.length === 0) return;
    this.dialogs.openMessageDialog('Recurring Transactions Created', recurringCreatedMessage(generated, this.locale.current()));
  }
}
