// The latest price of every item, the progress and errors of a quote refresh, and the re-reads of
// latest prices after a change.
import { Injectable, inject, signal } from '@angular/core';

import type { QuoteHistoryRowIn } from '../logic/contract.generated';
import type { InvestmentItem, QuoteResult, QuoteServer } from '../logic/models';
import {
  distinctIds,
  entryFromLatest,
  entryFromResult,
  fetchErrorOf,
  kCancelledError,
  kTotalItemId,
  mergeLatestPrices,
  type QuoteEntry,
  rereadPlan,
} from '../logic/quotes/quote-entries';
import type { TimerApi } from '../logic/common/subscription';
import { realTimers } from '../logic/common/subscription';
import { TotalPriceThrottle } from '../logic/portfolio/total-throttle';
import { BACKEND, type Backend } from './backend';
import { type ErrorReporter, FAILURE_QUEUE } from './failure-queue';

export type QuotesBackend = Pick<
  Backend,
  | 'fetchQuotes'
  | 'cancelQuoteRefresh'
  | 'onQuoteProgress'
  | 'getLatestPrices'
  | 'getLatestPricesForItems'
  | 'saveQuote'
  | 'saveBulkQuotes'
  | 'deleteQuote'
  | 'deleteBulkQuotes'
>;

export class QuotesStore {
  readonly quotes = signal<ReadonlyMap<string, QuoteEntry>>(new Map());
  readonly fetchErrors = signal<ReadonlyMap<string, string>>(new Map());
  readonly loading = signal<ReadonlySet<string>>(new Set());
  readonly completed = signal(0);
  readonly total = signal(0);
  readonly lastFetch = signal<Date | null>(null);
  readonly lastFetchItemIds = signal<readonly string[]>([]);
  readonly lastFetchIssueCount = signal(0);
  // The end of the last completed download run and its issue count: what "Last updated" says.
  // `lastFetch` is also set by marks (an import, a saved quote) that download nothing.
  readonly lastRefresh = signal<{ at: Date; issues: number } | null>(null);
  readonly startupQuoteLoadingProgress = signal<'idle' | 'loading' | 'complete'>('idle');

  private cancelHook: (() => void) | null = null;
  // Items whose entry a read of every price changed during the current run (a quote another program
  // stored): their figures are re-read with the run's own items.
  private readonly changedByRead = new Set<string>();
  private readonly throttle: TotalPriceThrottle;

  constructor(
    private readonly backend: QuotesBackend,
    private readonly errors: ErrorReporter,
    private readonly now: () => number = () => Date.now(),
    timers: TimerApi = realTimers,
  ) {
    // The total item's price is read together with every row's, so that a quote another program
    // stored meanwhile reaches its row in the same read that brings it into the Total.
    this.throttle = new TotalPriceThrottle(() => this.readAllPricesWithTotal(), now, timers);
  }

  isRefreshing(): boolean {
    return this.loading().size > 0;
  }
  priceFor(id: string): number | null {
    return this.quotes().get(id)?.price ?? null;
  }
  errorFor(id: string): string | null {
    const entry = this.quotes().get(id);
    return entry && entry.price === null ? (entry.error ?? null) : null;
  }
  fetchErrorFor(id: string): string | null {
    return this.fetchErrors().get(id) ?? null;
  }

