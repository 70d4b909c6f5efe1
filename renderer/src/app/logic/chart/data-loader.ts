// Loading and state of the price chart, apart from drawing: the quote-history cache, ordered
// loads, the loading overlay, selection changes, quote refreshes, range choices and the zoom state.
import { buildChartData, EMPTY_CHART_DATA, historyWindowOf, type ChartData } from './chart-data';
import { ChartRangeStore } from './range-store';
import { historyCacheKey, isKnownRange, normalizeChartRange, rangeWindow, type ChartRange, type RangeWindow } from './ranges';
import { historyFromCore, selectionSignature, type ChartQuoteRow } from './series';
import { errorText } from '../common/errors';
import type { InvestmentItem, Transaction } from '../models';

export const kHistoryTtlMs = 60_000;
export const kOverlayDelayMs = 300;
export const kSlowLoadMs = 250;
export const kLoadFailedPrefix = 'Could not load price history: ';

export interface ChartBackend {
  getQuoteHistory(itemId: string, from: string, to: string): Promise<unknown[]>;
}

export interface ChartClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemChartClock: ChartClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export type LoadOutcome = 'finished' | 'superseded' | 'failed';

export interface ChartState {
  activeRange: ChartRange;
  isZoomed: boolean;
  zoomedRange: { min: number; max: number } | null;
  hasData: boolean;
  isLoading: boolean;
  overlayVisible: boolean;
  // "Could not load price history: …" after the latest load failed, else null.
  error: string | null;
  data: ChartData;
}

// What the loader needs of the element that draws.
export interface ChartHost {
  selectedItems(): readonly InvestmentItem[];
  transactionsOf(itemId: string): Promise<readonly Transaction[]>;
  // The item's current quantity and cost basis (first in, first out), or null when it has none.
  holdingOf(itemId: string): { quantity: number; costBasis: number } | null;
  locale(): string | undefined;
  // Called after every change of the state; `data` is what is to be drawn.
  stateChanged(state: Readonly<ChartState>): void;
  // Resets the drawn zoom without reporting a zoom completion.
  resetZoomSilently(): void;
  // Resolves on the next display frame.
  nextFrame(): Promise<void>;
  loadBegan?(version: number): void;
  loadEnded?(version: number, outcome: LoadOutcome): void;
}

interface Ticket {
  version: number;
  overlay: boolean;
  started: number;
  ended: boolean;
}

// Each load takes the next `dataLoadVersion`; only the latest load changes what is drawn, and
// every load that begins ends exactly once: finished, superseded (a newer load began) or failed.
// History answers are kept for 60 s under keys that stay equal within a minute; loads running
// together share one answer per key.
export class ChartDataLoader {
  private version = 0;
  private depth = 0;
  private overlayLoads = 0;
  private overlayTimer: unknown = null;
  private readonly cache = new Map<string, { rows: ChartQuoteRow[]; expires: number }>();
  private readonly inFlight = new Map<string, Promise<ChartQuoteRow[]>>();
  private lastSelection: string | null = null;
  private suppression: string | null = null;
  private seenRefresh: { fetch: number | null; selection: string } | null = null;
  private rangeChoices = 0;
  // Settles once a selection change has taken its default range.
  private rangeReady: Promise<void> = Promise.resolve();
  private disposed = false;
  private readonly state: ChartState = {
    activeRange: 'Max',
    isZoomed: false,
    zoomedRange: null,
    hasData: false,
    isLoading: false,
    overlayVisible: false,
    error: null,
    data: EMPTY_CHART_DATA,
  };

  constructor(
    private readonly backend: ChartBackend,
    private readonly ranges: ChartRangeStore,
    private readonly host: ChartHost,
    private readonly clock: ChartClock = systemChartClock,
    private readonly log: Pick<Console, 'warn' | 'error'> = console,
  ) {}

  get dataLoadVersion(): number {
    return this.version;
  }

  get loadDepth(): number {
    return this.depth;
  }

  snapshot(): Readonly<ChartState> {
    return { ...this.state };
  }

  // On creation: takes the stored default range while nothing has moved the chart off "Max".
  async init(): Promise<void> {
    const range = await this.ranges.read();
    if (this.state.activeRange === 'Max' && !this.state.isZoomed && !this.disposed) this.update({ activeRange: range });
  }

