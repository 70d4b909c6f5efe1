import { ScrollingModule, type CdkVirtualScrollViewport } from '@angular/cdk/scrolling';
import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, input, output, signal, untracked, viewChild } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDividerModule } from '@angular/material/divider';
import { MatIconModule } from '@angular/material/icon';
import { MatMenuModule, MatMenuTrigger } from '@angular/material/menu';

import { BACKEND } from '../core/backend';
import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { detached } from '../logic/common/detached';
import { multiplyByCurrency } from '../logic/portfolio/currency-multiply';
import { localDayKey } from '../logic/quotes/quote-days';
import { errorText } from '../logic/common/errors';
import type { InvestmentItem } from '../logic/models';
import {
  DEFAULT_QUOTE_WIDTHS,
  QUOTE_COLUMNS,
  QuoteFormatter,
  TREND_COLORS,
  deleteAllTexts,
  deleteIntradayTexts,
  deleteSelectionTexts,
  deleteWeekendTexts,
  intradayIds,
  kDeleteFailed,
  kQuotesLoadFailed,
  multiplyAppliedText,
  multiplyConfirm,
  nearestQuoteId,
  nextSort,
  priceTrends,
  resizeQuoteWidths,
  sortQuotes,
  splitAppliedText,
  weekendQuoteIds,
  type ConfirmText,
  type QuoteRow,
  type QuoteSortCol,
  type SortDirection,
} from '../logic/quotes/quotes-tab';
import type { SplitRequest, SplitTransaction } from '../logic/transactions/split';
import { emptySelection, isToggleKey, moveSelection, selectAllByKey, selectRow, type SelectionState } from '../logic/portfolio/selection';

// The currency item chosen on the General tab while its conversion box is checked.
export interface QuotesTabCurrencyItem {
  id: string;
  name: string;
  symbol: string;
}

// A quote as the quote dialog edits it.
export type QuoteDialogValue = Omit<QuoteRow, 'id' | 'item_id'>;

// The dialogs the item dialog opens for the tab.
export interface QuotesTabDialogs {
  // Opens the quote dialog; `onSubmit` saves the value and rejects with the failure to show.
  openQuoteDialog(data: { mode: 'add' | 'edit'; quote?: QuoteDialogValue; onSubmit: (value: QuoteDialogValue) => Promise<void> }): void;
  // Opens the split dialog for the chosen rows (first and last by time). On Apply the dialog sets itself
  // busy and calls `onApply`: resolved, it closes with a result whose `apply` is true; rejected, it
  // becomes usable again (the tab has reported the failure).
  openSplitDialog(data: {
    quotes: { id: string; timestamp: string; price: number }[];
    transactions: SplitTransaction[];
    defaultStartQuoteId: string;
    defaultEndQuoteId: string;
    defaultFormula: string;
    onApply: (request: SplitRequest) => Promise<void>;
  }): void;
}

const kRowHeight = 28;
const kClearingAccountId = '1';
const kTotalItemId = '2';

