process.env.TZ = 'Europe/Zurich';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Backend } from '../../core/backend';
import { StubTransport } from '../../core/stub-transport';
import { ChartDataLoader, type ChartClock, type ChartHost, type ChartState, type LoadOutcome } from './data-loader';
import { ChartRangeStore } from './range-store';
import type { InvestmentItem } from '../models';
import { item as coreItem, transaction } from '../testing/records';

const item = (id: string, name = `Item ${id}`): InvestmentItem => coreItem({ id, symbol: `S${id}`, name });
const rows = (...prices: number[]) =>
  prices.map((price, i) => ({ id: String(i + 1), item_id: '7', timestamp: new Date(Date.UTC(2024, 0, 1 + i)).toISOString(), price, volume: null }));

interface FakeHost extends ChartHost {
  items: InvestmentItem[];
  holdings: Map<string, { quantity: number; costBasis: number }>;
  silentResets: number;
}

interface Deferred {
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A loader on the stub transport with a fake clock. History answers are immediate (`history`) or,
// with `hold`, kept pending in `pending` until the test settles them.
function harness(options: { storedRange?: string; history?: (args: Record<string, unknown>) => unknown; hold?: boolean } = {}) {
  const pending: Deferred[] = [];
  const transport = new StubTransport()
    .reply('get_settings', { portfolioChartDefaultRange: options.storedRange ?? 'Max' })
    .reply('save_settings', (args: Record<string, unknown>) => args['settings'])
    .reply('list_transactions', [])
    .reply('get_quote_history', (args: Record<string, unknown>) =>
      options.hold ? new Promise((resolve, reject) => pending.push({ args, resolve, reject })) : (options.history?.(args) ?? rows(100, 101, 102)),
    );
  const backend = new Backend(transport);
  const states: ChartState[] = [];
  const began: number[] = [];
  const ended: [number, LoadOutcome][] = [];
  const errors: unknown[] = [];
  const host: FakeHost = {
    items: [],
    holdings: new Map(),
    silentResets: 0,
    selectedItems: () => host.items,
    transactionsOf: (id: string) => backend.listTransactions(id),
    holdingOf: (id: string) => host.holdings.get(id) ?? null,
    locale: () => 'en-US',
    stateChanged: (s: Readonly<ChartState>) => void states.push({ ...s }),
    resetZoomSilently: () => void (host.silentResets += 1),
    nextFrame: () => new Promise<void>((resolve) => setTimeout(resolve, 16)),
    loadBegan: (v: number) => void began.push(v),
    loadEnded: (v: number, outcome: LoadOutcome) => void ended.push([v, outcome]),
  };
  const clock: ChartClock = {
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const log = { warn: vi.fn(), error: (...args: unknown[]) => void errors.push(args) };
  const loader = new ChartDataLoader(backend, new ChartRangeStore(backend, log), host, clock, log);
  const historyCalls = () => transport.callsOf('get_quote_history');
  const last = () => loader.snapshot();
  // Every load that began has ended exactly once.
  const balanced = () => {
    expect(loader.loadDepth).toBe(0);
    expect(ended.map(([v]) => v).sort()).toEqual([...began].sort());
  };
  return { loader, host, transport, pending, states, ended, errors, log, historyCalls, last, balanced };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2024-06-01T12:00:00.000Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(50);

describe('ChartDataLoader: history cache', () => {
  it('serves a range choice from the cache for 60 s and asks again after', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('Max');
    expect(h.historyCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(59_000);
    await h.loader.setRange('Max');
    expect(h.historyCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    await h.loader.setRange('Max');
    expect(h.historyCalls()).toHaveLength(2);
    expect(h.historyCalls()[0]).toEqual({ itemId: '7', from: '1970-01-01T00:00:00.000Z', to: '9999-12-31T23:59:59.999Z' });
    h.balanced();
  });

  it("asks for a system item's and a comparison's whole history under every range, as the value at the window's start comes from before it", async () => {
    const h = harness();
    h.host.items = [{ ...item('2', 'Total'), isSystem: true }];
    await h.loader.setRange('1Y');
    h.host.items = [item('7')];
    await h.loader.setRange('1W');
    h.host.items = [item('7'), item('8')];
    await h.loader.setRange('1Y');
    expect(h.historyCalls().map((c) => [c['itemId'], c['from']])).toEqual([
      ['2', '1970-01-01T00:00:00.000Z'],
      ['7', '2024-05-25T12:00:00.000Z'],
      ['7', '1970-01-01T00:00:00.000Z'],
      ['8', '1970-01-01T00:00:00.000Z'],
    ]);
  });

  it('keys by the minute: two choices within a minute share one read, a new minute reads again', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('1W');
    await vi.advanceTimersByTimeAsync(30_000);
    await h.loader.setRange('1w');
    expect(h.historyCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    await h.loader.setRange('1W');
    expect(h.historyCalls().map((c) => c['from'])).toEqual(['2024-05-25T12:00:00.000Z', '2024-05-25T12:01:00.000Z']);
  });

  it('empties the cache on a quote refresh and on an item update', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('Max');
    await h.loader.quotesChanged(new Date(), ['7', '2']);
    expect(h.historyCalls()).toHaveLength(2);
    await h.loader.forceRefreshAfterItemUpdate();
    expect(h.historyCalls()).toHaveLength(3);
    h.balanced();
  });
});

describe('ChartDataLoader: ordered loads', () => {
  it('draws only the latest of overlapping loads and ends the older one as superseded', async () => {
    const h = harness({ hold: true });
    h.host.items = [item('7')];
    const first = h.loader.setRange('1Y');
    await settle();
    const second = h.loader.setRange('1M');
    await settle();
    expect(h.pending).toHaveLength(2);
    h.pending[1].resolve(rows(5, 6));
    await second;
    h.pending[0].resolve(rows(1, 2, 3, 4));
    await first;
    expect(h.last().data.quotes[0].points.map((p) => p.price)).toEqual([5, 6]);
    expect(h.last().activeRange).toBe('1M');
    expect(h.ended).toEqual([
      [2, 'finished'],
      [1, 'superseded'],
    ]);
    h.balanced();
  });

  it('on a selection change takes the stored range, resets the zoom and draws only the last selection', async () => {
    const h = harness({ storedRange: '1w', history: (args) => (args['itemId'] === '8' ? rows(80, 81) : rows(70)) });
    h.loader.zoomCompleted(1_000, 2_000);
    h.host.items = [item('7')];
    const a = h.loader.selectionChanged();
    h.host.items = [item('8')];
    const b = h.loader.selectionChanged();
    await vi.advanceTimersByTimeAsync(100);
    await Promise.all([a, b]);
    const state = h.last();
    expect(state).toMatchObject({ activeRange: '1W', isZoomed: false, zoomedRange: null, hasData: true, error: null });
    expect(state.data.quotes.map((q) => q.itemId)).toEqual(['8']);
    expect(h.states.flatMap((s) => s.data.quotes.map((q) => q.itemId))).not.toContain('7');
    expect(h.host.silentResets).toBeGreaterThan(0);
    h.balanced();
  });

  it('does nothing for the same selection, but a renamed item counts as a change', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await Promise.all([h.loader.selectionChanged(), vi.advanceTimersByTimeAsync(100)]);
    const version = h.loader.dataLoadVersion;
    await h.loader.selectionChanged();
    expect(h.loader.dataLoadVersion).toBe(version);
    h.host.items = [item('7', 'Renamed')];
    await Promise.all([h.loader.selectionChanged(), vi.advanceTimersByTimeAsync(100)]);
    expect(h.loader.dataLoadVersion).toBe(version + 1);
    expect(h.last().data.quotes[0].label).toBe('Renamed');
    h.balanced();
  });

  // A single item's markers come from its transactions, read when the chart is built, and its
  // break-even line from the holding the portfolio holds at that moment (a write re-reads both).
  it('takes the transactions and the current holding of one item for its markers and break-even line', async () => {
    const h = harness();
    h.transport.reply('list_transactions', [transaction({ date: '2024-01-02T12:00:00.000Z', quantity: 2, price: 100 })]);
    h.host.holdings.set('7', { quantity: 2, costBasis: 202 });
    h.host.items = [item('7')];
    await h.loader.setRange('Max');
    expect(h.last().data.breakEven?.price).toBe(101);
    expect(h.last().data.markers).not.toBeNull();
    expect(h.transport.callsOf('list_transactions')).toEqual([{ itemId: '7' }]);
    h.host.holdings.set('7', { quantity: 4, costBasis: 404 + 4 });
    await h.loader.build('rebuild');
    expect(h.last().data.breakEven?.price).toBe(102);
  });

  it('empties the chart for an empty selection', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('Max');
    h.host.items = [];
    await h.loader.build('load');
    expect(h.last()).toMatchObject({ hasData: false, isZoomed: false });
    expect(h.last().data.quotes).toEqual([]);
  });
});

describe('ChartDataLoader: failures', () => {
  it.each([
    ['a rejected history read', 'get_quote_history' as const],
    ['a rejected transaction read', 'list_transactions' as const],
  ])('%s clears the previous datasets, shows the error and ends the load; the next choice retries', async (_name, cmd) => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('1Y');
    expect(h.last().hasData).toBe(true);
    h.host.items = [item('8')];
    h.transport.reply(cmd, () => {
      throw 'database is locked';
    });
    await h.loader.build('rebuild');
    expect(h.last()).toMatchObject({ hasData: false, isLoading: false, overlayVisible: false, error: 'Could not load price history: database is locked' });
    expect(h.last().data.quotes).toEqual([]);
    expect(h.errors).toEqual([['Could not load price history: database is locked']]);
    expect(h.ended.at(-1)?.[1]).toBe('failed');
    h.transport.reply(cmd, cmd === 'get_quote_history' ? rows(3, 4) : []);
    await h.loader.setRange('1M');
    expect(h.last()).toMatchObject({ hasData: true, error: null });
    expect(h.last().data.quotes[0].itemId).toBe('8');
    h.balanced();
  });

  it('ends a failed load that was superseded without touching the newer one', async () => {
    const h = harness({ hold: true });
    h.host.items = [item('7')];
    const first = h.loader.setRange('1Y');
    await settle();
    const second = h.loader.setRange('5Y');
    await settle();
    h.pending[0].reject(new Error('gone'));
    await first;
    h.pending[1].resolve(rows(9, 10));
    await second;
    expect(h.last()).toMatchObject({ hasData: true, error: null });
    expect(h.errors).toEqual([]);
    expect(h.ended).toEqual([
      [1, 'superseded'],
      [2, 'finished'],
    ]);
  });
});