  // A changed selection (by signature) returns to the default range and the unzoomed view and
  // loads; the same selection does nothing.
  async selectionChanged(): Promise<void> {
    const signature = selectionSignature(this.host.selectedItems());
    if (signature === this.lastSelection) return;
    this.lastSelection = signature;
    this.suppression = signature;
    const version = this.nextVersion();
    const ticket = this.begin(version, true);
    const choices = this.rangeChoices;
    let ready!: () => void;
    this.rangeReady = new Promise<void>((resolve) => (ready = resolve));
    try {
      const range = await this.ranges.read();
      // A newer selection or a range choice made meanwhile wins over the stored default.
      if (this.lastSelection === signature && this.rangeChoices === choices && !this.disposed) {
        this.update({ activeRange: range, isZoomed: false, zoomedRange: null });
        this.host.resetZoomSilently();
      }
      ready();
      let outcome: LoadOutcome = 'superseded';
      if (!this.isStale(version)) await this.host.nextFrame();
      if (!this.isStale(version)) outcome = await this.build('load', version);
      if (outcome === 'finished') await this.host.nextFrame();
      this.end(ticket, outcome === 'finished' && this.isStale(version) ? 'superseded' : outcome);
    } catch (err) {
      ready();
      this.fail(ticket, err);
    }
  }

  // A change of the quote refresh mark or of the selection. The refresh that follows a portfolio
  // load (mark set, no item ids, the selection just handled) is skipped once; any other change
  // empties the cache and redraws the selection keeping the zoom.
  quotesChanged(lastFetch: Date | number | null, lastFetchItemIds: readonly string[]): Promise<void> {
    const fetch = lastFetch === null ? null : +lastFetch;
    const selection = selectionSignature(this.host.selectedItems());
    if (this.seenRefresh && this.seenRefresh.fetch === fetch && this.seenRefresh.selection === selection) {
      return Promise.resolve();
    }
    this.seenRefresh = { fetch, selection };
    if (fetch !== null && selection === this.suppression && lastFetchItemIds.length === 0) {
      this.suppression = null;
      return Promise.resolve();
    }
    this.clearCache();
    if (this.host.selectedItems().length === 0) return Promise.resolve();
    return this.build('rebuild').then(() => undefined);
  }

  // After an item of the selection changed: reads every history again, keeping the zoom.
  async forceRefreshAfterItemUpdate(): Promise<void> {
    this.clearCache();
    await this.build('rebuild');
  }

  // The user's range choice: leaves the zoom, becomes the stored default and loads. "Custom" is
  // not a choice and is ignored.
  async setRange(choice: string): Promise<void> {
    if (choice === 'Custom' || this.disposed) return;
    const range = normalizeChartRange(choice);
    if (this.state.isZoomed) this.resetZoom();
    this.rangeChoices += 1;
    this.update({ activeRange: range });
    void this.ranges.store(range);
    await this.build('load');
  }

  // A completed drag: a window with finite bounds and max above min becomes the zoomed "Custom"
  // view; anything else leaves the chart unzoomed. Answers whether the window was taken.
  zoomCompleted(min: number, max: number): boolean {
    if (!Number.isFinite(min) || !Number.isFinite(max) || max <= min) {
      this.update({ isZoomed: false, zoomedRange: null, activeRange: this.state.activeRange === 'Custom' ? 'Max' : this.state.activeRange });
      return false;
    }
    this.update({ isZoomed: true, zoomedRange: { min, max }, activeRange: 'Custom' });
    return true;
  }

  // Back to the whole history: the next load or rebuild uses "Max"; the loaded data stays.
  resetZoom(): void {
    this.update({ isZoomed: false, zoomedRange: null, activeRange: 'Max' });
    this.host.resetZoomSilently();
  }

  // Stops the overlay timer; every later answer is discarded.
  dispose(): void {
    this.disposed = true;
    this.version += 1;
    if (this.overlayTimer !== null) this.clock.clearTimeout(this.overlayTimer);
    this.overlayTimer = null;
  }

  clearCache(): void {
    this.cache.clear();
    this.inFlight.clear();
  }

