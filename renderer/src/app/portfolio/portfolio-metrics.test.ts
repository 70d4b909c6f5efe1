import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Backend } from '../core/backend';
import { PortfolioStore } from '../core/portfolio.service';
import { StubTransport } from '../core/stub-transport';
import type { InvestmentItem } from '../logic/models';
import { PortfolioMetrics } from './portfolio-metrics';
import { item as coreItem, metricsRow as coreMetricsRow } from '../logic/testing/records';

const item = (id: string, extra: Partial<InvestmentItem> = {}): InvestmentItem =>
  coreItem({ id, symbol: 'S' + id, name: 'N' + id, category: 'stock', serverId: 'srv', ...extra });
const cash = item('1', { isSystem: true });
const total = item('2', { isSystem: true });
// Items 10..(10+n-1) and the two system items.
const portfolio = (n: number) => [...Array.from({ length: n }, (_, i) => item(String(10 + i))), cash, total];

const metricsRow = (id: string, latest = '2024-03-05T10:00:00.000Z') =>
  coreMetricsRow({
    item_id: id,
    quote_count: 3,
    latest_timestamp: latest,
    latest_price: 110,
    previous_timestamp: '2024-03-04T10:00:00.000Z',
    previous_price: 100,
    timeframe_timestamp: '2023-03-05T10:00:00.000Z',
    timeframe_price: 55,
  });