describe('ChartDataLoader: loading overlay', () => {
  it('appears after 300 ms of loading and leaves when the load fails', async () => {
    const h = harness({ hold: true });
    h.host.items = [item('7')];
    const load = h.loader.setRange('1Y');
    await vi.advanceTimersByTimeAsync(299);
    expect(h.last()).toMatchObject({ isLoading: true, overlayVisible: false });
    await vi.advanceTimersByTimeAsync(1);
    expect(h.last().overlayVisible).toBe(true);
    h.pending[0].reject('timed out');
    await load;
    expect(h.last()).toMatchObject({ isLoading: false, overlayVisible: false });
    h.balanced();
  });

  it('does not flicker for a quick load, and a rebuild over drawn data shows none', async () => {
    const h = harness({ hold: true });
    h.host.items = [item('7')];
    const load = h.loader.setRange('1Y');
    await vi.advanceTimersByTimeAsync(100);
    h.pending[0].resolve(rows(1, 2));
    await load;
    await vi.advanceTimersByTimeAsync(500);
    expect(h.states.some((s) => s.overlayVisible)).toBe(false);
    const rebuild = h.loader.forceRefreshAfterItemUpdate();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.last()).toMatchObject({ isLoading: true, overlayVisible: false });
    h.pending[1].resolve(rows(1, 2));
    await rebuild;
    h.balanced();
  });
});

