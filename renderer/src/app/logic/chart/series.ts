// Quote series of the price chart: prices for one item, percent changes from a common start for
// several. Points carry `x` in epoch milliseconds and their time text beside it.
import type { InvestmentItem } from '../models';

// One row of an item's quote history as the chart keeps it.
export interface ChartQuoteRow {
  timestamp: string;
  price: number;
  volume: number | null;
}

export interface ChartPoint {
  x: number;
  time: string;
  // The plotted value: the price for one item, the percent change for several.
  y: number;
  price: number;
  // Only on price series: the row's volume, null when it has none.
  volume?: number | null;
}

const toNumber = (value: unknown): number => (typeof value === 'number' ? value : Number.NaN);

// A history row of the core as the chart keeps it; a row without a text time or a numeric price
// keeps NaN and is left out of every series.
export function chartRowFromCore(row: Record<string, unknown>): ChartQuoteRow {
  const volume = row['volume'];
  return {
    timestamp: typeof row['timestamp'] === 'string' ? row['timestamp'] : '',
    price: toNumber(row['price']),
    volume: typeof volume === 'number' && Number.isFinite(volume) ? volume : null,
  };
}

interface Usable {
  row: ChartQuoteRow;
  x: number;
}

// Rows with a finite, non-zero price and a readable time, ascending by time text (stable). Histories
// arrive in order, so the sort runs only when they are not.
function usableRows(rows: readonly ChartQuoteRow[]): Usable[] {
  const out: Usable[] = [];
  let ordered = true;
  for (const row of rows) {
    const x = Date.parse(row.timestamp);
    if (!Number.isFinite(row.price) || row.price === 0 || !Number.isFinite(x)) continue;
    if (ordered && out.length > 0 && out[out.length - 1].row.timestamp > row.timestamp) ordered = false;
    out.push({ row, x });
  }
  if (!ordered) out.sort((a, b) => (a.row.timestamp < b.row.timestamp ? -1 : a.row.timestamp > b.row.timestamp ? 1 : 0));
  return out;
}

// The first index whose x passes `test`, for points ascending by x and a test that, once true,
// stays true.
export function firstIndexWhere(points: readonly { x: number }[], test: (x: number) => boolean): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (test(points[mid].x)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// How many of the points (ascending by x) lie in [min, max]; an undefined end is open.
export function countInWindow(points: readonly { x: number }[], min: number | undefined, max: number | undefined): number {
  const first = min === undefined ? 0 : firstIndexWhere(points, (x) => x >= min);
  const end = max === undefined ? points.length : firstIndexWhere(points, (x) => x > max);
  return Math.max(0, end - first);
}

// One item: each usable row as its time and price.
export function buildPriceSeries(rows: readonly ChartQuoteRow[]): ChartPoint[] {
  return usableRows(rows).map(({ row, x }) => ({ x, time: row.timestamp, y: row.price, price: row.price, volume: row.volume }));
}

// The price of an item at `s` (epoch ms) from its usable rows: the row exactly at s; else the
// straight line in time between the last row before and the first after; else the last row before.
// Null without any of these or when the reference is 0.
function referenceAt(usable: readonly Usable[], s: number): number | null {
  const exact = usable.find((u) => u.x === s);
  let reference: number | null = null;
  if (exact) {
    reference = exact.row.price;
  } else {
    const before = usable.filter((u) => u.x < s).at(-1);
    const after = usable.find((u) => u.x > s);
    if (before && after) {
      const share = (s - before.x) / (after.x - before.x);
      reference = before.row.price + (after.row.price - before.row.price) * share;
    } else if (before) {
      reference = before.row.price;
    }
  }
  return reference === null || reference === 0 || !Number.isFinite(reference) ? null : reference;
}

// The common start of several histories: the latest of their first usable times; null when no
// history has a usable row.
function startOf(usable: readonly (readonly Usable[])[]): number | null {
  let start: number | null = null;
  for (const rows of usable) {
    const first = rows[0];
    if (first && (start === null || first.x > start)) start = first.x;
  }
  return start;
}

// Several items: per history, the percent change of each row at or after the common start from the
// item's reference price there, led by a 0 % point at the start unless a row lies exactly on it.
// A history without a reference gets no points.
export function buildComparisonSeries(histories: readonly (readonly ChartQuoteRow[])[]): ChartPoint[][] {
  const usable = histories.map(usableRows);
  const s = startOf(usable);
  return usable.map((rows) => {
    if (s === null) return [];
    const reference = referenceAt(rows, s);
    if (reference === null) return [];
    const from = rows.filter((u) => u.x >= s);
    const points: ChartPoint[] = from.map(({ row, x }) => ({
      x,
      time: row.timestamp,
      y: x === s ? 0 : ((row.price - reference) / reference) * 100,
      price: row.price,
    }));
    if (!from.some((u) => u.x === s)) points.unshift({ x: s, time: new Date(s).toISOString(), y: 0, price: reference });
    // Text order is time order for the core's UTC texts; rows with other offsets need the sort.
    const ordered = points.every((p, i) => i === 0 || points[i - 1].x <= p.x);
    return ordered ? points : points.sort((a, b) => a.x - b.x);
  });
}

// The selection as one text that changes when an item is renamed, recoloured or re-flagged.
export function selectionSignature(items: readonly InvestmentItem[]): string {
  return items.map((i) => `${i.id}|${i.symbol}|${i.name}|${i.color ?? ''}|${i.isSystem ? 1 : 0}`).join('||');
}