function setup(items: InvestmentItem[]) {
  const stub = new StubTransport();
  const answer = (ids: string[]) => ids.map((id) => metricsRow(id));
  stub.reply('get_quote_metrics_grouped', () => answer(items.map((i) => i.id)));
  stub.reply('get_quote_metrics_grouped_for_items', (a: Record<string, unknown>) => answer(a['itemIds'] as string[]));
  const errors = { report: vi.fn() };
  const store = new PortfolioStore(new Backend(stub), errors, {
    refreshPricesFromHistory: async () => undefined,
    rereadAfterChange: async () => undefined,
    mark: () => undefined,
  });
  store.items.set(items);
  const metrics = new PortfolioMetrics(
    store,
    () => store.items(),
    () => 'en-US',
    { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
  );
  const queries = () => stub.calls.filter((c) => c.cmd.startsWith('get_quote_metrics'));
  return { stub, store, errors, metrics, queries };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('PortfolioMetrics', () => {
  it('asks for the listed items up to 24 of them and for every item beyond', async () => {
    const { metrics, queries } = setup(portfolio(30));
    const ids = (n: number) => Array.from({ length: n }, (_, i) => String(10 + i));

    await metrics.requestPreviousPctRefreshForItemIds([...ids(24), '2'], true);
    expect(queries().at(-1)).toEqual({ cmd: 'get_quote_metrics_grouped_for_items', args: { timeframe: '1y', itemIds: [...ids(24), '2'] } });
    expect(metrics.previousPct().get('33')).toBeCloseTo(10, 9);
    expect(metrics.previousPctTimespan().get('33')).toBe('1 day');
    expect(metrics.gainLossPct().get('2')).toBeCloseTo(100, 9);
    expect(metrics.gainLossPctTimespan().get('2')).toBe('1 year');
    expect(metrics.quoteCount().get('10')).toBe(3);
    expect(metrics.latestMs().get('10')).toBe(Date.parse('2024-03-05T10:00:00.000Z'));
    expect(metrics.previousPct().has('34')).toBe(false);

    await metrics.requestPreviousPctRefreshForItemIds([...ids(25), '2'], true);
    expect(queries().at(-1)).toEqual({ cmd: 'get_quote_metrics_grouped', args: { timeframe: '1y' } });
    expect(metrics.previousPct().has('39')).toBe(true);
    expect(metrics.previousPct().has('1')).toBe(false);
  });

  // After a buy the cash balance is newer than the cash row's metrics: a partial query must bring
  // the cash item's latest time along, or the row waits with a spinner for the next full query (the
  // full query queued with it is skipped as long as the items and the timeframe are unchanged).
  it('takes the cash item along in a partial query after a write', async () => {
    const { stub, metrics, queries } = setup(portfolio(3));
    await metrics.requestPreviousPctRefresh();
    expect(metrics.latestMs().get('1')).toBe(Date.parse('2024-03-05T10:00:00.000Z'));
    stub.reply('get_quote_metrics_grouped_for_items', (a: Record<string, unknown>) =>
      (a['itemIds'] as string[]).map((id) => metricsRow(id, '2024-03-06T09:00:00.000Z')),
    );
    metrics.onInputsChanged(new Date('2024-03-06T09:00:01.000Z'), ['10', '1', '2']);
    await metrics.whenIdle();
    expect(queries().at(-1)).toEqual({ cmd: 'get_quote_metrics_grouped_for_items', args: { timeframe: '1y', itemIds: ['10', '1', '2'] } });
    expect(metrics.latestMs().get('1')).toBe(Date.parse('2024-03-06T09:00:00.000Z'));
    expect(metrics.previousPct().has('1')).toBe(false);
  });

  it('falls back to every item when all non-system items or none are listed', async () => {
    const { metrics, queries } = setup(portfolio(3));
    await metrics.requestPreviousPctRefreshForItemIds(['10', '11', '12'], true);
    await metrics.requestPreviousPctRefreshForItemIds(['1', '2'], true);
    await metrics.requestPreviousPctRefreshForItemIds([], true);
    expect(queries().map((q) => q.cmd)).toEqual(['get_quote_metrics_grouped', 'get_quote_metrics_grouped', 'get_quote_metrics_grouped']);
  });

  it('folds progress into one forced query per 40 ms', async () => {
    const { metrics, queries } = setup(portfolio(30));
    metrics.scheduleProgressPreviousPctRefresh('10');
    vi.advanceTimersByTime(20);
    metrics.scheduleProgressPreviousPctRefresh('11');
    expect(queries()).toHaveLength(0);
    vi.advanceTimersByTime(20);
    await metrics.whenIdle();
    expect(queries().map((q) => q.args)).toEqual([{ timeframe: '1y', itemIds: ['10', '11', '2'] }]);

    metrics.scheduleProgressPreviousPctRefresh('10');
    metrics.scheduleProgressPreviousPctRefresh('11');
    await vi.advanceTimersByTimeAsync(40);
    await metrics.whenIdle();
    // the same items again: forced, so asked again
    expect(queries()).toHaveLength(2);
  });

  it('skips a request identical to the last applied one unless forced', async () => {
    const { metrics, queries } = setup(portfolio(3));
    await metrics.requestPreviousPctRefresh();
    await metrics.requestPreviousPctRefresh();
    expect(queries()).toHaveLength(1);
    await metrics.requestPreviousPctRefresh(true);
    expect(queries()).toHaveLength(2);
    await metrics.setTimeframe('1m');
    expect(queries().at(-1)?.args).toEqual({ timeframe: '1m' });
  });

  it('collapses requests that arrive during a query into the latest', async () => {
    const { metrics, queries, stub } = setup(portfolio(30));
    let release!: () => void;
    stub.reply('get_quote_metrics_grouped', () => new Promise((r) => (release = () => r([metricsRow('10')]))));
    const first = metrics.requestPreviousPctRefresh(true);
    void metrics.requestPreviousPctRefreshForItemIds(['10'], true);
    void metrics.requestPreviousPctRefreshForItemIds(['11'], true);
    release();
    await first;
    expect(queries().map((q) => q.args)).toEqual([{ timeframe: '1y' }, { timeframe: '1y', itemIds: ['11'] }]);
  });

  it('drops the answer of an older portfolio', async () => {
    const { metrics, stub, queries } = setup(portfolio(3));
    let release!: () => void;
    stub.reply('get_quote_metrics_grouped', () => new Promise((r) => (release = () => r([metricsRow('10')]))));
    const done = metrics.requestPreviousPctRefresh();
    metrics.reset();
    release();
    await done;
    expect(metrics.metrics().size).toBe(0);
    expect(metrics.latestMs().size).toBe(0);
    // the dropped answer did not count as applied
    stub.reply('get_quote_metrics_grouped', [metricsRow('10')]);
    await metrics.requestPreviousPctRefresh();
    expect(queries()).toHaveLength(2);
    expect(metrics.previousPct().get('10')).toBeCloseTo(10, 9);
  });

  it('reports a failed query, keeps the values and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { metrics, stub, errors } = setup(portfolio(3));
    await metrics.requestPreviousPctRefresh();
    stub.reply('get_quote_metrics_grouped', () => {
      throw new Error('database is locked');
    });
    await metrics.setTimeframe('1m');
    expect(errors.report).toHaveBeenCalledWith('portfolio gain/loss data', expect.objectContaining({ message: 'database is locked' }));
    expect(warn).toHaveBeenCalledWith('[portfolio] previous % refresh failed', expect.anything());
    expect(metrics.previousPct().get('10')).toBeCloseTo(10, 9);
  });

  it('whenApplied waits for the first applied query, or for a run that failed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const fails of [false, true]) {
      const { metrics, stub } = setup(portfolio(3));
      if (fails) {
        stub.reply('get_quote_metrics_grouped', () => {
          throw new Error('database is locked');
        });
      }
      let released = false;
      void metrics.whenApplied().then(() => (released = true));
      await Promise.resolve();
      expect(released).toBe(false);
      await metrics.requestPreviousPctRefresh();
      await Promise.resolve();
      expect(released).toBe(true);
      expect(metrics.quoteCount().get('10')).toBe(fails ? undefined : 3);
      expect(metrics.applied()).toBe(fails ? 0 : 1);
    }
  });

  it('refreshes once prices have loaded and again, forced, for the fetched items', async () => {
    const { metrics, queries } = setup(portfolio(30));
    metrics.onInputsChanged(null, []);
    expect(queries()).toHaveLength(0);
    const at = new Date('2024-03-05T10:00:00Z');
    metrics.onInputsChanged(at, ['10', '2']);
    await metrics.whenIdle();
    expect(queries().map((q) => q.args)).toEqual([{ timeframe: '1y' }, { timeframe: '1y', itemIds: ['10', '2'] }]);
    // the same fetch time again: no forced query, and the full one only while another was applied
    metrics.onInputsChanged(at, ['10', '2']);
    await metrics.whenIdle();
    metrics.onInputsChanged(at, ['10', '2']);
    await metrics.whenIdle();
    expect(queries().map((q) => q.cmd)).toEqual(['get_quote_metrics_grouped', 'get_quote_metrics_grouped_for_items', 'get_quote_metrics_grouped']);
  });
});