  // One refresh of the items that have a quote server. Resolves with true when it completed (or had
  // nothing to do), false when cancelled; a failing command rejects. Each item's result is applied
  // once, from its progress event or the final reply, matched by item id. While this run is not
  // cancelled, a result whose error is exactly "Cancelled" belongs to an earlier, cancelled run and
  // is ignored.
  async refreshAll(
    items: readonly InvestmentItem[],
    servers: readonly QuoteServer[],
    onResult?: (itemId: string, result: QuoteResult) => void,
  ): Promise<boolean> {
    const fetchable = items.filter((i) => i.serverId !== null && i.serverId !== undefined);
    const fetchableIds = fetchable.map((i) => i.id);
    console.info('[quotes] refreshAll requested', { requested: items.map((i) => i.id), fetchable: fetchableIds, servers: servers.map((s) => s.name) });
    if (fetchable.length === 0) {
      console.warn('[quotes] refreshAll skipped: no fetchable items');
      return true;
    }
    this.cancelHook?.();
    this.total.set(fetchable.length);
    this.completed.set(0);
    this.loading.set(new Set(fetchableIds));
    this.updateFetchErrors((m) => fetchableIds.forEach((id) => m.delete(id)));
    this.throttle.reset();
    this.changedByRead.clear();

    const bySymbol = new Map<string, InvestmentItem>();
    for (const item of fetchable) bySymbol.set(item.symbol, item);
    const byId = new Map(fetchable.map((i) => [i.id, i] as const));
    const applied = new Set<string>();
    let cancelled = false;
    const accept = (itemId: string, result: QuoteResult) => {
      if (cancelled || result.error === kCancelledError || !this.loading().has(itemId)) return;
      const first = this.apply(itemId, result, applied);
      if (!first) return;
      if (result.price !== null && !result.error) void this.throttle.request();
      onResult?.(itemId, result);
    };

    const unsubscribe = this.backend.onQuoteProgress((p) => accept(p.itemId, p.result));
    let cancel!: () => void;
    const cancelledSignal = new Promise<'cancelled'>((resolve) => (cancel = () => resolve('cancelled')));
    const hook = () => {
      cancelled = true;
      cancel();
    };
    this.cancelHook = hook;
    try {
      const outcome = await Promise.race([this.backend.fetchQuotes([...fetchable], [...servers]), cancelledSignal]);
      if (outcome === 'cancelled' || cancelled) {
        console.warn('[quotes] refreshAll cancelled by user');
        this.loading.set(new Set());
        this.completed.set(0);
        this.total.set(0);
        this.lastFetchItemIds.set([]);
        return false;
      }
      for (const result of outcome) {
        const item = result.itemId !== undefined ? byId.get(result.itemId) : bySymbol.get(result.symbol);
        if (item) accept(item.id, result);
      }
      // The run ends with one more read of every price, so the rows and the Total shown after it
      // come from one read even when no result brought a price.
      void this.throttle.request();
      await this.throttle.drain();
      this.loading.set(new Set());
      this.lastFetchItemIds.set(distinctIds([...fetchableIds, ...this.changedByRead, kTotalItemId]));
      this.lastFetch.set(new Date(this.now()));
      const issues = outcome.filter((r) => r.error).length;
      this.lastFetchIssueCount.set(issues);
      this.lastRefresh.set({ at: this.lastFetch()!, issues });
      console.info('[quotes] refreshAll completed', {
        requested: items.length,
        completed: this.completed(),
        succeeded: outcome.length - issues,
        failed: issues,
      });
      return true;
    } catch (err) {
      console.error('[quotes] refreshAll failed', err);
      throw err;
    } finally {
      unsubscribe();
      if (this.cancelHook === hook) this.cancelHook = null;
    }
  }

  // Asks the core to cancel the running refresh and ends the local wait at once.
  cancelRefresh(): void {
    this.backend.cancelQuoteRefresh().catch((err) => console.warn('[quotes] cancel failed', err));
    this.cancelHook?.();
  }

  // Applies a result; answers whether it was the item's first.
  private apply(itemId: string, result: QuoteResult, applied: Set<string>): boolean {
    const error = fetchErrorOf(result);
    this.updateFetchErrors((m) => (error === null ? m.delete(itemId) : m.set(itemId, error)));
    this.updateQuotes((m) => m.set(itemId, entryFromResult(m.get(itemId), result)));
    if (applied.has(itemId)) return false;
    applied.add(itemId);
    this.completed.update((n) => n + 1);
    this.removeLoading([itemId]);
    return true;
  }

  // Re-reads the latest prices of the listed items; a failure is reported and rejects.
  async refreshPricesFromHistory(ids: Iterable<string>): Promise<void> {
    const list = distinctIds(ids);
    if (list.length === 0) return;
    try {
      await this.readPrices(list);
    } catch (err) {
      this.errors.report('portfolio quotes', err);
      throw err;
    }
  }

  // Replaces every latest price; resolves with the ids read.
  async refreshAllPricesFromHistory(): Promise<string[]> {
    let rows;
    try {
      rows = await this.backend.getLatestPrices();
    } catch (err) {
      this.errors.report('portfolio quotes', err);
      throw err;
    }
    const next = new Map<string, QuoteEntry>();
    for (const row of rows) next.set(String(row.item_id), entryFromLatest(row));
    this.quotes.set(next);
    return [...next.keys()];
  }