  // Builds the chart for the selection under `version` (a new one when not given). "load" leaves
  // the zoom and falls back from "Custom" to "Max"; "rebuild" keeps the zoom and shows the overlay
  // only while nothing is drawn yet.
  async build(mode: 'load' | 'rebuild', version: number = this.nextVersion()): Promise<LoadOutcome> {
    const ticket = this.begin(version, mode === 'load' || !this.state.hasData);
    try {
      await this.rangeReady;
      if (this.isStale(version)) return this.end(ticket, 'superseded');
      const items = [...this.host.selectedItems()];
      if (items.length === 0) {
        this.update({ data: EMPTY_CHART_DATA, hasData: false, isZoomed: false, zoomedRange: null, error: null });
        return this.end(ticket, 'finished');
      }
      if (!isKnownRange(this.state.activeRange)) this.update({ activeRange: 'Max' });
      const window = rangeWindow(this.state.activeRange, this.clock.now());
      const holder = items.length === 1 && !items[0].isSystem ? items[0] : null;
      const listed = holder ? this.host.transactionsOf(holder.id) : Promise.resolve([]);
      const [histories, transactions] = await Promise.all([
        Promise.all(items.map((i) => this.history(i.id, historyWindowOf(i.id, window, items.length > 1)))),
        listed,
      ]);
      if (this.isStale(version)) return this.end(ticket, 'superseded');
      const holding = holder ? this.host.holdingOf(holder.id) : null;
      const data = buildChartData({ items, histories, transactions, holding, window, now: this.clock.now(), locale: this.host.locale() });
      const patch: Partial<ChartState> = { data, hasData: data.hasData, error: null };
      if (mode === 'load') {
        Object.assign(patch, { isZoomed: false, zoomedRange: null });
        if (this.state.activeRange === 'Custom') patch.activeRange = 'Max';
      }
      this.update(patch);
      if (mode === 'load') this.host.resetZoomSilently();
      return this.end(ticket, 'finished');
    } catch (err) {
      return this.fail(ticket, err);
    }
  }

  private history(itemId: string, window: RangeWindow): Promise<ChartQuoteRow[]> {
    const key = historyCacheKey(itemId, window);
    const hit = this.cache.get(key);
    if (hit && hit.expires > this.clock.now()) return Promise.resolve(hit.rows);
    const running = this.inFlight.get(key);
    if (running) return running;
    const request = this.backend.getQuoteHistory(itemId, window.from, window.to).then(
      (rows) => {
        const kept = historyFromCore(rows);
        // An answer to a request made before the cache was emptied is not kept.
        if (this.inFlight.get(key) === request) {
          this.inFlight.delete(key);
          this.cache.set(key, { rows: kept, expires: this.clock.now() + kHistoryTtlMs });
        }
        return kept;
      },
      (err: unknown) => {
        if (this.inFlight.get(key) === request) this.inFlight.delete(key);
        throw err;
      },
    );
    this.inFlight.set(key, request);
    return request;
  }

  private nextVersion(): number {
    this.version += 1;
    return this.version;
  }

  private isStale(version: number): boolean {
    return version !== this.version || this.disposed;
  }

  private begin(version: number, overlay: boolean): Ticket {
    const ticket: Ticket = { version, overlay, started: this.clock.now(), ended: false };
    this.depth += 1;
    if (overlay) this.overlayLoads += 1;
    if (this.overlayTimer === null && !this.state.overlayVisible && !this.disposed) {
      this.overlayTimer = this.clock.setTimeout(() => {
        this.overlayTimer = null;
        if (this.depth > 0 && this.overlayLoads > 0) this.update({ overlayVisible: true });
      }, kOverlayDelayMs);
    }
    this.update({ isLoading: true });
    this.host.loadBegan?.(version);
    return ticket;
  }

  // Ends the latest load's failure with an empty chart and the error in place of the plot; an
  // older load's failure only ends it.
  private fail(ticket: Ticket, err: unknown): LoadOutcome {
    if (this.isStale(ticket.version)) return this.end(ticket, 'superseded');
    const message = kLoadFailedPrefix + errorText(err);
    this.log.error(message);
    this.update({ data: EMPTY_CHART_DATA, hasData: false, error: message });
    return this.end(ticket, 'failed');
  }

  private end(ticket: Ticket, outcome: LoadOutcome): LoadOutcome {
    if (ticket.ended) return outcome;
    ticket.ended = true;
    this.depth -= 1;
    if (ticket.overlay) this.overlayLoads -= 1;
    const took = this.clock.now() - ticket.started;
    if (outcome === 'finished' && took >= kSlowLoadMs) {
      // Written after the next frame: the page's log sends each warning to the core, work that would
      // otherwise hold up the frame that shows what this load drew.
      const line = `[price-chart] slow chart load: ${took} ms`;
      void this.host.nextFrame().then(() => this.clock.setTimeout(() => this.log.warn(line), 0));
    }
    if (this.depth === 0) {
      if (this.overlayTimer !== null) this.clock.clearTimeout(this.overlayTimer);
      this.overlayTimer = null;
      this.update({ isLoading: false, overlayVisible: false });
    }
    this.host.loadEnded?.(ticket.version, outcome);
    return outcome;
  }

  private update(patch: Partial<ChartState>): void {
    Object.assign(this.state, patch);
    if (!this.disposed) this.host.stateChanged({ ...this.state });
  }
}
