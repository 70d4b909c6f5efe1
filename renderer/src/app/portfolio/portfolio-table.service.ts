// The table's rows: the figures of every item (with the price metrics kept current), the search, the
// sort, and each row's drawn cells, remembered per row so that sorting and searching reuse them.
import { Injectable, computed, inject, signal } from '@angular/core';

import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { CellFitter, TextMeasurer, itemCountLabel } from '../logic/portfolio/portfolio-format';
import { buildRows, portfolioShares } from '../logic/portfolio/portfolio-rows';
import { filterRows, primeSearchKeys, sortRows } from '../logic/portfolio/portfolio-view';
import { type RowDrawContext, type RowViewCache, RowViews } from '../logic/portfolio/row-cells';
import { type ColumnId, columnPx } from '../logic/portfolio/table-layout';
import { PortfolioLayout } from './portfolio-layout.service';
import { PortfolioMetrics } from './portfolio-metrics';
import { PortfolioScreenRefs } from './screen-refs';

@Injectable()
export class PortfolioTable {
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly localeService = inject(LocaleService);
  private readonly layout = inject(PortfolioLayout);
  private readonly refs = inject(PortfolioScreenRefs);

  readonly locale = () => this.localeService.current();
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
  private readonly allSorted = computed(() => sortRows(this.rows(), this.layout.sortCol(), this.layout.sortDir(), this.shares()));
  readonly sortedRows = computed(() => filterRows(this.allSorted(), this.searchQuery(), this.locale()));
  readonly rowNavigation = computed(() => {
    const ids = this.sortedRows().map((r) => r.item.id);
    return { ids, index: new Map(ids.map((id, i) => [id, i] as const)) };
  });
  readonly itemCount = computed(() => itemCountLabel(this.sortedRows().length, this.rows().length, this.searchQuery()));

  private readonly fitter = new CellFitter(new TextMeasurer(typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d')));
  private readonly drawContext = computed<RowDrawContext>(() => ({
    widths: this.layout.columnWidths(),
    tableWidth: this.layout.tableWidthPx(),
    font: this.layout.tableFont(),
    locale: this.locale(),
    previousSpans: this.metrics.previousPctTimespan(),
    gainSpans: this.metrics.gainLossPctTimespan(),
    shares: this.shares(),
  }));
  private readonly viewCache: RowViewCache = new WeakMap();
  // The shown rows as drawn; each row is drawn when the table first asks for it (the rows in view).
  readonly viewRows = computed(() => new RowViews(this.sortedRows(), this.drawContext(), new Date(), this.fitter, this.viewCache));

  // A figure as drawn in a column of the table at its present width and font.
  fitText(text: string, col: ColumnId): string {
    const px = columnPx(this.layout.tableWidthPx(), this.layout.columnWidths(), col);
    return this.fitter.fit(text, col, px, this.layout.tableFont()).text;
  }

  // ---- search

  openSearch(): void {
    this.searchExpanded.set(true);
    primeSearchKeys(this.rows(), this.locale());
    afterNextPaint(() => this.refs.searchInput()?.nativeElement.focus());
  }

  onSearchInput(value: string): void {
    this.searchQuery.set(value);
  }

  onSearchBlur(): void {
    if (this.searchQuery().trim() === '') {
      this.searchQuery.set('');
      this.searchExpanded.set(false);
    }
  }

  clearSearch(ev?: Event): void {
    ev?.preventDefault();
    this.searchQuery.set('');
    this.searchExpanded.set(false);
  }
}

function afterNextPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn));
}
