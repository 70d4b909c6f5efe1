// Loading the portfolio the core holds again: after a switch or a reload event, after the user
// recovered from a file with no items, and the window's title and load summary that follow a load.
// While a reload runs the frame shows its overlay (portfolioSwitchLoading).
import { Injectable, inject, signal } from '@angular/core';

import { BACKEND } from '../core/backend';
import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { swallowed } from '../logic/common/page-log';
import { fileNameOf, loadSummary, portfolioNameFromPath, windowTitle } from '../logic/portfolio/shell-texts';
import { kCashItemId, kTotalItemId } from '../logic/quotes/quote-entries';
import { FrameEventsService } from './frame-events.service';
import { PortfolioNoticesService } from './portfolio-notices.service';

@Injectable({ providedIn: 'root' })
export class PortfolioReloadService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly errors = inject(FailuresService);
  private readonly locale = inject(LocaleService);
  private readonly dialogs = inject(DialogsService);
  private readonly frameEvents = inject(FrameEventsService);
  private readonly notices = inject(PortfolioNoticesService);

  readonly portfolioSwitchLoading = signal(false);
  readonly portfolioName = signal('');

  // Reloads whatever portfolio the core has open now.
  async reloadActivePortfolio(): Promise<void> {
    this.portfolioSwitchLoading.set(true);
    try {
      this.quotes.resetState();
      this.portfolio.resetState();
      const started = performance.now();
      await this.portfolio.load();
      const pricesRead = this.quotes.refreshAllPricesFromHistory().catch(swallowed('app'));
      this.quotes.mark([], 0);
      if (this.portfolio.items().length === 0) {
        await this.recoveryPrompt();
        return;
      }
      const path = await this.backend.getPortfolioPath().catch(() => '');
      const loadedMs = performance.now() - started;
      void pricesRead.then(() => this.writeLoadSummary(loadedMs, path));
      await this.refreshPortfolioName(path);
    } catch (err) {
      console.error('portfolio reload failed', err);
    } finally {
      this.portfolioSwitchLoading.set(false);
      this.backend.portfolioLoadRequested.set(false);
    }
    await this.notices.tellSalvage();
    await this.notices.tellReadOnly();
    await this.notices.reviewPortfolioServers();
  }

  // The start-up's file has no items: asks until a portfolio with items is loaded, then names it.
  // Answers the path loaded.
  async recoverAtStartup(): Promise<string | null> {
    while (this.portfolio.items().length === 0) {
      await this.recoveryPrompt();
      this.quotes.resetState();
      this.portfolio.resetState();
      await this.portfolio.load();
      await this.quotes.refreshAllPricesFromHistory().catch(swallowed('app'));
    }
    const pathLoaded = await this.backend.getPortfolioPath().catch(swallowed('app', null));
    const active = pathLoaded ?? '';
    await Promise.all([this.refreshPortfolioName(active), this.writeLoadSummary(null, active)]);
    this.quotes.mark([], 0);
    return pathLoaded;
  }

  // `path`: the active portfolio's path, read once for both.
  async refreshPortfolioName(path: string): Promise<void> {
    const name = portfolioNameFromPath(path);
    this.portfolioName.set(name);
    const title = windowTitle(name);
    document.title = title;
    await this.backend.setMainWindowTitle(title);
  }

  async writeLoadSummary(durationMs: number | null, path: string): Promise<void> {
    const txCount = (id: string) => this.portfolio.derived().get(id)?.transactionCount ?? 0;
    const line = loadSummary({
      fileName: path ? fileNameOf(path) : null,
      itemCount: this.portfolio.items().length,
      cashPrice: this.quotes.priceFor(kCashItemId),
      cashTransactions: txCount(kCashItemId),
      totalPrice: this.quotes.priceFor(kTotalItemId),
      totalTransactions: txCount(kTotalItemId),
      durationMs,
      locale: this.locale.current(),
    });
    await this.backend.logInfo(line).catch(swallowed('app'));
  }

  // Asks until a portfolio was created or opened.
  private async recoveryPrompt(): Promise<void> {
    for (;;) {
      const active = await this.backend.getPortfolioPath().catch(() => '');
      const text = active
        ? `Portfolio file: ${active}\n\nNo item could be loaded from this file.`
        : 'No item could be loaded from the selected portfolio file.';
      const ref = this.errors.ask(
        {
          title: 'Portfolio Load Failed',
          message:
            `Could not open the active portfolio database.\n\n${text}\n\n` +
            'Clarifying question: do you want to create a new portfolio now?\n' +
            'Choose Create New Portfolio to start fresh, or Cancel to open another portfolio file.',
          confirmLabel: 'Create New Portfolio',
          cancelLabel: 'Cancel',
        },
        { disableClose: true, autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' },
      );
      const create = (await this.dialogs.closed(ref)) === true;
      const path = await (create ? this.backend.newPortfolio() : this.backend.openPortfolio()).catch((err) => {
        console.error('recovery action failed', err);
        return null;
      });
      if (path !== null) {
        this.frameEvents.noteStartupSwitch();
        return;
      }
      const notice = create
        ? ['New Portfolio Cancelled', 'A new portfolio was not created.', 'Please choose either Create New Portfolio or open another existing portfolio file.']
        : ['Open Portfolio Cancelled', 'No portfolio file was selected.', 'Please choose either open another portfolio file or create a new one.'];
      await this.dialogs.closed(this.dialogs.openInfoDialog(notice[0], notice[1], notice[2]));
    }
  }
}
