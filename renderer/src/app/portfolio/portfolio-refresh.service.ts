// Quote refresh from the screen: the toolbar's update (or its cancel), the context menu's update of
// the chosen items, the status line with the run's progress or the last fetch, and why the last
// refresh failed.
import { Injectable, computed, inject } from '@angular/core';

import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { lastFetchLabel, progressLabel, refreshIssuesNotice } from '../logic/portfolio/portfolio-format';
import { quoteTargets } from '../logic/portfolio/portfolio-view';
import { PortfolioContextMenu } from './portfolio-context-menu.service';
import { PortfolioSelection } from './portfolio-selection.service';
import { PortfolioTable } from './portfolio-table.service';
import { PortfolioScreenRefs } from './screen-refs';

@Injectable()
export class PortfolioRefresh {
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly table = inject(PortfolioTable);
  private readonly selection = inject(PortfolioSelection);
  private readonly menu = inject(PortfolioContextMenu);
  private readonly refs = inject(PortfolioScreenRefs);

  readonly refreshing = computed(() => this.quotes.loading().size > 0 && this.quotes.total() > 0);
  readonly statusText = computed(() => {
    if (this.refreshing()) return progressLabel(this.quotes.completed(), this.quotes.total());
    const last = this.quotes.lastRefresh();
    return last ? lastFetchLabel(last.at, last.issues, this.table.locale()) : '';
  });
  readonly hasRefreshIssues = computed(() => !this.refreshing() && (this.quotes.lastRefresh()?.issues ?? 0) > 0);
  readonly quoteTargets = computed(() => quoteTargets(this.menu.contextMenuTarget(), this.portfolio.items(), this.selection.selectedIds()));

  requestPreviousPctRefresh(force = false): Promise<void> {
    return this.table.metrics.requestPreviousPctRefresh(force);
  }

  async refreshAll(): Promise<void> {
    if (this.refreshing()) {
      this.quotes.cancelRefresh();
      return;
    }
    try {
      await this.quotes.refreshAll(this.portfolio.items(), this.portfolio.servers(), (id) => this.table.metrics.scheduleProgressPreviousPctRefresh(id));
    } catch (err) {
      console.error('[portfolio] quote refresh failed', err);
    }
  }

  async updateQuote(): Promise<void> {
    const targets = this.quoteTargets();
    if (targets.length === 0) return;
    try {
      const completed = await this.quotes.refreshAll(targets, this.portfolio.servers(), (id) => this.table.metrics.scheduleProgressPreviousPctRefresh(id));
      if (completed) this.refs.chart()?.forceRefreshAfterItemUpdate();
    } catch (err) {
      console.error('[portfolio] quote refresh failed', err);
    }
  }

  // Why the last refresh failed: every failed row, or the one row given.
  showRefreshIssues(itemId: string | null): void {
    const notice = refreshIssuesNotice(this.table.rows(), itemId);
    if (notice) this.dialogs.openInfoDialog(notice.title, notice.message, notice.details);
  }
}
