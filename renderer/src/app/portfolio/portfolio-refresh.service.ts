// Quote refresh from the screen: the toolbar's update (or its cancel), the context menu's update of
// the chosen items (the chart is redrawn after it), and why the last refresh failed. What the status
// line shows is the store's.
import { Injectable, inject } from '@angular/core';

import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { refreshIssuesNotice } from '../logic/portfolio/portfolio-format';
import { PortfolioScreenStore } from './portfolio-screen.store';

@Injectable()
export class PortfolioRefresh {
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly store = inject(PortfolioScreenStore);

  async refreshAll(): Promise<void> {
    if (this.store.refreshing()) {
      this.quotes.cancelRefresh();
      return;
    }
    try {
      await this.quotes.refreshAll(this.portfolio.items(), this.portfolio.servers(), (id) => this.store.metrics.scheduleProgressPreviousPctRefresh(id));
    } catch (err) {
      console.error('[portfolio] quote refresh failed', err);
    }
  }

  async updateQuote(): Promise<void> {
    const targets = this.store.quoteTargets();
    if (targets.length === 0) return;
    try {
      const completed = await this.quotes.refreshAll(targets, this.portfolio.servers(), (id) => this.store.metrics.scheduleProgressPreviousPctRefresh(id));
      if (completed) this.store.requestChartRedraw();
    } catch (err) {
      console.error('[portfolio] quote refresh failed', err);
    }
  }

  // Why the last refresh failed: every failed row, or the one row given.
  showRefreshIssues(itemId: string | null): void {
    const notice = refreshIssuesNotice(this.store.rows(), itemId);
    if (notice) this.dialogs.openInfoDialog(notice.title, notice.message, notice.details);
  }
}
