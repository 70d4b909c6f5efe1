// The portfolio screen: toolbar, item table (virtual scroll), splitter and price chart. Figures,
// selection, layout, search and sort rules live in logic/; this component binds them and calls the
// bridge and the data services.
import { CdkDragDrop, DragDropModule, moveItemInArray } from '@angular/cdk/drag-drop';
import { CdkVirtualScrollViewport, ScrollingModule } from '@angular/cdk/scrolling';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  afterNextRender,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import type { MatDialogRef } from '@angular/material/dialog';
import { MatDividerModule } from '@angular/material/divider';
import { MatIconModule } from '@angular/material/icon';
import { MatMenuModule, MatMenuTrigger } from '@angular/material/menu';
import { MatTooltipModule } from '@angular/material/tooltip';

import { BACKEND } from '../core/backend';
import { LaunchReadiness } from '../core/launch-readiness';
import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { CsvImportService, importTitle, kImportFailedMessage } from '../import/csv-import.service';
import { ExportService } from '../import/export.service';
import { HistoricalImportService } from '../import/historical-import.service';
import type { CsvKind } from '../logic/io/csv-import';
import { ProgressDialogComponent } from '../dialogs/progress-dialog.component';
import { AppSettingsDialogComponent } from '../settings/app-settings-dialog.component';
import { TotalInvestHistoryDialogComponent } from '../recalc/total-invest-history-dialog.component';
import { totalQuoteRows } from '../logic/portfolio/daily-totals';
import { kTotalItemId } from '../logic/quotes/quote-entries';
import { ItemClipboardService } from './item-clipboard.service';
import { errorText } from '../logic/common/errors';
import type { InvestmentItem } from '../logic/models';
import {
  CellFitter,
  type FittedNumber,
  kDash,
  kEllipsis,
  categoryChip,
  fmt,
  fmtQuantity,
  fmtSignedPct,
  fmtUpdated,
  gainClass,
  itemCountLabel,
  lastFetchLabel,
  nameTooltip,
  previousPctClass,
  progressLabel,
  refreshIssuesNotice,
  selectionLogLine,
  selectionSumTexts,
  TextMeasurer,
} from '../logic/portfolio/portfolio-format';
import {
  type PortfolioRow,
  type Timeframe,
  TIMEFRAMES,
  buildPortfolioExcelRows,
  buildRows,
  isTotal,
  portfolioShares,
  selectionSums,
} from '../logic/portfolio/portfolio-rows';
import {
  compactionResultTexts,
  deletableItems,
  deleteMessage,
  deleteTooltip,
  filterRows,
  primeSearchKeys,
  kDeleteFailed,
  kDeleteTitle,
  kNewPortfolioFailed,
  nextSort,
  quoteTargets,
  recentPortfolioLabel,
  sortRows,
} from '../logic/portfolio/portfolio-view';
import { OncePerFrame } from '../logic/common/once-per-frame';
import { itemQuoteUrl } from '../logic/quotes/quote-url';
import {
  type SelectionState,
  emptySelection,
  isToggleKey,
  moveSelection,
  reconcileSelection,
  sameSelection,
  scrollOffsetToShow,
  selectRow,
} from '../logic/portfolio/selection';
import {
  type ColumnId,
  type ColumnWidths,
  type SortDir,
  ColumnResizeDrag,
  DEFAULT_COLUMN_ORDER,
  DEFAULT_COLUMN_WIDTHS,
  ZOOM_LEVELS,
  clampSplit,
  columnPx,
  kDefaultSplitPct,
  normalizeColumnWidths,
  readTableLayout,
  readZoomPct,
  resizeColumnWidths,
  tableLayoutPatch,
} from '../logic/portfolio/table-layout';
import { InvestmentItemFormComponent } from '../item-dialog/investment-item-form.component';
import { PortfolioActionErrors } from '../shell/portfolio-action-errors.service';
import { NoMenuAnimationDirective } from './no-menu-animation.directive';
import { PortfolioMetrics } from './portfolio-metrics';
import { type ChartItemDblClick, PriceChartComponent } from '../chart/price-chart.component';
import { swallowed } from '../logic/common/page-log';

export const kRowHeightPx = 28;
export const kHeaderHeightPx = 24;
const kChartCommitMs = 120;
const kLongPressMs = 500;
const kMenuCloseWaitMs = 180;
const kSlowHighlightMs = 80;
const kDragClickGuardMs = 250;
const kItemDialogSize = { width: '900px', height: '85vh', maxWidth: '98vw', maxHeight: '98vh' };
const kExportFailedTitle = 'Export Failed';

const HEADERS: Readonly<Record<ColumnId, string>> = {
  name: ' Name ',
  category: ' Cat. ',
  timestamp: ' Updated ',
  previousPct: ' Last % ',
  price: ' Last/Close ',
  gainLossPct: ' Interval % ',
  quantity: ' Units ',
  investedValue: ' Invested Value ',
  plusMinusInvestment: ' +/- Investment ',
  totalInvestPct: ' Total Invest % ',
};

interface Cell {
  text: string;
  cls: string | null;
  tooltip: string;
  scale?: number; // of the table's font, for a number drawn smaller to fit whole
}

