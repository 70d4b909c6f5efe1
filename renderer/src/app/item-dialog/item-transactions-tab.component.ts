// The item dialog's transactions tab ("Investment", "Statement" on the clearing account): the
// item's transactions and recurring templates with filter, sort, selection, per-row FIFO results
// and summary rows; add, edit and delete through the transaction dialog and confirmations.
import { CdkVirtualScrollViewport, ScrollingModule } from '@angular/cdk/scrolling';
import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, computed, inject, input, signal, viewChild } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDividerModule } from '@angular/material/divider';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatMenuModule, MatMenuTrigger } from '@angular/material/menu';
import { MatTooltipModule } from '@angular/material/tooltip';

import { BACKEND } from '../core/backend';
import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { detached } from '../logic/common/detached';
import { errorText } from '../logic/common/errors';
import { kTransactionsLoadFailed } from '../logic/item/item-form';
import { cellNumber, normalizeTableWidths, resizeTableWidths, resultColor, tableTimeText } from '../logic/portfolio/item-table';
import type { InvestmentItem, RecurringTransaction, Transaction } from '../logic/models';
import { type SelectionState, emptySelection, isToggleKey, moveSelection, scrollOffsetToShow, selectRow } from '../logic/portfolio/selection';
import { type TxDialogResult, recurringToSave, transactionToSave } from '../logic/transactions/tx-dialog';
import {
  type LatestQuote,
  type RowResult,
  type TxRow,
  type TxSortColumn,
  buildTxRows,
  cashLedger,
  filterTxRows,
  isDeletableTransaction,
  kClearingAccountId,
  kMinUnits,
  nearestRowIndex,
  rowResults,
  sortTxRows,
  txFooter,
  txRowCountText,
  txTypeLabel,
  visibleTransactions,
} from '../logic/transactions/tx-rows';
import {
  type ConfirmTexts,
  deleteAllTexts,
  deleteEntriesTexts,
  deleteFailedInfo,
  deleteTransactionTexts,
  kDeleteTemplateTexts,
  mirrorNotice,
} from '../logic/transactions/tx-texts';
import { TransactionFormDialogComponent, type TransactionFormDialogData } from './transaction-form-dialog.component';
import type { OtherWord, TransactionType } from '../logic/contract.generated';

export const kTxRowHeightPx = 28;
const kMinColumnPct = 6;

type ColKey = 'type' | 'date' | 'notes' | 'quantity' | 'price' | 'taxes' | 'resultPct' | 'investResultPct' | 'amount' | 'balance';
const kLabels: Record<ColKey, string> = {
  type: 'Type',
  date: 'Date',
  notes: 'Notes',
  quantity: 'Units',
  price: 'Price',
  taxes: 'Taxes',
  resultPct: 'Trans. Result',
  investResultPct: 'Invest. Result',
  amount: 'Amount',
  balance: 'Balance',
};
// Initial widths for the 900-pixel item dialog (a table of about 850 pixels at 12 px): the date
// column holds "Sep 01, 2026, 12:30 PM" and the date's sort arrow whole (a lost AM/PM reads as
// another time), the result columns their headers "Trans. Result" and "Invest. Result", the type
// column "Hypothetical Sell" with its icon; units and taxes give up what their short figures leave.
const kInitialWidths: Record<ColKey, number> = {
  type: 15,
  date: 18,
  notes: 13,
  quantity: 8,
  price: 9,
  taxes: 7,
  resultPct: 10,
  investResultPct: 11,
  amount: 9,
  balance: 10,
};
const kItemColumns: ColKey[] = ['type', 'date', 'notes', 'quantity', 'price', 'taxes', 'resultPct', 'investResultPct', 'amount'];
const kCashColumns: ColKey[] = ['type', 'date', 'notes', 'taxes', 'amount', 'balance'];
const kNumeric = new Set<ColKey>(['quantity', 'price', 'taxes', 'resultPct', 'investResultPct', 'amount', 'balance']);