describe('ChartDataLoader: slow loads', () => {
  // The warning goes through the page's log to the core: written in the task that draws, it would
  // hold up the frame that shows the chart.
  it.each([
    { what: 'a load of 250 ms or more is reported after the frame that shows it', holdMs: 300, warned: ['[price-chart] slow chart load: 300 ms'] },
    { what: 'a quicker load is not reported', holdMs: 249, warned: [] },
  ])('$what', async ({ holdMs, warned }) => {
    const h = harness({ hold: true });
    h.host.items = [item('7')];
    const load = h.loader.setRange('1Y');
    await vi.advanceTimersByTimeAsync(holdMs);
    h.pending[0].resolve(rows(1, 2));
    await load;
    expect(h.last().hasData).toBe(true);
    expect(h.log.warn).not.toHaveBeenCalled();
    await settle();
    expect(h.log.warn.mock.calls).toEqual(warned.map((line) => [line]));
    h.balanced();
  });
});

describe('ChartDataLoader: quote refreshes', () => {
  it('skips the refresh mark of a portfolio load once, then rebuilds on the next', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await Promise.all([h.loader.selectionChanged(), vi.advanceTimersByTimeAsync(100)]);
    expect(h.historyCalls()).toHaveLength(1);
    await h.loader.quotesChanged(new Date(), []);
    await h.loader.quotesChanged(new Date(), []);
    expect(h.historyCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    await h.loader.quotesChanged(new Date(), []);
    expect(h.historyCalls()).toHaveLength(2);
    h.balanced();
  });

  it('a refresh rebuild that follows a selection change still opens on the stored range', async () => {
    const h = harness({ storedRange: '1W' });
    h.host.items = [item('7')];
    const fetched = new Date();
    const change = h.loader.selectionChanged();
    const rebuild = h.loader.quotesChanged(fetched, ['7', '2']);
    await vi.advanceTimersByTimeAsync(100);
    await Promise.all([change, rebuild]);
    expect(h.last()).toMatchObject({ activeRange: '1W', hasData: true });
    expect(h.historyCalls().map((c) => c['from'])).toEqual(['2024-05-25T12:00:00.000Z']);
    expect(h.ended.map(([, outcome]) => outcome)).toEqual(['superseded', 'finished']);
    h.balanced();
  });

  it('rebuilds keeping the zoom; a range choice while zoomed leaves the zoom', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('Max');
    expect(h.loader.zoomCompleted(5, 3)).toBe(false);
    expect(h.last()).toMatchObject({ isZoomed: false, activeRange: 'Max' });
    expect(h.loader.zoomCompleted(1_000, 2_000)).toBe(true);
    await h.loader.quotesChanged(new Date(), ['7', '2']);
    expect(h.last()).toMatchObject({ isZoomed: true, activeRange: 'Custom', zoomedRange: { min: 1_000, max: 2_000 } });
    await h.loader.setRange('Custom');
    expect(h.last().activeRange).toBe('Custom');
    await h.loader.setRange('1D');
    expect(h.last()).toMatchObject({ isZoomed: false, zoomedRange: null, activeRange: '1D' });
    h.balanced();
  });

  it('rebuilds after a zoom reset with the whole history', async () => {
    const h = harness();
    h.host.items = [item('7')];
    await h.loader.setRange('1M');
    h.loader.zoomCompleted(1_000, 2_000);
    h.loader.resetZoom();
    expect(h.last()).toMatchObject({ isZoomed: false, activeRange: 'Max' });
    await h.loader.quotesChanged(new Date(), ['7']);
    expect(h.historyCalls().at(-1)?.['from']).toBe('1970-01-01T00:00:00.000Z');
  });
});