// The quote history of one item: its table, single and bulk edits, the clean-ups by local calendar
// day, and the multiplication by a currency item. Every change is written at once and the list re-read.
@Component({
  selector: 'app-item-quotes-tab',
  imports: [ScrollingModule, MatButtonModule, MatDividerModule, MatIconModule, MatMenuModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './quotes-tab.component.html',
  styleUrl: './quotes-tab.component.css',
})
export class QuotesTabComponent {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotesService = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly locale = inject(LocaleService);

  readonly item = input.required<InvestmentItem>();
  readonly currencyItem = input<QuotesTabCurrencyItem | null>(null);
  readonly initialQuoteAt = input<string | null>(null);
  readonly canUpdateQuote = input(false);
  readonly hooks = input<QuotesTabDialogs | null>(null);
  // Raised to have the list re-read after a change made elsewhere in the dialog.
  readonly reloadToken = input(0);
  // The dates of the transactions listed on the transactions tab, for the split dialog.
  // The item's transactions as a split picks them (see splitAffectedTransactionCount).
  readonly splitTransactions = input<readonly SplitTransaction[]>([]);

  readonly updateQuoteRequested = output<void>();
  readonly importHistoricalRequested = output<void>();
  readonly quotesChanged = output<void>();
  // A split changed transactions too: the transactions tab re-reads them.
  readonly transactionsChanged = output<void>();

  readonly quotes = signal<QuoteRow[]>([]);
  readonly loaded = signal(false);
  readonly sortCol = signal<QuoteSortCol>('datetime');
  readonly sortDir = signal<SortDirection>('asc');
  readonly selection = signal<SelectionState>(emptySelection);
  readonly widths = signal<Record<QuoteSortCol, number>>({ ...DEFAULT_QUOTE_WIDTHS });
  readonly contextQuote = signal<QuoteRow | null>(null);
  readonly menuPos = signal({ x: 0, y: 0 });

  readonly columns = QUOTE_COLUMNS;
  readonly rowHeight = kRowHeight;
  readonly trendColors = TREND_COLORS;

  readonly sorted = computed(() => sortQuotes(this.quotes(), this.sortCol(), this.sortDir()));
  readonly sortedIds = computed(() => this.sorted().map((r) => r.id));
  readonly trends = computed(() => priceTrends(this.quotes()));
  readonly formatter = computed(() => {
    this.quotes();
    return new QuoteFormatter(this.locale.current(), this.isSystem());
  });
  readonly selectedRows = computed(() => {
    const sel = this.selection().selected;
    return this.sorted().filter((r) => sel.has(r.id));
  });
  readonly intradayCount = computed(() => intradayIds(this.quotes()).length);
  readonly weekendCount = computed(() => weekendQuoteIds(this.quotes()).length);
  readonly isSystem = computed(() => this.item().isSystem || this.item().id === kClearingAccountId || this.item().id === kTotalItemId);
  readonly canMultiply = computed(() => this.selection().selected.size > 0 && !!this.currencyItem());

  private readonly viewport = viewChild<CdkVirtualScrollViewport>('viewport');
  private readonly menuTrigger = viewChild<MatMenuTrigger>('contextTrigger');
  private readonly header = viewChild<ElementRef<HTMLElement>>('headerRow');

  constructor() {
    // Reads the quotes when the item or the reload token changes (not when the item is only re-read).
    let loadedFor = '';
    effect(() => {
      const key = `${this.item().id}|${this.reloadToken()}`;
      if (key === loadedFor) return;
      loadedFor = key;
      untracked(() => void this.loadQuotes());
    });
  }

  readonly trackId = (_: number, r: QuoteRow) => r.id;

  // ---- loading and selection

  async loadQuotes(): Promise<void> {
    const itemId = this.item().id;
    let rows: QuoteRow[];
    try {
      rows = await this.backend.listAllQuotes(itemId);
    } catch (err) {
      // An unreadable history is told, never shown as an empty one.
      if (itemId === this.item().id) this.failures.show(kQuotesLoadFailed.title, kQuotesLoadFailed.message, errorText(err));
      return;
    }
    if (itemId !== this.item().id) return;
    this.quotes.set(rows);
    this.loaded.set(true);
    const ids = new Set(rows.map((r) => r.id));
    const sel = this.selection();
    const kept = [...sel.selected].filter((id) => ids.has(id));
    let state: SelectionState = { selected: new Set(kept), anchor: sel.anchor !== null && ids.has(sel.anchor) ? sel.anchor : null };
    let target: string | null;
    const at = this.initialQuoteAt();
    if (at) {
      target = nearestQuoteId(rows, at);
      state = target === null ? emptySelection : { selected: new Set([target]), anchor: target };
    } else if (state.anchor !== null) {
      target = state.anchor;
    } else {
      target = this.sortedIds().at(-1) ?? null;
      state = target === null ? emptySelection : { selected: new Set([target]), anchor: target };
    }
    this.selection.set(state);
    if (target !== null) this.scrollTo(target);
  }

  private scrollTo(id: string): void {
    setTimeout(() => {
      const index = this.sortedIds().indexOf(id);
      const vp = this.viewport();
      if (index < 0 || !vp) return;
      vp.checkViewportSize();
      const top = index * kRowHeight;
      const viewTop = vp.measureScrollOffset('top');
      const height = vp.getViewportSize();
      if (top < viewTop || top + kRowHeight > viewTop + height) vp.scrollToOffset(Math.max(0, top - height / 2 + kRowHeight / 2), 'smooth');
    });
  }

  // Called when the tab is shown: the viewport measures itself again and shows the active row.
  onShown(): void {
    const anchor = this.selection().anchor;
    if (anchor !== null) this.scrollTo(anchor);
    else setTimeout(() => this.viewport()?.checkViewportSize());
  }

  sortBy(col: QuoteSortCol): void {
    const next = nextSort({ col: this.sortCol(), dir: this.sortDir() }, col);
    this.sortCol.set(next.col);
    this.sortDir.set(next.dir);
    const anchor = this.selection().anchor;
    if (anchor !== null && this.sortedIds().includes(anchor)) this.scrollTo(anchor);
    else {
      const last = this.sortedIds().at(-1);
      if (last) {
        this.selection.set({ selected: new Set([last]), anchor: last });
        this.scrollTo(last);
      }
    }
  }

  click(row: QuoteRow, ev: MouseEvent): void {
    this.selection.set(selectRow(this.selection(), this.sortedIds(), row.id, { shift: ev.shiftKey, toggle: isToggleKey(ev) }));
  }

  keydown(ev: KeyboardEvent): void {
    if (ev.key === 'Delete') {
      ev.preventDefault();
      void this.deleteSelectedQuotes();
      return;
    }
    if (ev.key === 'Enter') {
      ev.preventDefault();
      const rows = this.selectedRows();
      if (rows.length === 1) this.editQuote(rows[0]);
      return;
    }
    const moved = selectAllByKey(ev, this.sortedIds()) ?? moveSelection(this.selection(), this.sortedIds(), ev.key, ev.shiftKey);
    if (!moved) return;
    ev.preventDefault();
    this.selection.set(moved.state);
    this.scrollTo(moved.target);
  }

  openContextMenu(row: QuoteRow, ev: MouseEvent): void {
    ev.preventDefault();
    if (!this.selection().selected.has(row.id)) this.selection.set({ selected: new Set([row.id]), anchor: row.id });
    this.contextQuote.set(row);
    this.menuPos.set({ x: ev.clientX, y: ev.clientY });
    this.menuTrigger()?.openMenu();
  }

  // ---- column widths

  private dragging: { col: QuoteSortCol; startX: number; base: Record<QuoteSortCol, number>; width: number } | null = null;

  startResize(col: QuoteSortCol, ev: PointerEvent): void {
    const width = this.header()?.nativeElement.getBoundingClientRect().width ?? 0;
    if (!(width > 0)) return;
    ev.preventDefault();
    ev.stopPropagation();
    (ev.target as HTMLElement).setPointerCapture?.(ev.pointerId);
    this.dragging = { col, startX: ev.clientX, base: { ...this.widths() }, width };
  }

  moveResize(ev: PointerEvent): void {
    const d = this.dragging;
    if (!d) return;
    this.widths.set(resizeQuoteWidths(d.base, d.col, d.base[d.col] + ((ev.clientX - d.startX) * 100) / d.width));
  }

  endResize(): void {
    this.dragging = null;
  }

  // ---- add and edit

  addQuote(): void {
    this.hooks()?.openQuoteDialog({ mode: 'add', onSubmit: (value) => this.saveQuote('', value) });
  }

  editQuote(row: QuoteRow): void {
    const quote: QuoteDialogValue = { timestamp: row.timestamp, price: row.price, open: row.open, low: row.low, high: row.high, volume: row.volume };
    this.hooks()?.openQuoteDialog({ mode: 'edit', quote, onSubmit: (value) => this.saveQuote(row.id, value) });
  }

  editSelected(): void {
    const rows = this.selectedRows();
    if (rows.length === 1) this.editQuote(rows[0]);
  }

  private async saveQuote(id: string, value: QuoteDialogValue): Promise<void> {
    await this.quotesService.saveQuoteAndRefresh({ id, item_id: this.item().id, ...value });
    await this.loadQuotes();
    this.quotesChanged.emit();
    if (id !== '') {
      this.selection.set({ selected: new Set([id]), anchor: id });
      this.scrollTo(id);
    }
  }

  // ---- deletions

  async deleteSelectedQuotes(): Promise<void> {
    const rows = this.selectedRows();
    if (rows.length === 0) return;
    const texts = deleteSelectionTexts(rows, this.locale.current());
    if (rows.length === 1) {
      const id = rows[0].id;
      await this.confirmThen(texts, async () => {
        await this.quotesService.deleteQuoteAndRefresh(id, this.item().id);
        const sel = this.selection();
        const selected = new Set(sel.selected);
        selected.delete(id);
        this.selection.set({ selected, anchor: sel.anchor === id ? null : sel.anchor });
      });
    } else {
      await this.confirmThen(texts, async () => {
        await this.quotesService.deleteBulkQuotesAndRefresh(rows.map((r) => r.id));
        this.selection.set(emptySelection);
      });
    }
  }

  deleteAll(): Promise<void> {
    return this.deleteRowsWithConfirm(
      this.quotes().map((r) => r.id),
      deleteAllTexts(this.quotes().length),
    );
  }

  deleteIntraday(): Promise<void> {
    const ids = intradayIds(this.quotes());
    return this.deleteRowsWithConfirm(ids, deleteIntradayTexts(ids.length));
  }

  deleteWeekends(): Promise<void> {
    const ids = weekendQuoteIds(this.quotes());
    return this.deleteRowsWithConfirm(ids, deleteWeekendTexts(ids.length));
  }

  private deleteRowsWithConfirm(ids: string[], texts: ConfirmText): Promise<void> {
    if (ids.length === 0) return Promise.resolve();
    return this.confirmThen(texts, async () => {
      await this.quotesService.deleteBulkQuotesAndRefresh(ids);
      this.selection.set(emptySelection);
    });
  }

  // Asks, runs the deletion with the dialog busy, then reloads and marks the quotes changed; a failure
  // is reported once the question has closed.
  private async confirmThen(texts: ConfirmText, action: () => Promise<void>): Promise<void> {
    const { ref, confirmed$ } = this.dialogs.openBlockingConfirm(texts.title, texts.message);
    await new Promise<void>((resolve) => {
      const sub = confirmed$.subscribe(
        detached(async () => {
          ref.componentInstance.setLoading(true);
          try {
            await action();
            await this.loadQuotes();
            this.quotesChanged.emit();
            ref.close(true);
          } catch (err) {
            ref.close(false);
            await this.dialogs.closed(ref);
            this.failures.show(kDeleteFailed.title, kDeleteFailed.message, errorText(err));
          }
          resolve();
        }),
      );
      ref.afterClosed().subscribe(() => {
        setTimeout(() => {
          sub.unsubscribe();
          resolve();
        });
      });
    });
  }

  // ---- split and currency

  openSplit(): void {
    const chosen = this.selectedRows().length > 0 ? this.selectedRows() : this.quotes();
    const byTime = sortQuotes(chosen, 'datetime', 'asc');
    if (byTime.length === 0 || localDayKey(byTime[0].timestamp) === null || localDayKey(byTime[byTime.length - 1].timestamp) === null) return;
    this.hooks()?.openSplitDialog({
      quotes: this.quotes().map((q) => ({ id: q.id, timestamp: q.timestamp, price: q.price })),
      defaultStartQuoteId: byTime[0].id,
      defaultEndQuoteId: byTime[byTime.length - 1].id,
      defaultFormula: 'q/2',
      transactions: [...this.splitTransactions()],
      onApply: (request) => this.applySplit(request),
    });
  }

  // Applies a split or formula, re-reads what it changed and reports it; rejects after reporting a failure.
  async applySplit(request: SplitRequest): Promise<void> {
    const itemId = this.item().id;
    let result: { updatedQuotes: number; updatedTransactions: number };
    try {
      result = await this.backend.applySplitFormula({ itemId, ...request });
      await this.portfolio.afterTransactionsWritten([itemId]);
      await this.loadQuotes();
      this.quotesChanged.emit();
      this.transactionsChanged.emit();
    } catch (err) {
      this.failures.show('Split / Formula Failed', 'The split/formula adjustment could not be applied.', errorText(err));
      throw err;
    }
    this.dialogs.openInfoDialog(
      'Split / Formula Applied',
      splitAppliedText(request.formula, request.startDate, request.endDate, result.updatedQuotes, result.updatedTransactions),
    );
  }

  async multiplyByCurrencyItem(): Promise<void> {
    const currency = this.currencyItem();
    const rows = this.selectedRows();
    if (!currency || rows.length === 0) return;
    const failed = (message: string, err: unknown) => this.failures.show('Currency Conversion Failed', message, errorText(err));
    let currencyQuotes: { timestamp: string; price: number }[];
    try {
      currencyQuotes = await this.backend.listAllQuotes(currency.id);
    } catch (err) {
      failed('The currency item quote history could not be loaded.', err);
      return;
    }
    const conversion = multiplyByCurrency(rows, currencyQuotes);
    if (!conversion.ok) {
      failed('Every selected quote must have a usable currency quote at or before its timestamp.', conversion.error);
      return;
    }
    const confirm = multiplyConfirm(conversion.rows, currency.name, currency.symbol, this.locale.current());
    const ref = this.dialogs.openConfirm({
      title: confirm.title,
      message: confirm.message,
      summary: { headers: [...confirm.headers], rows: confirm.rows },
      confirmLabel: 'Multiply',
      cancelLabel: 'Cancel',
    });
    if ((await this.dialogs.closed(ref)) !== true) return;
    try {
      await this.quotesService.saveBulkQuotesAndRefresh(conversion.rows.map((r) => ({ ...r.converted })));
      await this.loadQuotes();
      this.quotesChanged.emit();
      this.dialogs.openInfoDialog('Currency Conversion Applied', multiplyAppliedText(conversion.rows.length));
    } catch (err) {
      failed('The selected quotes were not updated.', err);
    }
  }

  // ---- menu entries

  updateQuote(): void {
    this.updateQuoteRequested.emit();
  }

  importHistorical(): void {
    if (!this.isSystem()) this.importHistoricalRequested.emit();
  }
}
