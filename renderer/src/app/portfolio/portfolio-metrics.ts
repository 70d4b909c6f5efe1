// Keeps the portfolio table's price metrics (day-over-day and timeframe changes, latest quote times,
// quote counts) current while quotes arrive. One query runs at a time; requests that arrive
// meanwhile collapse into the latest one; a request identical to the last applied one is skipped;
// progress of a refresh run is folded into one query per 40 ms. Lives as long as the screen.
import { computed, signal } from '@angular/core';

import type { InvestmentItem } from '../logic/models';
import {
  type CommittedQuote,
  type ItemMetrics,
  type QuoteMetricsRow,
  type Timeframe,
  computeMetrics,
  coversMetrics,
  isCash,
  kInitialTimeframe,
  metricsRequestKey,
  parseTime,
  updateCommittedQuotes,
} from '../logic/portfolio/portfolio-rows';
import { kTotalItemId, type QuoteEntry } from '../logic/quotes/quote-entries';
import { type TimerApi, realTimers } from '../logic/common/subscription';

export interface MetricsSource {
  getQuoteMetricsGrouped(timeframe: string): Promise<QuoteMetricsRow[]>;
  getQuoteMetricsGroupedForItems(timeframe: string, itemIds: string[]): Promise<QuoteMetricsRow[]>;
}

export interface MetricsRefreshRequest {
  key: string;
  items: readonly InvestmentItem[];
  timeframe: Timeframe;
  contextId: number;
}

export const kMetricsBatchMs = 40;
// A request for more items than this (non-system ones) asks for every item.
export const kMaxPartialItems = 24;

export class PortfolioMetrics {
  readonly timeframe = signal<Timeframe>(kInitialTimeframe);
  readonly metrics = signal<ReadonlyMap<string, ItemMetrics>>(new Map());
  readonly latestMs = signal<ReadonlyMap<string, number | null>>(new Map());
  readonly quoteCount = signal<ReadonlyMap<string, number>>(new Map());
  readonly committed = signal<ReadonlyMap<string, CommittedQuote>>(new Map());
  // How many queries have been applied so far.
  readonly applied = signal(0);

  readonly previousPct = computed(() => pick(this.metrics(), (m) => m.previousPct));
  readonly previousPctTimespan = computed(() => pick(this.metrics(), (m) => m.timespan));
  readonly gainLossPct = computed(() => pick(this.metrics(), (m) => m.gainLossPct));
  readonly gainLossPctTimespan = computed(() => pick(this.metrics(), (m) => m.gainLossTimespan));

  private contextId = 0;
  private pending: MetricsRefreshRequest | null = null;
  private running = false;
  private appliedKey: string | null = null;
  private waiters: (() => void)[] = [];
  private appliedWaiters: (() => void)[] = [];
  private readonly batch = new Set<string>();
  private batchTimer: unknown = null;
  private seenFetchMs: number | null = null;

  constructor(
    private readonly source: MetricsSource,
    private readonly items: () => readonly InvestmentItem[],
    private readonly locale: () => string | undefined = () => undefined,
    private readonly timers: TimerApi = realTimers,
  ) {}

  request(items: readonly InvestmentItem[]): MetricsRefreshRequest {
    const timeframe = this.timeframe();
    return { key: metricsRequestKey(timeframe, items), items, timeframe, contextId: this.contextId };
  }

  // Makes `request` the pending one and starts the worker unless it runs.
  queuePreviousPctRefresh(request: MetricsRefreshRequest): void {
    this.pending = request;
    if (!this.running) void this.flushPreviousPctRefreshQueue();
  }

  private async flushPreviousPctRefreshQueue(): Promise<void> {
    this.running = true;
    try {
      while (this.pending) {
        const next = this.pending;
        this.pending = null;
        if (next.key === this.appliedKey) continue;
        try {
          if (await this.refreshPreviousPct(next)) this.appliedKey = next.key;
        } catch (err) {
          console.warn('[portfolio] previous % refresh failed', err);
        }
      }
    } finally {
      this.running = false;
      const waiting = [...this.waiters, ...this.appliedWaiters];
      this.waiters = [];
      this.appliedWaiters = [];
      for (const release of waiting) release();
    }
  }

  // Runs one query and applies it; answers false when the request or its answer belongs to an
  // older context.
  private async refreshPreviousPct(request: MetricsRefreshRequest): Promise<boolean> {
    if (request.contextId !== this.contextId) return false;
    const partial = request.items.length > 0 && request.items.length < this.items().length;
    const ids = request.items.map((i) => i.id);
    const rows: QuoteMetricsRow[] = partial
      ? await this.source.getQuoteMetricsGroupedForItems(request.timeframe, ids)
      : await this.source.getQuoteMetricsGrouped(request.timeframe);
    if (request.contextId !== this.contextId) return false;

    const byId = new Map(rows.map((r) => [String(r.item_id), r] as const));
    const latest = new Map(this.latestMs());
    const counts = new Map(this.quoteCount());
    for (const item of request.items) {
      const row = byId.get(item.id);
      latest.set(item.id, parseTime(row?.latest_timestamp)?.getTime() ?? null);
      counts.set(item.id, typeof row?.quote_count === 'number' ? row.quote_count : 0);
    }
    const computedMetrics = computeMetrics(request.items, rows, this.locale());
    const next = partial ? new Map(this.metrics()) : new Map<string, ItemMetrics>();
    for (const m of computedMetrics) next.set(m.itemId, m);
    this.latestMs.set(latest);
    this.quoteCount.set(counts);
    this.metrics.set(next);
    this.applied.update((n) => n + 1);
    const waiting = this.appliedWaiters;
    this.appliedWaiters = [];
    for (const release of waiting) release();
    return true;
  }

