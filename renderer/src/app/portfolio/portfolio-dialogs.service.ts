// The dialogs the screen opens on its items: the item dialog (add, view/edit at a tab, from the
// table, the context menu or the chart), the historical import, the recalculation of the
// investment history, and About. The dialogs' code is fetched when one is first opened (or once the
// screen is idle after its launch), so the table's first paint does not wait for it.
import { Injectable, Injector, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import type { ChartItemDblClick } from '../chart/price-chart.component';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { errorText } from '../logic/common/errors';
import { swallowed } from '../logic/common/page-log';
import type { InvestmentItem } from '../logic/models';
import { totalQuoteRows } from '../logic/portfolio/daily-totals';
import { chartLooksChanged, historicalImportItems, otherItemColors } from '../logic/portfolio/screen';
import { kTotalItemId } from '../logic/quotes/quote-entries';
import type { TotalHistoryResult, TotalInvestHistoryDialogComponent } from '../recalc/total-invest-history-dialog.component';
import { PortfolioScreenStore } from './portfolio-screen.store';
import { PortfolioSelection } from './portfolio-selection.service';

const kItemDialogSize = { width: '900px', height: '85vh', maxWidth: '98vw', maxHeight: '98vh' };

const itemDialog = () => import('../item-dialog/investment-item-form.component').then((m) => m.InvestmentItemFormComponent);
const historicalImport = () => import('../import/historical-import.service').then((m) => m.HistoricalImportService);
const recalcDialog = () => import('../recalc/total-invest-history-dialog.component').then((m) => m.TotalInvestHistoryDialogComponent);

// Fetches the code of the screen's dialogs ahead of their first use.
export function prefetchPortfolioDialogs(): void {
  for (const load of [itemDialog, historicalImport, recalcDialog]) load().catch(swallowed('portfolio'));
}

@Injectable()
export class PortfolioDialogs {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly injector = inject(Injector);
  private readonly store = inject(PortfolioScreenStore);
  private readonly selection = inject(PortfolioSelection);

  async openAdd(): Promise<void> {
    const component = await itemDialog();
    const items = this.portfolio.items();
    const ref = this.dialogs.dialog.open(component, { ...kItemDialogSize, data: { servers: this.portfolio.servers(), usedColors: otherItemColors(items) } });
    ref.afterClosed().subscribe((saved: InvestmentItem | undefined) => {
      if (!saved) return;
      this.backend.logInfo(`create item ${saved.name}[${saved.symbol}] id=${saved.id}`).catch(swallowed('portfolio'));
      this.selection.ensureItemVisibleAndSelected(saved.id);
    });
  }

  async openEdit(item?: InvestmentItem, tab = 0, quoteAt: string | null = null, transactionAt: string | null = null): Promise<void> {
    const selected = this.store.selectedItems();
    const target = item ?? (selected.length === 1 ? selected[0] : undefined);
    if (!target) return;
    const component = await itemDialog();
    const ref = this.dialogs.dialog.open(component, {
      ...kItemDialogSize,
      data: {
        item: target,
        initialTab: tab,
        initialQuoteAt: quoteAt,
        initialTransactionAt: transactionAt,
        servers: this.portfolio.servers(),
        usedColors: otherItemColors(this.portfolio.items(), target.id),
      },
    });
    ref.afterClosed().subscribe((saved: InvestmentItem | undefined) => {
      if (!saved) return;
      if (chartLooksChanged(target, saved)) this.store.requestChartRedraw();
    });
  }

  openEditFromContext(tab: number): void {
    const t = this.store.contextMenuTarget();
    if (t) void this.openEdit(t, tab);
  }

  // A double click on the chart: its item selected, the dialog at the quote or transaction clicked.
  selectItemFromChart(ev: ChartItemDblClick): void {
    this.selection.selectOnly(ev.item.id);
    setTimeout(() => this.selection.scrollRowIntoView(ev.item.id, true));
    if (ev.kind === 'transaction') void this.openEdit(ev.item, 2, null, ev.at);
    else if (ev.kind === 'item') void this.openEdit(ev.item);
    else void this.openEdit(ev.item, 1, ev.at, null);
  }

  importHistoricalQuotes(): void {
    const items = historicalImportItems(this.store.selectedItems(), this.store.contextMenuTarget());
    void historicalImport()
      .then((service) => this.injector.get(service).updateHistoricalQuotes(items, () => this.store.metrics.requestPreviousPctRefresh(true)))
      .catch((err) => console.error('[portfolio] historical import failed', err));
  }

  async recalculateInvestmentHistory(): Promise<void> {
    const ref = this.dialogs.dialog.open<TotalInvestHistoryDialogComponent, unknown, TotalHistoryResult | undefined>(await recalcDialog(), {
      width: '780px',
      maxWidth: '96vw',
      maxHeight: '90vh',
      disableClose: true,
      autoFocus: false,
    });
    void ref.componentInstance.startCalculation();
    const result = await this.dialogs.closed(ref);
    if (!result || result.rows.length === 0) return;
    try {
      await this.backend.replaceTotalHistory(result.filterFrom, result.filterTo, totalQuoteRows(result.rows));
      await this.quotes.refreshPricesFromHistory([kTotalItemId]);
      // The mark empties the chart's quote cache, so the rebuilt totals are drawn, not the old ones.
      this.quotes.mark([kTotalItemId], 0);
      await this.store.metrics.requestPreviousPctRefresh(true);
    } catch (err) {
      this.failures.show('Recalculate Investment History Failed', 'Failed to apply the recalculated history.', errorText(err));
    }
  }

  openAbout(): void {
    this.backend.openAbout().catch((err) => console.warn('[portfolio] about failed', err));
  }
}
