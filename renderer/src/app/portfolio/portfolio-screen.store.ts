// The portfolio screen's state, in one place: the table's layout (columns, widths, sort, splitter,
// zoom), its rows (figures with the price metrics, search, sort, the drawn cells), the selection,
// the context menu's target and what the quote refresh shows. Every value is a signal the screen's
// components read; the screen's services change them. Requests the view answers (scroll a row into
// view, open a menu, redraw the chart) are signals too, read by the screen component: no service
// reaches into a view.
import { Injectable, computed, inject, signal } from '@angular/core';

import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import type { InvestmentItem } from '../logic/models';
import { CellFitter, TextMeasurer, fmt, itemCountLabel, lastFetchLabel, progressLabel, selectionSumTexts } from '../logic/portfolio/portfolio-format';
import { buildRows, portfolioShares, selectionSums } from '../logic/portfolio/portfolio-rows';
import { deletableItems, deleteTooltip, filterRows, primeSearchKeys, quoteTargets, sortRows } from '../logic/portfolio/portfolio-view';
import { type RowDrawContext, type RowViewCache, RowViews } from '../logic/portfolio/row-cells';
import { singleUserItem } from '../logic/portfolio/screen';
import { type SelectionState, emptySelection } from '../logic/portfolio/selection';
import {
  type ColumnId,
  type ColumnWidths,
  type SortDir,
  DEFAULT_COLUMN_ORDER,
  DEFAULT_COLUMN_WIDTHS,
  columnPx,
  kDefaultSplitPct,
} from '../logic/portfolio/table-layout';
import { itemQuoteUrl } from '../logic/quotes/quote-url';
import { PortfolioMetrics } from './portfolio-metrics';

export const kRowHeightPx = 28;
export const kHeaderHeightPx = 24;

// A request to the view; a new object each time, so that asking twice is seen twice.
export interface ScrollRequest {
  readonly id: string;
  readonly smooth: boolean;
}
export interface MenuRequest {
  readonly menu: 'context' | 'timeframe';
}

@Injectable()
export class PortfolioScreenStore {
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly localeService = inject(LocaleService);

  readonly locale = () => this.localeService.current();

  // ---- layout
  readonly displayedColumns = signal<ColumnId[]>([...DEFAULT_COLUMN_ORDER]);
  readonly columnWidths = signal<ColumnWidths>({ ...DEFAULT_COLUMN_WIDTHS });
  // The table's width as laid out (what the column widths share), and the scrolling list's width as
  // last measured (the layout takes it once it is loaded and no column is being resized).
  readonly tableWidthPx = signal(1200);
  readonly viewportWidthPx = signal(0);
  readonly upperPct = signal(kDefaultSplitPct);
  readonly portfolioZoomPct = signal(100);
  readonly sortCol = signal<ColumnId | null>(null);
  readonly sortDir = signal<SortDir>('asc');
  readonly zoomScale = computed(() => this.portfolioZoomPct() / 100);
  readonly rowHeight = computed(() => kRowHeightPx * this.zoomScale());
  readonly headerHeight = computed(() => kHeaderHeightPx * this.zoomScale());
  readonly tableFontPx = computed(() => Math.round(14 * this.zoomScale()));
  readonly tableFont = computed(() => `${this.tableFontPx()}px Roboto, sans-serif`);
  readonly columnPxs = computed(() => {
    const width = this.tableWidthPx();
    const widths = this.columnWidths();
    return new Map(this.displayedColumns().map((c) => [c, columnPx(width, widths, c)] as const));
  });

  colPx(col: ColumnId): number {
    return columnPx(this.tableWidthPx(), this.columnWidths(), col);
  }

  // ---- rows
  readonly metrics = new PortfolioMetrics(
    this.portfolio,
    () => this.portfolio.items(),
    () => this.locale(),
  );
  readonly searchQuery = signal('');
  readonly searchExpanded = signal(false);
  readonly rows = computed(() =>
    buildRows({
      items: this.portfolio.items(),
      holdings: this.portfolio.derived(),
      quotes: this.quotes.quotes(),
      loading: this.quotes.loading(),
      fetchErrors: this.quotes.fetchErrors(),
      metricsLatestMs: this.metrics.latestMs(),
      committed: this.metrics.committed(),
      previousPct: this.metrics.previousPct(),
      gainLossPct: this.metrics.gainLossPct(),
    }),
  );
  readonly shares = computed(() => portfolioShares(this.rows(), this.portfolio.derived()).byItem);
  // Sorted before the search: a keystroke then only filters, and the filter keeps the sorted order
  // (the sort breaks ties by item order, which a filter keeps too).
  private readonly allSorted = computed(() => sortRows(this.rows(), this.sortCol(), this.sortDir(), this.shares()));
  readonly sortedRows = computed(() => filterRows(this.allSorted(), this.searchQuery(), this.locale()));
  readonly rowNavigation = computed(() => {
    const ids = this.sortedRows().map((r) => r.item.id);
    return { ids, index: new Map(ids.map((id, i) => [id, i] as const)) };
  });
  readonly itemCount = computed(() => itemCountLabel(this.sortedRows().length, this.rows().length, this.searchQuery()));