interface ViewRow {
  id: string;
  row: PortfolioRow;
  chip: { label: string; icon: string; color: string };
  cells: Record<ColumnId, Cell>;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

@Component({
  selector: 'app-portfolio',
  imports: [
    DragDropModule,
    ScrollingModule,
    MatButtonModule,
    MatDividerModule,
    MatIconModule,
    MatMenuModule,
    MatTooltipModule,
    NoMenuAnimationDirective,
    PriceChartComponent,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './portfolio.component.html',
  styleUrl: './portfolio.component.css',
  host: { '(keydown)': 'onScreenKeydown($event)' },
})
export class PortfolioComponent {
  readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly launchReady = inject(LaunchReadiness);
  private readonly localeService = inject(LocaleService);
  private readonly dialogs = inject(DialogsService);
  private readonly csvImport = inject(CsvImportService);
  readonly exporterSvc = inject(ExportService);
  private readonly historical = inject(HistoricalImportService);
  readonly clipboard = inject(ItemClipboardService);
  private readonly actionErrors = inject(PortfolioActionErrors);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly destroyRef = inject(DestroyRef);

  readonly viewport = viewChild(CdkVirtualScrollViewport);
  readonly chart = viewChild(PriceChartComponent);
  readonly contextTrigger = viewChild<MatMenuTrigger>('contextTrigger');
  readonly timeframeTrigger = viewChild<MatMenuTrigger>('timeframeTrigger');
  readonly searchInput = viewChild<ElementRef<HTMLInputElement>>('searchInput');

  readonly headers = HEADERS;
  readonly timeframes = TIMEFRAMES;
  readonly zoomLevels = ZOOM_LEVELS;

  readonly metrics = new PortfolioMetrics(this.portfolio, () => this.portfolio.items(), () => this.locale());
  readonly gainLossPctTimeframe = this.metrics.timeframe;

  // ---- screen state
  readonly selection = signal<SelectionState>(emptySelection);
  readonly selectedIds = computed(() => this.selection().selected);
  readonly chartSelectedIds = signal<ReadonlySet<string>>(new Set());
  readonly searchQuery = signal('');
  readonly searchExpanded = signal(false);
  readonly sortCol = signal<ColumnId | null>(null);
  readonly sortDir = signal<SortDir>('asc');
  readonly contextMenuTarget = signal<InvestmentItem | null>(null);
  readonly menuPos = signal({ x: 0, y: 0 });
  readonly recentPortfolios = signal<readonly string[]>([]);
  readonly portfolioPath = signal<string | null>(null);

  // ---- layout
  readonly displayedColumns = signal<ColumnId[]>([...DEFAULT_COLUMN_ORDER]);
  readonly columnWidths = signal<ColumnWidths>({ ...DEFAULT_COLUMN_WIDTHS });
  readonly tableWidthPx = signal(1200);
  readonly upperPct = signal(kDefaultSplitPct);
  readonly portfolioZoomPct = signal(100);
  readonly zoomScale = computed(() => this.portfolioZoomPct() / 100);
  readonly rowHeight = computed(() => kRowHeightPx * this.zoomScale());
  readonly headerHeight = computed(() => kHeaderHeightPx * this.zoomScale());
  readonly tableFontPx = computed(() => Math.round(14 * this.zoomScale()));
  private layoutLoaded = false;
  private swallowNextSortClick = false;
  private columnDragEndedAt = -Infinity;
  private readonly columnResize = new ColumnResizeDrag<ColumnId>(
    (base, col, requested) => resizeColumnWidths(base, col, requested),
    (widths) => this.columnWidths.set(widths),
    (moved) => {
      if (!moved) return;
      this.swallowNextSortClick = true;
      this.queuePersistTableLayout();
    },
  );
  private splitterDrag: { startPct: number } | null = null;

  // ---- figures
  readonly locale = () => this.localeService.current();
  readonly rows = computed(() =>
    buildRows({
      items: this.portfolio.items(),
      holdings: this.portfolio.derived(),
      transactions: this.portfolio.transactions(),
      quotes: this.quotes.quotes(),
      loading: this.quotes.loading(),
      fetchErrors: this.quotes.fetchErrors(),
      metricsLatestMs: this.metrics.latestMs(),
      committed: this.metrics.committed(),
      previousPct: this.metrics.previousPct(),
      gainLossPct: this.metrics.gainLossPct(),
    }),
  );
  readonly shares = computed(() => portfolioShares(this.rows(), this.portfolio.transactions()).byItem);
  readonly filteredRows = computed(() => filterRows(this.rows(), this.searchQuery(), this.locale()));
  readonly sortedRows = computed(() => sortRows(this.filteredRows(), this.sortCol(), this.sortDir(), this.shares()));
  readonly rowNavigation = computed(() => {
    const ids = this.sortedRows().map((r) => r.item.id);
    return { ids, index: new Map(ids.map((id, i) => [id, i] as const)) };
  });
  private readonly fitter = new CellFitter(
    new TextMeasurer(
      typeof document === 'undefined' ? null : (document.createElement('canvas').getContext('2d') as CanvasRenderingContext2D | null),
    ),
  );
  // Everything a row's drawn texts depend on besides the row itself.
  private readonly viewEpoch = computed(() => ({
    widths: this.columnWidths(),
    tableWidth: this.tableWidthPx(),
    font: `${this.tableFontPx()}px Roboto, sans-serif`,
    locale: this.locale(),
    previousSpans: this.metrics.previousPctTimespan(),
    gainSpans: this.metrics.gainLossPctTimespan(),
    shares: this.shares(),
  }));
  // Drawn rows are remembered per row record, so that sorting and searching reuse them.
  private readonly viewCache = new WeakMap<PortfolioRow, { epoch: object; day: string; view: ViewRow }>();
  readonly viewRows = computed<ViewRow[]>(() => {
    const epoch = this.viewEpoch();
    const now = new Date();
    const day = now.toDateString();
    return this.sortedRows().map((row) => {
      const hit = this.viewCache.get(row);
      if (hit && hit.epoch === epoch && hit.day === day) return hit.view;
      const view = this.drawRow(row, epoch, now);
      this.viewCache.set(row, { epoch, day, view });
      return view;
    });
  });

  private drawRow(row: PortfolioRow, epoch: ReturnType<typeof this.viewEpoch>, now: Date): ViewRow {
    const { widths, tableWidth, font, locale, previousSpans, gainSpans, shares } = epoch;
    // A number's cell: whole, smaller, or "…" with the whole number as its tooltip; never cut.
    const numberCell = (fitted: FittedNumber, whole: string, cls: string | null): Cell => ({
      text: fitted.text,
      cls,
      tooltip: fitted.text === kEllipsis ? whole : '',
      scale: fitted.scale,
    });
    const fit = (text: string, col: ColumnId, cls: string | null = null) =>
      numberCell(this.fitter.fit(text, col, columnPx(tableWidth, widths, col), font), text, cls);
    const fitChange = (value: number | null, label: string | null | undefined, col: ColumnId, cls: string | null) =>
      numberCell(
        this.fitter.fitChange(value, label, col, columnPx(tableWidth, widths, col), font, locale),
        typeof value === 'number' && Number.isFinite(value) ? fmtSignedPct(value, locale) : kDash,
        cls,
      );
    const id = row.item.id;
    const updatedError = row.updatedError ?? '';
    const cells: Record<ColumnId, Cell> = {
      name: { text: row.item.name, cls: isTotal(row.item) ? 'total-item-name' : null, tooltip: nameTooltip(row.item) },
      category: { text: '', cls: null, tooltip: '' },
      timestamp: {
        text: fmtUpdated(row.timestamp, now, locale),
        cls: !row.item.isSystem && !row.item.serverId ? 'no-server-updated' : null,
        tooltip: updatedError ? `Update quote error: ${updatedError}` : '',
      },
      previousPct: fitChange(row.previousPct, previousSpans.get(id), 'previousPct', previousPctClass(row.previousPct)),
      price:
        row.error !== undefined
          ? { text: ' Error ', cls: 'price-error', tooltip: row.error }
          : fit(fmt(row.price, 2, locale), 'price', previousPctClass(row.previousPct)),
      gainLossPct: fitChange(row.gainLossPct, gainSpans.get(id), 'gainLossPct', gainClass(row.gainLossPct)),
      quantity: fit(fmtQuantity(row.item, row.quantity, locale), 'quantity'),
      investedValue: fit(fmt(row.investedValue, 0, locale), 'investedValue'),
      plusMinusInvestment: fit(fmtSignedPct(row.plusMinusInvestment, locale), 'plusMinusInvestment', gainClass(row.plusMinusInvestment)),
      totalInvestPct: fit(fmtPct(shares.get(id) ?? null, locale), 'totalInvestPct'),
    };
    return { id, row, chip: categoryChip(row.item), cells };
  }

  // ---- toolbar state
  readonly refreshing = computed(() => this.quotes.loading().size > 0 && this.quotes.total() > 0);
  readonly selectedItems = computed(() => this.portfolio.items().filter((i) => this.selectedIds().has(i.id)));
  readonly selectedNonSystem = computed(() => deletableItems(this.portfolio.items(), this.selectedIds()));
  readonly singleNonSystem = computed(() => {
    const s = this.selectedItems();
    return s.length === 1 && !s[0].isSystem ? s[0] : null;
  });
  readonly chartItems = computed(() => this.portfolio.items().filter((i) => this.chartSelectedIds().has(i.id)));
  readonly deleteTooltip = computed(() => deleteTooltip(this.selectedNonSystem().length));
  readonly statusText = computed(() => {
    if (this.refreshing()) return progressLabel(this.quotes.completed(), this.quotes.total());
    const last = this.quotes.lastFetch();
    return last ? lastFetchLabel(last, this.quotes.lastFetchIssueCount(), this.locale()) : '';
  });
  readonly hasRefreshIssues = computed(() => !this.refreshing() && this.quotes.lastFetchIssueCount() > 0);
  readonly itemCount = computed(() => itemCountLabel(this.filteredRows().length, this.rows().length, this.searchQuery()));
  readonly selectionSum = computed(() => {
    const n = this.selectedIds().size;
    if (n <= 1) return null;
    const sums = selectionSums(this.rows(), this.selectedIds(), this.shares());
    if (sums.investedValue === null || sums.totalInvestPct === null) return null;
    const font = `${this.tableFontPx()}px Roboto, sans-serif`;
    const w = (col: ColumnId) => columnPx(this.tableWidthPx(), this.columnWidths(), col);
    // The sum line has room of its own: only a figure too wide even when smaller is hidden.
    const value = this.fitter.fit(fmt(sums.investedValue, 0, this.locale()), 'investedValue', w('investedValue'), font).text;
    const share = this.fitter.fit(`${fmt(sums.totalInvestPct, 1, this.locale())}%`, 'totalInvestPct', w('totalInvestPct'), font).text;
    return selectionSumTexts(n, value, share);
  });
  readonly quoteTargets = computed(() => quoteTargets(this.contextMenuTarget(), this.portfolio.items(), this.selectedIds()));
  readonly contextQuoteUrl = computed(() => {
    const t = this.contextMenuTarget();
    return t ? itemQuoteUrl(t, this.portfolio.servers(), new Date()) : null;
  });

  // ---- timers and pending frames
  private chartCommitTimer: ReturnType<typeof setTimeout> | null = null;
  private longPressTimer: ReturnType<typeof setTimeout> | null = null;
  // Arrow keys step the selection at most once per display frame.
  private readonly keySteps = new OncePerFrame<{ key: string; shift: boolean }>(
    (key) => this.stepSelection(key),
    (cb) => requestAnimationFrame(cb),
    (handle) => cancelAnimationFrame(handle),
  );
  private compactionRef: MatDialogRef<ProgressDialogComponent> | null = null;
  private menuClosed: (() => void) | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private readonly quoteCountCache = new Map<string, number>();

  constructor() {
    const unsubscribers = [
      this.backend.onMenuExportQuotesCsv(() => void this.runExport(() => this.exporterSvc.exportQuotesCsv())),
      this.backend.onMenuExportTransactionsCsv(() => void this.runExport(() => this.exporterSvc.exportTransactionsCsv())),
      this.backend.onMenuExportExcel(() => void this.exportExcel()),
      this.backend.onMenuImportQuotesCsv(() => void this.runCsvImport('quotes')),
      this.backend.onMenuImportTransactionsCsv(() => void this.runCsvImport('transactions')),
      this.backend.onMenuOpenSettings(() => this.openSettingsDialog()),
      this.backend.onMenuPortfolioActionError((p) => this.actionErrors.handle(p)),
      this.backend.onMenuCompactPortfolioStarted(() => this.onCompactionStarted()),
      this.backend.onMenuCompactPortfolioResult((p) => this.onCompactionResult(p)),
      this.backend.onPortfolioChanged(() => this.onPortfolioChanged()),
    ];
    this.clipboard.restoreClipboardFromStorage();
    void this.refreshPathAndRecent();

    // Prices the rows may show follow the metrics; the metrics follow items, timeframe and fetches.
    effect(() => {
      const items = this.portfolio.items();
      const quotes = this.quotes.quotes();
      this.metrics.latestMs();
      untracked(() => this.metrics.syncCommitted(items, quotes));
    });
    effect(() => {
      this.portfolio.items();
      this.metrics.timeframe();
      const lastFetch = this.quotes.lastFetch();
      untracked(() => this.metrics.onInputsChanged(lastFetch, this.quotes.lastFetchItemIds()));
    });
    // The launch's figures: the metrics applied after the start-up's prices are in, once the queries
    // asked for meanwhile have ended too.
    let appliedBeforePrices: number | null = null;
    effect(() => {
      const applied = this.metrics.applied();
      if (this.quotes.startupQuoteLoadingProgress() !== 'complete' || this.launchReady.reported) return;
      untracked(() => {
        if (appliedBeforePrices === null) appliedBeforePrices = applied;
        else if (applied > appliedBeforePrices) void this.metrics.whenIdle().then(() => this.launchReady.figures());
      });
    });
    // Keeps a valid selection whenever the shown rows change.
    effect(() => {
      const shown = this.sortedRows();
      untracked(() => {
        const result = reconcileSelection(this.selection(), shown.map((r) => ({ id: r.item.id, isSystem: r.item.isSystem })));
        if (result.state !== this.selection()) this.applySelection(result.state, 'direct');
        if (result.scrollTo) this.scrollRowIntoView(result.scrollTo);
      });
    });

    afterNextRender(() => {
      void this.loadTableLayoutSettings();
      this.followTableWidth();
    });

    const onMouseMove = (ev: MouseEvent) => {
      this.columnResize.move(ev.clientX);
      this.moveSplitter(ev);
    };
    const onMouseUp = () => {
      this.columnResize.end();
      this.endSplitter();
    };
    document.addEventListener('mousemove', onMouseMove);
    document.addEventListener('mouseup', onMouseUp);

    this.destroyRef.onDestroy(() => {
      unsubscribers.forEach((u) => u());
      this.compactionRef?.close();
      this.compactionRef = null;
      this.cancelLongPress();
      this.keySteps.stop();
      if (this.chartCommitTimer !== null) clearTimeout(this.chartCommitTimer);
      this.metrics.stopBatch();
      this.resizeObserver?.disconnect();
      this.columnResize.end();
      this.splitterDrag = null;
      document.removeEventListener('mousemove', onMouseMove);
      document.removeEventListener('mouseup', onMouseUp);
    });
  }

  // ---- operations other parts call

  requestPreviousPctRefresh(force = false): Promise<void> {
    return this.metrics.requestPreviousPctRefresh(force);
  }

  ensureItemVisibleAndSelected(id: string): void {
    if (!this.rowNavigation().index.has(id)) this.searchQuery.set('');
    this.applySelection({ selected: new Set([id]), anchor: id }, 'direct');
    this.scrollRowIntoView(id, true);
  }

  flushRender(): Promise<void> {
    return nextFrame();
  }

  // ---- selection

  private applySelection(next: SelectionState, how: 'pointer' | 'direct'): void {
    const current = this.selection();
    if (sameSelection(current.selected, next.selected)) {
      if (current.anchor !== next.anchor) this.selection.set({ selected: current.selected, anchor: next.anchor });
      return;
    }
    const started = performance.now();
    this.selection.set(next);
    requestAnimationFrame(() => {
      const took = performance.now() - started;
      if (took >= kSlowHighlightMs) console.warn(`[portfolio] selection highlight took ${Math.round(took)} ms`);
    });
    if (this.chartCommitTimer !== null) clearTimeout(this.chartCommitTimer);
    this.chartCommitTimer = null;
    if (how === 'pointer') {
      this.chartCommitTimer = setTimeout(() => {
        this.chartCommitTimer = null;
        this.chartSelectedIds.set(new Set(this.selection().selected));
      }, kChartCommitMs);
      return;
    }
    this.chartSelectedIds.set(new Set(next.selected));
    for (const id of next.selected) if (!current.selected.has(id)) void this.logSelected(id);
  }

  private async logSelected(id: string): Promise<void> {
    const row = this.rows().find((r) => r.item.id === id);
    if (!row) return;
    let count: number | null = this.metrics.quoteCount().get(id) ?? this.quoteCountCache.get(id) ?? null;
    if (count === null && this.metrics.applied() === 0) {
      // The launch's first selection: the metrics on their way count the quotes too.
      await this.metrics.whenApplied();
      count = this.metrics.quoteCount().get(id) ?? null;
    }
    if (count === null) {
      try {
        count = (await this.portfolio.listAllQuotes(id)).length;
        this.quoteCountCache.set(id, count);
      } catch {
        count = null;
      }
    }
    const txCount = this.portfolio.transactions().get(id)?.length ?? 0;
    const line = selectionLogLine(row.item, row.price, row.investedValue, count, txCount, this.locale());
    this.backend.logInfo(line).catch(swallowed('portfolio'));
  }

  onRowClick(ev: MouseEvent, id: string): void {
    const next = selectRow(this.selection(), this.rowNavigation().ids, id, { shift: ev.shiftKey, toggle: isToggleKey(ev) });
    if (next !== this.selection()) this.applySelection(next, 'pointer');
  }

  onRowDblClick(row: PortfolioRow): void {
    this.openEdit(row.item);
  }

  onTableKeydown(ev: KeyboardEvent): void {
    if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
    ev.preventDefault();
    this.keySteps.push({ key: ev.key, shift: ev.shiftKey });
  }

  private stepSelection(key: { key: string; shift: boolean }): void {
    const step = moveSelection(this.selection(), this.rowNavigation().ids, key.key, key.shift);
    if (!step) return;
    if (step.state !== this.selection()) this.applySelection(step.state, 'pointer');
    this.scrollRowIntoView(step.target);
  }

  private scrollRowIntoView(id: string, smooth = false): void {
    requestAnimationFrame(() => {
      const index = this.rowNavigation().index.get(id);
      const viewport = this.viewport();
      if (index === undefined || !viewport) return;
      const height = viewport.elementRef.nativeElement.clientHeight;
      const offset = scrollOffsetToShow(index, this.rowHeight(), viewport.measureScrollOffset('top'), height);
      if (offset !== null) viewport.scrollToOffset(offset, smooth ? 'smooth' : undefined);
    });
  }

  selectItemFromChart(ev: ChartItemDblClick): void {
    this.applySelection({ selected: new Set([ev.item.id]), anchor: ev.item.id }, 'direct');
    setTimeout(() => this.scrollRowIntoView(ev.item.id, true));
    if (ev.kind === 'transaction') this.openEdit(ev.item, 2, null, ev.at);
    else if (ev.kind === 'item') this.openEdit(ev.item);
    else this.openEdit(ev.item, 1, ev.at, null);
  }

  // ---- search

  openSearch(): void {
    this.searchExpanded.set(true);
    primeSearchKeys(this.rows(), this.locale());
    afterNextRenderOnce(() => this.searchInput()?.nativeElement.focus());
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

  clearSearch(ev: Event): void {
    ev.preventDefault();
    this.searchQuery.set('');
    this.searchExpanded.set(false);
  }

  // ---- sort and layout

  headerText(col: ColumnId): string {
    return col === 'gainLossPct' ? `${this.gainLossPctTimeframe()}${HEADERS.gainLossPct}` : HEADERS[col];
  }

  colPx(col: ColumnId): number {
    return columnPx(this.tableWidthPx(), this.columnWidths(), col);
  }

  onColumnDragEnded(): void {
    this.columnDragEndedAt = performance.now();
  }

  onHeaderClick(col: ColumnId): void {
    // The click that may follow the release of a column move is no sort.
    if (performance.now() - this.columnDragEndedAt < kDragClickGuardMs) return;
    if (this.swallowNextSortClick) {
      this.swallowNextSortClick = false;
      return;
    }
    const next = nextSort(this.sortCol(), this.sortDir(), col);
    this.sortCol.set(next.sortCol);
    this.sortDir.set(next.sortDir);
    this.queuePersistTableLayout();
  }

  startColumnResize(ev: MouseEvent, col: ColumnId): void {
    ev.preventDefault();
    ev.stopPropagation();
    this.columnResize.start(ev.clientX, col, Math.max(1, this.tableWidthPx()), normalizeColumnWidths(this.columnWidths()));
  }

  dropColumn(ev: CdkDragDrop<ColumnId[]>): void {
    if (ev.previousIndex === ev.currentIndex) return;
    const order = [...this.displayedColumns()];
    moveItemInArray(order, ev.previousIndex, ev.currentIndex);
    this.displayedColumns.set(order);
    this.queuePersistTableLayout();
  }

  startSplitter(ev: MouseEvent): void {
    ev.preventDefault();
    this.endSplitter();
    this.splitterDrag = { startPct: this.upperPct() };
  }

  private moveSplitter(ev: MouseEvent): void {
    if (!this.splitterDrag) return;
    const rect = this.host.nativeElement.getBoundingClientRect();
    if (rect.height <= 0) return;
    this.upperPct.set(clampSplit(((ev.clientY - rect.top) / rect.height) * 100));
  }

  private endSplitter(): void {
    const drag = this.splitterDrag;
    this.splitterDrag = null;
    if (drag && drag.startPct !== this.upperPct()) this.queuePersistTableLayout();
  }

  private async loadTableLayoutSettings(): Promise<void> {
    try {
      const layout = readTableLayout(await this.backend.getSettings());
      this.upperPct.set(layout.splitPct);
      this.portfolioZoomPct.set(layout.zoomPct);
      this.displayedColumns.set([...layout.order]);
      this.columnWidths.set(layout.widths);
      this.sortCol.set(layout.sortCol);
      this.sortDir.set(layout.sortDir);
    } catch (err) {
      console.warn('[portfolio] table layout could not be read', err);
    }
    this.layoutLoaded = true;
    requestAnimationFrame(() => this.readTableWidth());
  }

  queuePersistTableLayout(): void {
    if (!this.layoutLoaded) return;
    const patch = tableLayoutPatch({
      order: this.displayedColumns(),
      widths: this.columnWidths(),
      sortCol: this.sortCol(),
      sortDir: this.sortDir(),
      splitPct: this.upperPct(),
    });
    this.backend.updateSettings(patch).catch((err) => console.warn('[portfolio] table layout save failed', err));
  }

  async setPortfolioZoomPct(pct: number): Promise<void> {
    const value = readZoomPct(pct);
    if (value === this.portfolioZoomPct()) return;
    this.portfolioZoomPct.set(value);
    try {
      const stored = await this.backend.getSettings();
      if (readZoomPct(stored.portfolioZoomPct) === value) return;
      await this.backend.updateSettings({ portfolioZoomPct: value });
    } catch (err) {
      console.warn('[portfolio] zoom save failed', err);
    }
  }

  private followTableWidth(): void {
    const el = this.viewport()?.elementRef.nativeElement;
    if (!el || typeof ResizeObserver === 'undefined') return;
    this.resizeObserver = new ResizeObserver(() => {
      this.viewport()?.checkViewportSize();
      this.readTableWidth();
    });
    this.resizeObserver.observe(el);
  }

  private readTableWidth(): void {
    if (!this.layoutLoaded || this.columnResize.active) return;
    const width = this.viewport()?.elementRef.nativeElement.clientWidth ?? 0;
    if (width > 0 && width !== this.tableWidthPx()) this.tableWidthPx.set(width);
  }

  // ---- context menus

  onRowContextMenu(ev: MouseEvent, item: InvestmentItem): void {
    ev.preventDefault();
    ev.stopPropagation();
    if (!this.selectedIds().has(item.id)) this.applySelection({ selected: new Set([item.id]), anchor: item.id }, 'direct');
    this.openContextMenu(item, ev.clientX, ev.clientY);
  }

  onTableContextMenu(ev: MouseEvent): void {
    ev.preventDefault();
    this.openContextMenu(null, ev.clientX, ev.clientY);
  }

  onHeaderContextMenu(ev: MouseEvent, col: ColumnId): void {
    if (col !== 'gainLossPct') return;
    ev.preventDefault();
    ev.stopPropagation();
    this.menuPos.set({ x: ev.clientX, y: ev.clientY });
    this.timeframeTrigger()?.openMenu();
  }

  private openContextMenu(target: InvestmentItem | null, x: number, y: number): void {
    this.contextMenuTarget.set(target);
    this.menuPos.set({ x, y });
    const trigger = this.contextTrigger();
    trigger?.closeMenu();
    setTimeout(() => trigger?.openMenu());
  }

  onTouchStart(ev: TouchEvent, item: InvestmentItem | null): void {
    this.cancelLongPress();
    const touch = ev.touches[0];
    if (!touch) return;
    this.longPressTimer = setTimeout(() => {
      this.longPressTimer = null;
      if (item && !this.selectedIds().has(item.id)) this.applySelection({ selected: new Set([item.id]), anchor: item.id }, 'direct');
      this.openContextMenu(item, touch.clientX, touch.clientY);
    }, kLongPressMs);
  }

  cancelLongPress(): void {
    if (this.longPressTimer !== null) clearTimeout(this.longPressTimer);
    this.longPressTimer = null;
  }

  chooseTimeframe(tf: Timeframe): void {
    void this.metrics.setTimeframe(tf);
  }

  openInBrowser(): void {
    const url = this.contextQuoteUrl();
    if (url) this.backend.openUrl(url).catch((err) => console.warn('[portfolio] open url failed', err));
  }

  // ---- quote refresh

  async refreshAll(): Promise<void> {
    if (this.refreshing()) {
      this.quotes.cancelRefresh();
      return;
    }
    try {
      await this.quotes.refreshAll(this.portfolio.items(), this.portfolio.servers(), (id) =>
        this.metrics.scheduleProgressPreviousPctRefresh(id),
      );
    } catch (err) {
      console.error('[portfolio] quote refresh failed', err);
    }
  }

  async updateQuote(): Promise<void> {
    const targets = this.quoteTargets();
    if (targets.length === 0) return;
    try {
      const completed = await this.quotes.refreshAll(targets, this.portfolio.servers(), (id) =>
        this.metrics.scheduleProgressPreviousPctRefresh(id),
      );
      if (completed) this.chart()?.forceRefreshAfterItemUpdate();
    } catch (err) {
      console.error('[portfolio] quote refresh failed', err);
    }
  }

  // ---- deletion

  confirmDelete(): void {
    const doomed = this.selectedNonSystem();
    if (doomed.length === 0) return;
    const ids = doomed.map((i) => i.id);
    const dependents = this.portfolio.getCurrencyConversionDependentsForDelete(ids);
    const { ref, confirmed$ } = this.dialogs.openBlockingConfirm(kDeleteTitle, deleteMessage(doomed, dependents), {
      confirmLabel: 'Delete',
      cancelLabel: 'Cancel',
    });
    const sub = confirmed$.subscribe(async () => {
      ref.componentInstance.setLoading(true);
      try {
        await this.portfolio.deleteItemsWithCurrencyConversionCleanup(ids);
      } catch (err) {
        this.dialogs.openInfoDialog(kDeleteFailed.title, kDeleteFailed.message, errorText(err));
      } finally {
        const remaining = new Set(this.portfolio.items().map((i) => i.id));
        const sel = this.selection();
        const kept = [...sel.selected].filter((id) => remaining.has(id));
        if (kept.length !== sel.selected.size) {
          this.applySelection({ selected: new Set(kept), anchor: sel.anchor && remaining.has(sel.anchor) ? sel.anchor : null }, 'direct');
        }
        ref.close(true);
      }
    });
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }

  // Why the last refresh failed: every failed row, or the one row given.
  showRefreshIssues(itemId: string | null): void {
    const notice = refreshIssuesNotice(this.rows(), itemId);
    if (notice) this.dialogs.openInfoDialog(notice.title, notice.message, notice.details);
  }

  // ---- keyboard on the screen

  onScreenKeydown(ev: KeyboardEvent): void {
    if (isTextTarget(ev.target) || isTextTarget(document.activeElement)) return;
    if (ev.key === 'Delete') {
      if (this.selectedNonSystem().length > 0) {
        ev.preventDefault();
        this.confirmDelete();
      }
      return;
    }
    if (!isToggleKey(ev)) return;
    const key = ev.key.toLowerCase();
    const single = this.singleNonSystem();
    if ((key === 'x' || key === 'c') && single) {
      ev.preventDefault();
      this.contextMenuTarget.set(single);
      void (key === 'x' ? this.cutItem() : this.copyItem());
    } else if (key === 'v' && this.clipboard.clipboardItem()) {
      ev.preventDefault();
      void this.pasteItem();
    }
  }

  // ---- item dialog and later features

  openAdd(): void {
    const items = this.portfolio.items();
    const ref = this.dialogs.dialog.open(InvestmentItemFormComponent, {
      ...kItemDialogSize,
      data: { servers: this.portfolio.servers(), usedColors: items.map((i) => i.color).filter((c) => !!c) },
    });
    ref.afterClosed().subscribe((saved: InvestmentItem | undefined) => {
      if (!saved) return;
      this.backend.logInfo(`create item ${saved.name}[${saved.symbol}] id=${saved.id}`).catch(swallowed('portfolio'));
      this.ensureItemVisibleAndSelected(saved.id);
    });
  }

  openEdit(item?: InvestmentItem, tab = 0, quoteAt: string | null = null, transactionAt: string | null = null): void {
    const target = item ?? (this.selectedItems().length === 1 ? this.selectedItems()[0] : undefined);
    if (!target) return;
    const ref = this.dialogs.dialog.open(InvestmentItemFormComponent, {
      ...kItemDialogSize,
      data: {
        item: target,
        initialTab: tab,
        initialQuoteAt: quoteAt,
        initialTransactionAt: transactionAt,
        servers: this.portfolio.servers(),
        usedColors: this.portfolio.items().filter((i) => i.id !== target.id).map((i) => i.color).filter((c) => !!c),
      },
    });
    ref.afterClosed().subscribe((saved: InvestmentItem | undefined) => {
      if (!saved) return;
      const changed = saved.name !== target.name || saved.symbol !== target.symbol || saved.color !== target.color || saved.isSystem !== target.isSystem;
      if (changed) this.chart()?.forceRefreshAfterItemUpdate();
    });
  }

  openEditFromContext(tab: number): void {
    const t = this.contextMenuTarget();
    if (t) this.openEdit(t, tab);
  }

  importHistoricalQuotes(): void {
    const t = this.contextMenuTarget();
    const selected = this.selectedItems();
    const items = selected.length > 0 ? selected : t ? [t] : [];
    void this.historical.updateHistoricalQuotes(items, () => this.requestPreviousPctRefresh(true)).catch((err) => console.error('[portfolio] historical import failed', err));
  }

  async recalculateInvestmentHistory(): Promise<void> {
    const ref = this.dialogs.dialog.open(TotalInvestHistoryDialogComponent, {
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
      await this.requestPreviousPctRefresh(true);
    } catch (err) {
      this.dialogs.openInfoDialog('Recalculate Investment History Failed', 'Failed to apply the recalculated history.', errorText(err));
    }
  }

  // Context menu and keys: the context target.
  cutItem(): Promise<void> {
    return this.stageItem(this.contextMenuTarget(), 'cut', 'context-menu');
  }

  copyItem(): Promise<void> {
    return this.stageItem(this.contextMenuTarget(), 'copy', 'context-menu');
  }

  // Toolbar: the single selected item.
  cutSelectedItem(): Promise<void> {
    return this.stageItem(this.singleNonSystem(), 'cut', 'toolbar');
  }

  copySelectedItem(): Promise<void> {
    return this.stageItem(this.singleNonSystem(), 'copy', 'toolbar');
  }

  private async stageItem(item: InvestmentItem | null | undefined, mode: 'cut' | 'copy', source: string): Promise<void> {
    try {
      await this.clipboard.stage(item, mode, source);
    } catch (err) {
      console.error(`[portfolio] ${mode} failed`, err);
    }
  }

  pasteItem(): Promise<void> {
    return this.clipboard.paste({
      ensureItemVisibleAndSelected: (id) => this.ensureItemVisibleAndSelected(id),
      requestPreviousPctRefresh: (force) => this.requestPreviousPctRefresh(force),
      deselect: (id) => {
        const current = this.selection();
        if (!current.selected.has(id)) return;
        const selected = new Set(current.selected);
        selected.delete(id);
        this.applySelection({ selected, anchor: current.anchor === id ? null : current.anchor }, 'direct');
      },
      rowShown: (id) => this.rowNavigation().index.has(id),
      flushRender: () => this.flushRender(),
    });
  }

  openSettingsDialog(): void {
    this.dialogs.dialog.open(AppSettingsDialogComponent, { autoFocus: false, width: 'min(720px, 95vw)', maxWidth: '95vw' });
  }

  openAbout(): void {
    this.backend.openAbout().catch((err) => console.warn('[portfolio] about failed', err));
  }

  private async exportExcel(): Promise<void> {
    try {
      const rows = await buildPortfolioExcelRows(this.rows(), (tf) => this.portfolio.getQuoteMetricsGrouped(tf));
      await this.exporterSvc.exportExcel(rows);
    } catch (err) {
      console.error('[portfolio] excel export failed', err);
      this.dialogs.openInfoDialog(kExportFailedTitle, errorText(err));
    }
  }

  private async runExport(run: () => Promise<unknown>): Promise<void> {
    try {
      await run();
    } catch (err) {
      console.error('[portfolio] export failed', err);
      this.dialogs.openInfoDialog(kExportFailedTitle, errorText(err));
    }
  }

  private async runCsvImport(kind: CsvKind): Promise<void> {
    try {
      await this.csvImport.run(kind);
    } catch (err) {
      console.error('[portfolio] csv import failed', err);
      this.dialogs.openMessageDialog(`${importTitle(kind)} Failed`, `${kImportFailedMessage}\n\n${errorText(err)}`);
    }
  }

  // ---- portfolio files

  async newPortfolio(): Promise<void> {
    try {
      const path = await this.backend.newPortfolio();
      if (path) console.log('[portfolio] created portfolio', path);
    } catch (err) {
      console.error('[portfolio] new portfolio failed', err);
      this.dialogs.openInfoDialog(kNewPortfolioFailed.title, kNewPortfolioFailed.message, errorText(err));
    }
  }

  onOpenMenuClosed(): void {
    this.menuClosed?.();
  }

  async openFromMenu(path: string | null): Promise<void> {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(() => finish(), kMenuCloseWaitMs);
      const finish = () => {
        clearTimeout(timer);
        this.menuClosed = null;
        resolve();
      };
      this.menuClosed = finish;
    });
    this.backend.portfolioLoadRequested.set(true);
    await nextFrame();
    try {
      const opened = path === null ? await this.backend.openPortfolio() : await this.backend.openRecentPortfolio(path);
      if (opened) console.log('[portfolio] opened portfolio', opened);
      else this.backend.portfolioLoadRequested.set(false);
    } catch (err) {
      this.actionErrors.loadError('portfolio file', errorText(err), path);
      if (path !== null) await this.refreshPathAndRecent();
      this.backend.portfolioLoadRequested.set(false);
    }
  }

  async saveAs(): Promise<void> {
    try {
      const path = await this.backend.savePortfolioAs();
      if (path) console.log('[portfolio] saved portfolio as', path);
    } catch (err) {
      this.actionErrors.handle({ action: 'save', message: errorText(err) });
    }
  }

  recentLabel(path: string): string {
    return recentPortfolioLabel(path);
  }

  private async refreshPathAndRecent(): Promise<void> {
    try {
      const [path, recent] = await Promise.all([this.backend.getPortfolioPath(), this.backend.getRecentPortfolios()]);
      this.portfolioPath.set(path);
      this.recentPortfolios.set(recent);
    } catch (err) {
      console.warn('[portfolio] portfolio path could not be read', err);
    }
  }

  private onPortfolioChanged(): void {
    this.metrics.reset();
    this.searchQuery.set('');
    this.searchExpanded.set(false);
    this.applySelection(emptySelection, 'direct');
    this.quoteCountCache.clear();
    // The shared data is reset and reloaded by the shell's one reload of the new file; a reset here,
    // whenever the event happens to arrive, could empty a load that already finished.
    void this.refreshPathAndRecent();
  }

  private onCompactionStarted(): void {
    this.compactionRef?.close();
    const ref = this.dialogs.dialog.open(ProgressDialogComponent, {
      width: '560px',
      maxWidth: '92vw',
      maxHeight: '92vh',
      disableClose: true,
      autoFocus: false,
      data: { title: 'Compact Portfolio' },
    });
    ref.componentInstance.setIndeterminate(
      'Compacting portfolio file',
      'Please wait while the active portfolio database is being compacted.',
    );
    this.compactionRef = ref;
  }

  private onCompactionResult(payload: unknown): void {
    this.compactionRef?.close();
    this.compactionRef = null;
    const texts = compactionResultTexts((payload ?? {}) as Record<string, unknown>);
    this.dialogs.openInfoDialog(texts.title, texts.message, texts.details);
  }

  trackRow(_: number, r: ViewRow): string {
    return r.id;
  }
}

function fmtPct(value: number | null, locale: string | undefined): string {
  const text = fmt(value, 2, locale);
  return value === null || !Number.isFinite(value) ? text : `${text}%`;
}

function isTextTarget(target: EventTarget | Element | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable || target.getAttribute('role') === 'textbox';
}

function afterNextRenderOnce(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn));
}