  startupRefreshAllPricesFromHistoryAsync(): Promise<void> {
    this.startupQuoteLoadingProgress.set('loading');
    return this.refreshAllPricesFromHistory().then(
      (ids) => {
        this.mark([...ids, kTotalItemId], 0);
        this.startupQuoteLoadingProgress.set('complete');
      },
      (err) => {
        console.error('[quotes] startup refresh failed', err);
        this.startupQuoteLoadingProgress.set('complete');
      },
    );
  }

  async seedFromHistory(): Promise<void> {
    const rows = await this.backend.getLatestPrices();
    this.updateQuotes((m) => {
      for (const row of rows) {
        const id = String(row.item_id);
        if (!m.has(id)) m.set(id, entryFromLatest(row));
      }
    });
  }

  async saveQuoteAndRefresh(row: QuoteHistoryRowIn): Promise<void> {
    await this.backend.saveQuote(row);
    await this.rereadAfterChange([row.item_id]);
    this.mark([row.item_id, kTotalItemId], 0);
  }

  async saveBulkQuotesAndRefresh(rows: QuoteHistoryRowIn[]): Promise<void> {
    if (rows.length === 0) return;
    await this.backend.saveBulkQuotes(rows);
    const ids = distinctIds(rows.map((r) => r.item_id));
    await this.rereadAfterChange(ids);
    this.mark([...ids, kTotalItemId], 0);
  }

  async deleteQuoteAndRefresh(id: string, itemId: string): Promise<void> {
    await this.backend.deleteQuote(id);
    await this.rereadAfterChange([itemId]);
    this.mark([itemId, kTotalItemId], 0);
  }

  async deleteBulkQuotesAndRefresh(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    await this.backend.deleteBulkQuotes(ids);
    await this.refreshAllPricesFromHistory();
    this.mark([], 0);
  }

  // Cancels a running refresh locally and empties every map, set and mark.
  resetState(): void {
    this.cancelHook?.();
    this.cancelHook = null;
    this.throttle.reset();
    this.quotes.set(new Map());
    this.fetchErrors.set(new Map());
    this.loading.set(new Set());
    this.completed.set(0);
    this.total.set(0);
    this.lastFetch.set(null);
    this.lastFetchItemIds.set([]);
    this.lastFetchIssueCount.set(0);
    this.lastRefresh.set(null);
  }

  // Marks views for a re-read of the listed items' figures (an empty list means all items).
  mark(ids: readonly string[], issues: number): void {
    this.lastFetchItemIds.set([...ids]);
    this.lastFetch.set(new Date(this.now()));
    this.lastFetchIssueCount.set(issues);
  }

  // After quotes of these items changed: re-read them (with the total item), or every price when
  // they are 40 ids or more.
  async rereadAfterChange(itemIds: Iterable<string>): Promise<void> {
    const plan = rereadPlan(itemIds);
    if (plan.readAll) {
      await this.refreshAllPricesFromHistory();
      this.removeLoading(plan.ids);
    } else {
      await this.refreshPricesFromHistory(plan.ids);
    }
  }

  private async readAllPricesWithTotal(): Promise<void> {
    const rows = await this.backend.getLatestPrices();
    const previous = this.quotes();
    const next = mergeLatestPrices(previous, rows);
    for (const [id, entry] of next) if (previous.get(id) !== entry) this.changedByRead.add(id);
    this.quotes.set(next);
    this.removeLoading([kTotalItemId]);
  }

  private async readPrices(ids: string[]): Promise<void> {
    const rows = await this.backend.getLatestPricesForItems(ids);
    const byId = new Map(rows.map((r) => [String(r.item_id), r] as const));
    this.updateQuotes((m) => {
      for (const id of ids) {
        const row = byId.get(id);
        if (row) m.set(id, entryFromLatest(row));
        else m.delete(id);
      }
    });
    this.removeLoading(ids);
  }

  private removeLoading(ids: Iterable<string>): void {
    const next = new Set(this.loading());
    let changed = false;
    for (const id of ids) changed = next.delete(id) || changed;
    if (changed) this.loading.set(next);
  }

  private updateQuotes(change: (m: Map<string, QuoteEntry>) => void): void {
    const next = new Map(this.quotes());
    change(next);
    this.quotes.set(next);
  }

  private updateFetchErrors(change: (m: Map<string, string>) => void): void {
    const next = new Map(this.fetchErrors());
    change(next);
    this.fetchErrors.set(next);
  }
}

@Injectable({ providedIn: 'root' })
export class QuotesService extends QuotesStore {
  constructor() {
    super(inject(BACKEND), inject(FAILURE_QUEUE));
  }
}