  private readonly fitter = new CellFitter(new TextMeasurer(typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d')));
  private readonly drawContext = computed<RowDrawContext>(() => ({
    widths: this.columnWidths(),
    tableWidth: this.tableWidthPx(),
    font: this.tableFont(),
    locale: this.locale(),
    previousSpans: this.metrics.previousPctTimespan(),
    gainSpans: this.metrics.gainLossPctTimespan(),
    shares: this.shares(),
  }));
  private readonly viewCache: RowViewCache = new WeakMap();
  // The shown rows as drawn; each row is drawn when the table first asks for it (the rows in view).
  readonly viewRows = computed(() => new RowViews(this.sortedRows(), this.drawContext(), new Date(), this.fitter, this.viewCache));

  // The search field: opened (its keys made ready), its text, and closed when left empty or cleared.
  openSearch(): void {
    this.searchExpanded.set(true);
    primeSearchKeys(this.rows(), this.locale());
  }

  endSearchIfEmpty(): void {
    if (this.searchQuery().trim() === '') this.clearSearch();
  }

  clearSearch(): void {
    this.searchQuery.set('');
    this.searchExpanded.set(false);
  }

  // A figure as drawn in a column of the table at its present width and font.
  fitText(text: string, col: ColumnId): string {
    return this.fitter.fit(text, col, this.colPx(col), this.tableFont()).text;
  }

  // ---- selection
  readonly selection = signal<SelectionState>(emptySelection);
  readonly selectedIds = computed(() => this.selection().selected);
  readonly chartSelectedIds = signal<ReadonlySet<string>>(new Set());
  readonly selectedItems = computed(() => this.portfolio.items().filter((i) => this.selectedIds().has(i.id)));
  readonly selectedNonSystem = computed(() => deletableItems(this.portfolio.items(), this.selectedIds()));
  readonly singleNonSystem = computed(() => singleUserItem(this.selectedItems()));
  readonly chartItems = computed(() => this.portfolio.items().filter((i) => this.chartSelectedIds().has(i.id)));
  readonly selectionSum = computed(() => {
    const n = this.selectedIds().size;
    if (n <= 1) return null;
    const sums = selectionSums(this.rows(), this.selectedIds(), this.shares());
    if (sums.investedValue === null || sums.totalInvestPct === null) return null;
    const locale = this.locale();
    // The sum line has room of its own: only a figure too wide even when smaller is hidden.
    const value = this.fitText(fmt(sums.investedValue, 0, locale), 'investedValue');
    const share = this.fitText(`${fmt(sums.totalInvestPct, 1, locale)}%`, 'totalInvestPct');
    return selectionSumTexts(n, value, share);
  });
  readonly deleteTooltip = computed(() => deleteTooltip(this.selectedNonSystem().length));

  // ---- context menu
  readonly contextMenuTarget = signal<InvestmentItem | null>(null);
  readonly menuPos = signal({ x: 0, y: 0 });
  readonly contextQuoteUrl = computed(() => {
    const t = this.contextMenuTarget();
    return t ? itemQuoteUrl(t, this.portfolio.servers(), new Date()) : null;
  });

  // ---- quote refresh
  readonly refreshing = computed(() => this.quotes.loading().size > 0 && this.quotes.total() > 0);
  readonly statusText = computed(() => {
    if (this.refreshing()) return progressLabel(this.quotes.completed(), this.quotes.total());
    const last = this.quotes.lastRefresh();
    return last ? lastFetchLabel(last.at, last.issues, this.locale()) : '';
  });
  readonly hasRefreshIssues = computed(() => !this.refreshing() && (this.quotes.lastRefresh()?.issues ?? 0) > 0);
  readonly quoteTargets = computed(() => quoteTargets(this.contextMenuTarget(), this.portfolio.items(), this.selectedIds()));

  // ---- requests to the view
  readonly scrollRequest = signal<ScrollRequest | null>(null);
  readonly menuRequest = signal<MenuRequest | null>(null);
  // Counts the requests to redraw the chart after its item changed (a saved item, fetched quotes).
  readonly chartRedraws = signal(0);

  requestScroll(id: string, smooth = false): void {
    this.scrollRequest.set({ id, smooth });
  }

  requestMenu(menu: MenuRequest['menu']): void {
    this.menuRequest.set({ menu });
  }

  requestChartRedraw(): void {
    this.chartRedraws.update((n) => n + 1);
  }
}
