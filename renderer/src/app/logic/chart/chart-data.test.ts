process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import type { InvestmentItem, Transaction } from '../models';
import { buildChartData, type ChartBuildInput } from './chart-data';
import { rangeWindow } from './ranges';
import type { ChartQuoteRow } from './series';
import { item as coreItem, transaction } from '../testing/records';

const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem => coreItem({ id, symbol: `S${id}`, name: `Item ${id}`, ...over });
const daily = (n: number, price: (i: number) => number, volume: number | null = 10): ChartQuoteRow[] =>
  Array.from({ length: n }, (_, i) => ({ timestamp: new Date(Date.UTC(2024, 0, 1 + i)).toISOString(), price: price(i), volume }));
const buy: Transaction = transaction({ id: '1', item_id: '7', type: 'buy', date: '2024-01-02T00:00:00.000Z', quantity: 1, price: 101, amount: 101 });
const input = (over: Partial<ChartBuildInput>): ChartBuildInput => ({
  items: [],
  histories: [],
  transactions: [buy],
  holding: { quantity: 1, costBasis: 101 },
  window: rangeWindow('Max', 0),
  ...over,
});

describe('buildChartData', () => {
  it('draws one held item as prices with volume bars, markers and break-even', () => {
    const data = buildChartData(input({ items: [item('7', { color: '#00aa00' })], histories: [daily(5, (i) => 100 + i)] }));
    expect(data.percent).toBe(false);
    expect(data.quotes).toHaveLength(1);
    expect(data.quotes[0]).toMatchObject({ label: 'Item 7', itemId: '7', color: '#00aa00', fill: '#00aa0020', pointRadius: 3, stepped: false });
    expect(data.volume).toMatchObject({ label: 'Item 7 Volume', color: 'rgba(0, 170, 0, 0.7)' });
    expect(data.volume?.bars).toHaveLength(5);
    expect(data.volumeAxisMax).toBe(40);
    expect(data.markers?.trades.map((t) => [t.label, t.y])).toEqual([['B', 101]]);
    expect(data.breakEven?.price).toBe(101);
    expect(data.hasData).toBe(true);
  });

  // An item without quotes in the range: the buy has no price to sit at; the dividend stays near the
  // time axis, which spans a day around it, and no value axis is drawn for it to be read against.
  it('draws an item without quotes as its dividend alone, without a value axis', () => {
    const dividend: Transaction = { id: '2', item_id: '7', type: 'dividend', date: '2024-01-03T12:00:00.000Z', quantity: null, price: null, amount: 4 };
    const data = buildChartData(input({ items: [item('7')], histories: [[]], transactions: [buy, dividend] }));
    expect(data.markers?.trades).toEqual([]);
    expect(data.markers?.dividends.map((d) => [d.label, d.y])).toEqual([['$', 0.08]]);
    const at = Date.parse(dividend.date);
    expect(data.timeAxis).toEqual({ suggestedMin: at - 43_200_000, suggestedMax: at + 43_200_000 });
    expect([data.valueAxis, data.hasData]).toEqual([false, true]);
    expect(buildChartData(input({ items: [item('7')], histories: [daily(5, (i) => 100 + i)] })).valueAxis).toBe(true);
  });

  it('draws several items as percent lines without volume, markers or break-even', () => {
    const data = buildChartData(input({ items: [item('7'), item('8')], histories: [daily(120, () => 5), daily(3, (i) => 10 + i)] }));
    expect(data.percent).toBe(true);
    expect(data.quotes.map((q) => [q.color, q.pointRadius, q.points[0].y])).toEqual([
      ['#1976d2', 0, 0],
      ['#1976d2', 3, 0],
    ]);
    expect([data.volume, data.markers, data.breakEven]).toEqual([null, null, null]);
  });

  it('draws the cash item alone as a step line without volume, markers or break-even', () => {
    const data = buildChartData(input({ items: [item('1', { isSystem: true })], histories: [daily(101, () => 5)] }));
    expect(data.quotes[0]).toMatchObject({ stepped: true, pointRadius: 0 });
    expect([data.volume, data.markers, data.breakEven]).toEqual([null, null, null]);
  });

  it("draws the total of a cash-only portfolio through a window after its last change, and one time on a day's axis", () => {
    const total = item('2', { name: 'Total', isSystem: true });
    const history = [
      { timestamp: '2024-03-04T08:15:00.000Z', price: 20000, volume: null },
      { timestamp: '2024-09-02T07:15:00.000Z', price: 27021.22, volume: null },
    ];
    const now = Date.parse('2026-12-14T10:00:30.000Z');
    const year = buildChartData(input({ items: [total], histories: [history], window: rangeWindow('1Y', now), now }));
    expect(year.hasData).toBe(true);
    expect(year.quotes[0].points.map((p) => [p.time, p.y])).toEqual([
      ['2025-12-14T10:00:00.000Z', 27021.22],
      ['2026-12-14T10:00:30.000Z', 27021.22],
    ]);
    expect(year.timeAxis).toBeNull();
    // Without a time to hold it up to, one row is one time: the axis spans a day around it.
    const one = buildChartData(input({ items: [total], histories: [history.slice(0, 1)] }));
    const at = Date.parse(history[0].timestamp);
    expect(one.timeAxis).toEqual({ suggestedMin: at - 43_200_000, suggestedMax: at + 43_200_000 });
    // An item's quotes are prices at their times: drawn as the core gave them, nothing added.
    const quoted = buildChartData(input({ items: [item('7')], histories: [history], window: rangeWindow('1Y', now), now }));
    expect(quoted.quotes[0].points.map((p) => p.time)).toEqual(history.map((r) => r.timestamp));
  });

  it('has no data for an item with only zero prices and no volume, and for no selection', () => {
    const data = buildChartData(input({ items: [item('2', { isSystem: true })], histories: [daily(3, () => 0, null)] }));
    expect(data.quotes[0].points).toEqual([]);
    expect(data.volumeAxisMax).toBeUndefined();
    expect(data.hasData).toBe(false);
    expect(buildChartData(input({})).hasData).toBe(false);
  });
});