// Selection keys: a transaction's id, a template's id with a prefix (the two id spaces overlap).
const keyOf = (r: Pick<TxRow, 'kind' | 'id'>) => (r.kind === 'recurring' ? `tpl:${r.id}` : r.id);

const kNoResult: RowResult = { trans: null, invest: null, transTooltip: null, investTooltip: null, simulated: false };

@Component({
  selector: 'app-item-transactions-tab',
  imports: [ScrollingModule, MatButtonModule, MatIconModule, MatFormFieldModule, MatInputModule, MatMenuModule, MatDividerModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './item-transactions-tab.component.html',
  styleUrl: './item-transactions-tab.component.css',
})
export class ItemTransactionsTabComponent {
  readonly item = input.required<InvestmentItem>();
  readonly latestQuote = input<LatestQuote | null>(null);
  readonly initialTransactionAt = input<string | null>(null);

  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly locale = inject(LocaleService).current();
  private readonly destroyRef = inject(DestroyRef);

  readonly viewport = viewChild(CdkVirtualScrollViewport);
  readonly tableEl = viewChild<ElementRef<HTMLElement>>('table');
  readonly ctxTrigger = viewChild<MatMenuTrigger>('ctxTrigger');

  readonly transactions = signal<readonly Transaction[]>([]);
  readonly recurring = signal<readonly RecurringTransaction[]>([]);
  readonly loaded = signal(false);
  readonly filterText = signal('');
  readonly sortCol = signal<TxSortColumn>('date');
  readonly sortDir = signal<'asc' | 'desc'>('asc');
  readonly selection = signal<SelectionState>(emptySelection);
  readonly activeId = signal<string | null>(null);
  readonly ctxPos = signal({ x: 0, y: 0 });
  readonly rowHeight = kTxRowHeightPx;
  readonly labels = kLabels;

  readonly itemId = computed(() => this.item().id);
  readonly cash = computed(() => this.itemId() === kClearingAccountId);
  readonly columns = computed(() => (this.cash() ? kCashColumns : kItemColumns));
  private readonly widthsState = signal<Record<string, number> | null>(null);
  readonly widths = computed(() => this.widthsState() ?? normalizeTableWidths(kInitialWidths, this.columns(), kMinColumnPct));

  readonly listed = computed(() => visibleTransactions(this.transactions(), this.itemId()));
  readonly allRows = computed(() => buildTxRows(this.transactions(), this.recurring(), this.itemId()));
  readonly shown = computed(() => sortTxRows(filterTxRows(this.allRows(), this.filterText()), this.sortCol(), this.sortDir()));
  readonly shownIds = computed(() => this.shown().map(keyOf));
  readonly countText = computed(() => txRowCountText(this.shown().length, this.allRows().length, this.filterText()));
  readonly latestPrice = computed(() => this.latestQuote()?.price ?? null);
  readonly results = computed(() => (this.cash() ? new Map<string, RowResult>() : rowResults(this.listed(), this.latestPrice(), this.locale)));
  readonly footer = computed(() => (this.cash() ? null : txFooter(this.listed(), this.shown(), this.latestQuote(), this.locale)));
  readonly cashTotal = computed(() => (this.cash() ? cashLedger(this.listed()).total : 0));
  readonly minUnits = kMinUnits;

  private readonly txById = computed(() => new Map(this.transactions().map((t) => [t.id, t])));
  private readonly tplById = computed(() => new Map(this.recurring().map((t) => [t.id, t])));
  readonly selectedRows = computed(() => this.allRows().filter((r) => this.selection().selected.has(keyOf(r))));
  // The one selected row, a transaction or a recurring template, that Edit and Enter open.
  readonly singleRow = computed<{ tx: Transaction } | { tpl: RecurringTransaction } | null>(() => {
    const rows = this.selectedRows();
    if (rows.length !== 1) return null;
    const r = rows[0];
    if (r.kind === 'recurring') {
      const tpl = this.tplById().get(r.id);
      return tpl ? { tpl } : null;
    }
    const tx = this.txById().get(r.id);
    return tx ? { tx } : null;
  });
  readonly deletableSelection = computed(() => this.deletable(this.selectedRows()));
  readonly deletableAll = computed(() => this.deletable(this.allRows()));

  constructor() {
    const drag = { stop: () => {} };
    this.destroyRef.onDestroy(() => drag.stop());
    this.dragStopper = drag;
  }
  private readonly dragStopper: { stop: () => void };

  // ---- loading

  async load(): Promise<void> {
    await Promise.all([this.loadTransactions(), this.loadRecurring()]);
  }

  async loadTransactions(): Promise<void> {
    const t0 = performance.now();
    const list = await this.portfolio.loadTransactions(this.itemId());
    const t1 = performance.now();
    this.transactions.set(list);
    const t2 = performance.now();
    console.debug('[item-form] loadTransactions: %d rows, fetch=%d ms, process=%d ms', list.length, Math.round(t1 - t0), Math.round(t2 - t1));
    this.afterReload();
  }

  async loadRecurring(): Promise<void> {
    const list: RecurringTransaction[] = await this.portfolio.listRecurring(this.itemId());
    this.recurring.set(list);
    this.afterReload();
  }

  private afterReload(): void {
    const ids = new Set(this.allRows().map(keyOf));
    const sel = this.selection();
    const kept = [...sel.selected].filter((id) => ids.has(id));
    if (kept.length !== sel.selected.size) this.selection.set({ selected: new Set(kept), anchor: sel.anchor && ids.has(sel.anchor) ? sel.anchor : null });
    if (this.activeId() !== null && !ids.has(this.activeId()!)) this.activeId.set(null);
    this.applyInitialSelection();
    this.loaded.set(true);
  }

  private applyInitialSelection(): void {
    const at = this.initialTransactionAt();
    const rows = this.shown();
    if (at) {
      const txRows = rows.filter((r) => r.kind === 'transaction');
      const i = nearestRowIndex(txRows, at);
      if (i !== null) {
        this.selectOnly(keyOf(txRows[i]));
        return;
      }
    }
    const active = this.activeId();
    if (active !== null && rows.some((r) => keyOf(r) === active)) return;
    if (rows.length > 0) this.selectOnly(keyOf(rows[rows.length - 1]));
  }

  // Called when the tab is shown: the viewport measures itself again and shows the selection.
  onShown(): void {
    requestAnimationFrame(() => {
      this.viewport()?.checkViewportSize();
      if (this.activeId() === null && this.shown().length > 0) this.selectOnly(keyOf(this.shown()[this.shown().length - 1]));
      else if (this.activeId() !== null) this.scrollTo(this.activeId()!);
    });
  }

  // ---- cells

  typeIcon(type: TransactionType | OtherWord): string {
    return type === 'buy' || type === 'credit' ? 'arrow_forward' : type === 'sell' || type === 'debit' ? 'arrow_back' : 'fiber_manual_record';
  }
  typeLabel(type: TransactionType | OtherWord): string {
    return txTypeLabel(type, this.itemId());
  }
  dateText(r: TxRow): string {
    if (r.kind === 'recurring') return r.displayDate ?? '—';
    return tableTimeText(r.displayDate ?? '', this.locale);
  }
  frequencyTip(r: TxRow): string {
    const f = r.recurringFrequency ?? '';
    return `Recurring ${f.charAt(0).toUpperCase()}${f.slice(1)} template`;
  }
  num(v: number | null | undefined, min: number, max: number): string {
    return cellNumber(v, min, max, this.locale);
  }
  pct(v: number | null | undefined): string {
    return typeof v === 'number' && Number.isFinite(v) ? `${cellNumber(v, 2, 2, this.locale)}%` : '—';
  }
  color(v: number | null | undefined): string | null {
    return resultColor(v);
  }
  resultOf(r: TxRow): RowResult {
    return (r.kind === 'transaction' && this.results().get(r.id)) || kNoResult;
  }
  signedAmount(r: TxRow): number | null {
    if (r.amount === null) return null;
    const a = Math.abs(r.amount);
    return r.type === 'sell' || r.type === 'debit' ? -a : a;
  }
  footerDate(text: string | null | undefined): string {
    return text ? tableTimeText(text, this.locale) : '—';
  }

  // ---- sort, filter, widths

  sortBy(col: ColKey): void {
    if (col === 'resultPct' || col === 'investResultPct') return;
    if (this.sortCol() === col) this.sortDir.set(this.sortDir() === 'asc' ? 'desc' : 'asc');
    else {
      this.sortCol.set(col);
      this.sortDir.set('asc');
    }
  }
  isNumeric(col: ColKey): boolean {
    return kNumeric.has(col);
  }

  startResize(ev: PointerEvent, col: ColKey): void {
    ev.preventDefault();
    ev.stopPropagation();
    const table = this.tableEl()?.nativeElement;
    const width = table?.getBoundingClientRect().width ?? 0;
    if (!(width > 0)) return;
    const start = { ...this.widths() };
    const x0 = ev.clientX;
    const move = (e: PointerEvent) => this.widthsState.set(resizeTableWidths(start, this.columns(), col, e.clientX - x0, width, kMinColumnPct));
    const stop = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', stop);
      this.dragStopper.stop = () => {};
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', stop);
    this.dragStopper.stop = stop;
  }

  // ---- selection

  trackRow = (_: number, r: TxRow) => keyOf(r);

  isSelected(r: TxRow): boolean {
    return this.selection().selected.has(keyOf(r));
  }

  private selectOnly(id: string): void {
    this.selection.set({ selected: new Set([id]), anchor: id });
    this.activeId.set(id);
    this.scrollTo(id);
  }

  private scrollTo(id: string): void {
    const vp = this.viewport();
    const index = this.shownIds().indexOf(id);
    if (!vp || index < 0) return;
    const top = scrollOffsetToShow(index, kTxRowHeightPx, vp.measureScrollOffset('top'), vp.getViewportSize());
    if (top !== null) vp.scrollToOffset(top);
  }

  onRowClick(ev: MouseEvent, r: TxRow): void {
    this.selection.set(selectRow(this.selection(), this.shownIds(), keyOf(r), { shift: ev.shiftKey, toggle: isToggleKey(ev) }));
    this.activeId.set(keyOf(r));
  }

  onRowContext(ev: MouseEvent, r: TxRow): void {
    ev.preventDefault();
    if (this.isSelected(r)) this.activeId.set(keyOf(r));
    else this.selectOnly(keyOf(r));
    this.ctxPos.set({ x: ev.clientX, y: ev.clientY });
    requestAnimationFrame(() => this.ctxTrigger()?.openMenu());
  }

  onRowDblClick(r: TxRow): void {
    if (!this.canEdit()) return;
    if (r.kind === 'recurring') {
      const tpl = this.tplById().get(r.id);
      if (tpl) this.openTemplate(tpl);
    } else {
      const tx = this.txById().get(r.id);
      if (tx) this.openTransaction(tx);
    }
  }

  onTableKeydown(ev: KeyboardEvent): void {
    if (ev.key === 'Delete') {
      ev.preventDefault();
      this.deleteSelected();
      return;
    }
    if (ev.key === 'Enter') {
      if (this.singleRow() !== null && this.canEdit()) {
        ev.preventDefault();
        this.editSelected();
      }
      return;
    }
    if (isToggleKey(ev) && ev.key.toLowerCase() === 'a') {
      ev.preventDefault();
      const ids = this.shownIds();
      if (ids.length === 0) return;
      this.selection.set({ selected: new Set(ids), anchor: ids[0] });
      this.activeId.set(ids[0]);
      this.scrollTo(ids[0]);
      return;
    }
    const moved = moveSelection(this.selection(), this.shownIds(), ev.key, ev.shiftKey);
    if (moved) {
      ev.preventDefault();
      this.selection.set(moved.state);
      this.activeId.set(moved.target);
      this.scrollTo(moved.target);
    }
  }

  // ---- add and edit

  canEdit(): boolean {
    return this.itemId() !== '2';
  }

  private dialogOptions = { width: '820px', maxWidth: '96vw', maxHeight: '90vh' };

  openAdd(): void {
    const data: TransactionFormDialogData = {
      mode: 'add',
      allowRecurring: true,
      latestPrice: this.latestPrice(),
      // An item without transactions holds none.
      availableUnits: this.portfolio.derived().get(this.itemId())?.quantity ?? 0,
      itemId: this.itemId(),
      onSubmit: (result) => this.saveResult(result),
    };
    this.dialogs.dialog.open(TransactionFormDialogComponent, { ...this.dialogOptions, data });
  }

  editSelected(): void {
    const one = this.singleRow();
    if (one === null) return;
    if ('tpl' in one) this.openTemplate(one.tpl);
    else this.openTransaction(one.tx);
  }

  openTransaction(tx: Transaction): void {
    const data: TransactionFormDialogData = { mode: 'edit', transaction: tx, itemId: this.itemId(), onSubmit: (result) => this.saveResult(result, tx) };
    this.dialogs.dialog.open(TransactionFormDialogComponent, { ...this.dialogOptions, data });
  }

  openTemplate(tpl: RecurringTransaction): void {
    const data: TransactionFormDialogData = {
      mode: 'edit',
      recurring: tpl,
      itemId: this.itemId(),
      onSubmit: (result) => this.saveResult(result, undefined, tpl),
    };
    this.dialogs.dialog.open(TransactionFormDialogComponent, { ...this.dialogOptions, data });
  }

  // Saves a dialog result; a failure rejects, and the dialog shows it.
  async saveResult(result: TxDialogResult, editedTx?: Transaction, editedTpl?: RecurringTransaction): Promise<void> {
    const itemId = this.itemId();
    if (result.kind === 'recurring') {
      const tpl = recurringToSave(result, itemId, editedTpl);
      await this.portfolio.saveRecurring(tpl);
      await Promise.all([this.loadRecurring(), this.loadTransactions()]);
      this.markChanged();
      const match = this.recurring().find(
        (r) =>
          r.type === tpl.type &&
          r.frequency === tpl.frequency &&
          r.start_date === tpl.start_date &&
          (r.end_date ?? null) === tpl.end_date &&
          (r.quantity ?? null) === tpl.quantity &&
          (r.price ?? null) === tpl.price &&
          (r.amount ?? null) === tpl.amount &&
          (r.taxes ?? 0) === tpl.taxes &&
          (r.notes ?? null) === tpl.notes,
      );
      if (match) this.selectOnly(keyOf({ kind: 'recurring', id: match.id }));
      return;
    }
    const before = new Set(this.transactions().map((t) => t.id));
    const tx = transactionToSave(result, itemId, editedTx);
    await this.portfolio.saveTransaction(tx);
    void this.showMirrorNotice(tx.type, editedTx !== undefined);
    await this.loadTransactions();
    this.markChanged();
    const savedId = editedTx?.id ?? this.transactions().find((t) => !before.has(t.id))?.id;
    if (savedId) this.selectOnly(savedId);
  }

  private async showMirrorNotice(type: TransactionType | OtherWord, editing: boolean): Promise<void> {
    try {
      const settings = await this.backend.getSettings();
      const notice = mirrorNotice(this.itemId(), type, editing, !!settings.autoMirrorClearingTransaction);
      if (notice) this.dialogs.openMessageDialog(notice.title, notice.message);
    } catch (err) {
      console.error('[item-form] settings read failed', err);
    }
  }

  private markChanged(): void {
    this.quotes.mark([this.itemId(), '2'], 0);
  }

  // ---- delete

  private deletable(rows: readonly TxRow[]): { txs: Transaction[]; tpls: RecurringTransaction[] } {
    const txs: Transaction[] = [];
    const tpls: RecurringTransaction[] = [];
    for (const r of rows) {
      if (r.kind === 'recurring') {
        const t = this.tplById().get(r.id);
        if (t) tpls.push(t);
      } else {
        const t = this.txById().get(r.id);
        if (t && isDeletableTransaction(t, this.itemId())) txs.push(t);
      }
    }
    return { txs, tpls };
  }

  canDelete(): boolean {
    const d = this.deletableSelection();
    return this.canEdit() && d.txs.length + d.tpls.length > 0;
  }

  canDeleteAll(): boolean {
    const d = this.deletableAll();
    return this.canEdit() && d.txs.length + d.tpls.length > 0;
  }

  deleteSelected(): void {
    if (!this.canDelete()) return;
    const { txs, tpls } = this.deletableSelection();
    if (txs.length === 1 && tpls.length === 0) {
      const tx = txs[0];
      this.runBlocking(deleteTransactionTexts(tx, this.itemId(), this.locale), async () => {
        await this.portfolio.deleteTransaction(tx.id, this.itemId());
      });
    } else if (txs.length === 0 && tpls.length === 1) {
      const tpl = tpls[0];
      const t = kDeleteTemplateTexts;
      const ref = this.dialogs.openConfirm({ title: t.title, message: t.message, confirmLabel: t.confirmLabel });
      ref.afterClosed().subscribe(
        detached(async (ok) => {
          if (!ok) return;
          try {
            await this.portfolio.deleteRecurring(tpl.id, this.itemId());
          } catch (err) {
            this.reportDeleteFailure(err);
          }
          await this.reloadAfterDelete();
        }),
      );
    } else {
      this.runBatch(deleteEntriesTexts(txs.length + tpls.length, txs, this.itemId()), txs, tpls);
    }
  }

  deleteAll(): void {
    if (!this.canDeleteAll()) return;
    const { txs, tpls } = this.deletableAll();
    this.runBatch(deleteAllTexts(txs.length + tpls.length, this.item().name, txs, this.itemId()), txs, tpls);
  }

  private runBatch(texts: ConfirmTexts, txs: Transaction[], tpls: RecurringTransaction[]): void {
    this.runBlocking(texts, async () => {
      await this.portfolio.deleteTransactions(
        txs.map((t) => t.id),
        this.itemId(),
      );
      for (const t of tpls) await this.portfolio.deleteRecurring(t.id, this.itemId());
    });
  }

  private runBlocking(texts: ConfirmTexts, action: () => Promise<void>): void {
    const { ref, confirmed$ } = this.dialogs.openBlockingConfirm(texts.title, texts.message, {
      confirmLabel: texts.confirmLabel ?? 'Delete',
      cancelLabel: 'Cancel',
    });
    const sub = confirmed$.subscribe(
      detached(async () => {
        ref.componentInstance.setLoading(true);
        try {
          await action();
        } catch (err) {
          this.reportDeleteFailure(err);
        }
        await this.reloadAfterDelete();
        ref.close(true);
      }),
    );
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }

  private reportDeleteFailure(err: unknown): void {
    const info = deleteFailedInfo(errorText(err));
    this.failures.show(info.title, info.message, info.details);
  }

  // Reloads both lists; the reload prunes the selection to rows that still exist, so rows a refused
  // deletion left in place stay selected. A reload that fails is shown: the rows on screen are then
  // those from before the deletion.
  private async reloadAfterDelete(): Promise<void> {
    try {
      await Promise.all([this.loadTransactions(), this.loadRecurring()]);
    } catch (err) {
      this.failures.show(kTransactionsLoadFailed.title, kTransactionsLoadFailed.message, errorText(err));
    }
    this.markChanged();
  }
}
