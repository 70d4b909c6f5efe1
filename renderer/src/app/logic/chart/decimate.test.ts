process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';

import { itemFromCore } from '../common/conversions';
import { item as coreItem } from '../testing/records';
import { buildChartData } from './chart-data';
import { columnOf, decimateLine } from './decimate';
import { chartDatasets, fitToWindow, tooltipLines } from './options';
import { rangeWindow } from './ranges';
import type { ChartPoint, ChartQuoteRow } from './series';

const kDayMs = 86_400_000;
// A jagged daily series: a slow wave with a spike every 37th day and a dip every 53rd, so that a
// column's extremes are single days among its neighbours.
const jagged = (n: number): ChartPoint[] =>
  Array.from({ length: n }, (_, i) => {
    const y = 100 + 20 * Math.sin(i / 40) + (i % 37 === 0 ? 15 : 0) - (i % 53 === 0 ? 12 : 0) + (i % 7) * 0.1;
    return { x: Date.UTC(2006, 0, 1) + i * kDayMs, time: new Date(Date.UTC(2006, 0, 1) + i * kDayMs).toISOString(), y, price: y };
  });

// The lowest and highest y of every column of the window, worked out over all points.
function columnExtremes(points: readonly ChartPoint[], from: number, to: number, columns: number): Map<number, { low: number; high: number }> {
  const out = new Map<number, { low: number; high: number }>();
  for (const p of points) {
    if (p.x < from || p.x > to) continue;
    const c = columnOf(p.x, { from, perMs: columns / (to - from), columns });
    const e = out.get(c);
    out.set(c, e ? { low: Math.min(e.low, p.y), high: Math.max(e.high, p.y) } : { low: p.y, high: p.y });
  }
  return out;
}

describe('decimateLine', () => {
  const series = jagged(7305);
  const day = (i: number) => series[i].x;

  it.each([
    ['20 years across 1,000 columns', undefined, undefined, 1000],
    ['20 years across 333 columns', undefined, undefined, 333],
    ['a zoomed window of 3 years across 500 columns', day(2000) + kDayMs / 2, day(3100) - kDayMs / 3, 500],
    ['a window whose ends lie on quotes', day(10), day(7000), 777],
  ])('%s: keeps each column’s extremes, the window’s ends and the points beyond them', (_name, min, max, columns) => {
    const kept = decimateLine(series, min, max, columns);
    const from = min ?? series[0].x;
    const to = max ?? series[series.length - 1].x;
    const inside = series.filter((p) => p.x >= from && p.x <= to);
    // Real quotes in time order, no copies: each kept point is one of the given objects.
    const indices = kept.map((p) => series.indexOf(p));
    expect(indices.every((i, k) => i >= 0 && (k === 0 || i > indices[k - 1]))).toBe(true);
    expect(kept.length).toBeLessThanOrEqual(2 * columns + 4);
    expect(kept.length).toBeLessThan(inside.length);
    const first = series.indexOf(inside[0]);
    const last = series.indexOf(inside[inside.length - 1]);
    expect(kept).toContain(series[first]);
    expect(kept).toContain(series[last]);
    if (first > 0) expect(kept[0]).toBe(series[first - 1]);
    else expect(kept[0]).toBe(series[0]);
    if (last < series.length - 1) expect(kept.at(-1)).toBe(series[last + 1]);
    else expect(kept.at(-1)).toBe(series.at(-1));
    const keptInside = kept.filter((p) => p.x >= from && p.x <= to);
    const want = columnExtremes(series, from, to, columns);
    const got = columnExtremes(keptInside, from, to, columns);
    expect(got).toEqual(want);
  });

  it('hands back a line that fits as it is, or the window’s part of it with a point beyond each edge', () => {
    const short = jagged(300);
    expect(decimateLine(short, undefined, undefined, 1000)).toBe(short);
    expect(decimateLine(short, short[100].x, short[199].x, 1000)).toEqual(short.slice(99, 201));
    expect(decimateLine([], undefined, undefined, 10)).toEqual([]);
    const sameTime = short.map((p) => ({ ...p, x: 0 }));
    expect(decimateLine(sameTime, undefined, undefined, 10)).toBe(sameTime);
  });
});

describe('fitToWindow on quote lines', () => {
  // 400 days of one item with a buy on a day the drawn line leaves out.
  const rows: ChartQuoteRow[] = jagged(400).map((p, i) => ({ timestamp: p.time, price: p.y, volume: 1000 + i }));
  const buyDay = 38; // beside the spike of day 37: not a column extreme across 40 columns
  const data = buildChartData({
    items: [itemFromCore(coreItem({ id: '7', symbol: 'ACME', name: 'Acme' }))],
    histories: [rows],
    transactions: [{ id: '1', item_id: '7', type: 'buy', date: rows[buyDay].timestamp, quantity: 2, price: 90, amount: 180 }],
    holding: null,
    window: rangeWindow('Max', 0),
    locale: 'en-US',
  });
  const full = data.quotes[0].points;

  it('draws a line of few points per column, recomputed for a zoomed window, and keeps every point for the legend', () => {
    const datasets = chartDatasets(data);
    const line = datasets[0];
    fitToWindow(datasets, undefined, undefined, 40);
    expect(line.data.length).toBeLessThanOrEqual(2 * 40 + 4);
    expect(line['allPoints']).toBe(full);
    const zoomed = [full[100].x, full[139].x] as const;
    fitToWindow(datasets, ...zoomed, 40);
    // 40 quotes in 40 columns: every one of them, and one beyond each edge.
    expect(line.data).toEqual(full.slice(99, 141));
    fitToWindow(datasets, undefined, undefined, 40);
    expect(line.data.length).toBeLessThanOrEqual(2 * 40 + 4);
  });

  it('names the real quote at a drawn point and keeps the markers on the quotes of their dates', () => {
    const datasets = chartDatasets(data);
    fitToWindow(datasets, undefined, undefined, 40);
    const line = datasets[0];
    const drawn = line.data as ChartPoint[];
    expect(drawn).not.toContain(full[buyDay]);
    for (const p of [drawn[0], drawn[17], drawn.at(-1)!]) {
      const quote = rows.find((r) => r.timestamp === p.time)!;
      expect([p.price, p.volume]).toEqual([quote.price, quote.volume]);
      const text = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 4 }).format(quote.price);
      expect(tooltipLines(line, p, false, 'en-US')).toEqual([`Acme: ${text}`, `Volume: ${quote.volume!.toLocaleString('en-US')}`]);
    }
    const trades = datasets.find((ds) => ds.txMarker)!;
    expect(trades.data).toHaveLength(1);
    expect(trades.data[0]).toMatchObject({ x: full[buyDay].x, y: rows[buyDay].price });
  });
});