  // Resolves once the worker is idle.
  whenIdle(): Promise<void> {
    if (!this.running && !this.pending) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Resolves once a query has been applied (at once when one has been), or once a run of the worker
  // ends without one.
  whenApplied(): Promise<void> {
    if (this.applied() > 0) return Promise.resolve();
    return new Promise((resolve) => this.appliedWaiters.push(resolve));
  }

  requestPreviousPctRefresh(force = false): Promise<void> {
    if (force) this.appliedKey = null;
    this.queuePreviousPctRefresh(this.request(this.items()));
    return this.whenIdle();
  }

  // A refresh of the listed items: partial for 1 to 24 non-system items (fewer than all of them),
  // else of every item. A partial refresh takes the total and the cash item when listed: the cash
  // row's latest time must catch up with a new balance (a row whose price is newer than its metrics
  // waits with a spinner), and the full query queued beside it is skipped when its key is unchanged.
  requestPreviousPctRefreshForItemIds(ids: readonly string[], force = false): Promise<void> {
    const wanted = new Set(ids.filter((id) => typeof id === 'string' && id !== ''));
    if (wanted.size === 0) return this.requestPreviousPctRefresh(force);
    const all = this.items();
    const chosen = all.filter((i) => wanted.has(i.id) && (coversMetrics(i) || isCash(i)));
    const nonSystem = chosen.filter((i) => !i.isSystem);
    const allNonSystem = all.filter((i) => !i.isSystem).length;
    if (nonSystem.length < 1 || nonSystem.length > kMaxPartialItems || nonSystem.length >= allNonSystem) {
      return this.requestPreviousPctRefresh(force);
    }
    if (force) this.appliedKey = null;
    this.queuePreviousPctRefresh(this.request(chosen));
    return this.whenIdle();
  }

  // Folds the progress of a refresh run: the item and the total item wait for one forced query.
  scheduleProgressPreviousPctRefresh(itemId: string): void {
    this.batch.add(itemId);
    this.batch.add(kTotalItemId);
    if (this.batchTimer !== null) return;
    this.batchTimer = this.timers.setTimeout(() => {
      this.batchTimer = null;
      const ids = [...this.batch];
      this.batch.clear();
      void this.requestPreviousPctRefreshForItemIds(ids, true);
    }, kMetricsBatchMs);
  }

  // Called whenever the items, the timeframe or the last fetch time change: a refresh of every item
  // once prices have loaded, and a forced one of the fetched items when the last fetch time moved.
  onInputsChanged(lastFetch: Date | null, lastFetchItemIds: readonly string[]): void {
    const fetchMs = lastFetch ? lastFetch.getTime() : null;
    const fetchMoved = fetchMs !== null && fetchMs !== this.seenFetchMs;
    this.seenFetchMs = fetchMs;
    if (this.items().length === 0 || fetchMs === null) return;
    this.queuePreviousPctRefresh(this.request(this.items()));
    if (!fetchMoved) return;
    if (lastFetchItemIds.length > 0) void this.requestPreviousPctRefreshForItemIds(lastFetchItemIds, true);
    else void this.requestPreviousPctRefresh(true);
  }

  setTimeframe(timeframe: Timeframe): Promise<void> {
    if (timeframe === this.timeframe()) return Promise.resolve();
    this.timeframe.set(timeframe);
    return this.requestPreviousPctRefresh();
  }

  // Keeps the prices the rows may show in step with the metrics.
  syncCommitted(items: readonly InvestmentItem[], quotes: ReadonlyMap<string, QuoteEntry>): void {
    const next = updateCommittedQuotes(this.committed(), items, quotes, this.latestMs());
    if (next !== this.committed()) this.committed.set(next);
  }

  // Another portfolio became active: answers of the old one are discarded from now on.
  reset(): void {
    this.contextId += 1;
    this.stopBatch();
    this.pending = null;
    this.appliedKey = null;
    this.seenFetchMs = null;
    this.metrics.set(new Map());
    this.latestMs.set(new Map());
    this.quoteCount.set(new Map());
    this.committed.set(new Map());
  }

  stopBatch(): void {
    if (this.batchTimer !== null) this.timers.clearTimeout(this.batchTimer);
    this.batchTimer = null;
    this.batch.clear();
  }
}

function pick<T>(metrics: ReadonlyMap<string, ItemMetrics>, field: (m: ItemMetrics) => T): ReadonlyMap<string, T> {
  const out = new Map<string, T>();
  for (const [id, m] of metrics) out.set(id, field(m));
  return out;
}
