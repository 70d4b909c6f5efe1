// Quote series of the price chart: prices for one item, percent changes from each item's price at
// the window's start for several. Points carry `x` in epoch milliseconds and their time text beside it.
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

// A usable row as a point of its item's price series: `y` is the price.
type Usable = ChartPoint;

const prepared = new WeakMap<readonly ChartQuoteRow[], readonly Usable[]>();

// Rows with a finite, non-zero price and a readable time, ascending by time text (stable), as price
// points. Histories arrive in order, so the sort runs only when they are not. Worked out once per
// history array: the loader's cache hands the same array, never changed, to every load within its
// minute; the points are shared and never changed either.
function usableRows(rows: readonly ChartQuoteRow[]): readonly Usable[] {
  let usable = prepared.get(rows);
  if (!usable) {
    usable = readUsableRows(rows);
    prepared.set(rows, usable);
  }
  return usable;
}

// Reads a history's times as it arrives, so that a load waiting for several histories does this work
// while the others are still on their way. `rows` must not be changed afterwards.
export function prepareHistory(rows: readonly ChartQuoteRow[]): void {
  usableRows(rows);
}

const parsedTimes = new WeakMap<readonly ChartQuoteRow[], Float64Array>();

// A history answer of the core (anything but an array reads as no rows) as the chart keeps it, each
// row as chartRowFromCore reads it, its times read in the same pass and its points prepared
// (prepareHistory). The rows must not be changed afterwards.
export function historyFromCore(answer: unknown): ChartQuoteRow[] {
  const source: readonly unknown[] = Array.isArray(answer) ? answer : [];
  const rows: ChartQuoteRow[] = [];
  const times = new Float64Array(source.length);
  for (let i = 0; i < source.length; i++) {
    const row = chartRowFromCore((source[i] ?? {}) as Record<string, unknown>);
    rows.push(row);
    times[i] = Date.parse(row.timestamp);
  }
  parsedTimes.set(rows, times);
  prepareHistory(rows);
  return rows;
}

// Each row's time text read as epoch milliseconds (NaN when unreadable), once per history array:
// the price series and the volume bars of one history share the reading. `rows` must not be
// changed afterwards.
export function rowTimes(rows: readonly ChartQuoteRow[]): Float64Array {
  let times = parsedTimes.get(rows);
  if (!times) {
    times = new Float64Array(rows.length);
    for (let i = 0; i < rows.length; i++) times[i] = Date.parse(rows[i].timestamp);
    parsedTimes.set(rows, times);
  }
  return times;
}

function readUsableRows(rows: readonly ChartQuoteRow[]): Usable[] {
  const out: Usable[] = [];
  const times = rowTimes(rows);
  let ordered = true;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (!Number.isFinite(row.price) || row.price === 0) continue;
    const x = times[i];
    if (!Number.isFinite(x)) continue;
    if (ordered && out.length > 0 && out[out.length - 1].time > row.timestamp) ordered = false;
    out.push({ x, time: row.timestamp, y: row.price, price: row.price, volume: row.volume });
  }
  if (!ordered) out.sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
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

// One item: each usable row as its time and price. The points are shared by every series built
// from the same history array and must not be changed.
export function buildPriceSeries(rows: readonly ChartQuoteRow[]): readonly ChartPoint[] {
  return usableRows(rows);
}

// A history whose value holds from each row until the next (the clearing account's balance, the
// portfolio's total), fitted to a window from `fromMs` on: the usable rows from `fromMs` on, led by
// the value held at `fromMs` (that of the last usable row before it, placed at `fromMs`) and
// followed by the last value, held up to `nowMs` when that is later than the last row. So a window
// after the last change still shows the value held through it, and one row draws a line up to now.
export function heldValueRows(rows: readonly ChartQuoteRow[], fromMs: number, nowMs?: number): ChartQuoteRow[] {
  const usable = usableRows(rows);
  const start = Number.isFinite(fromMs) ? firstIndexWhere(usable, (x) => x >= fromMs) : 0;
  const out: ChartQuoteRow[] = [];
  const carried = usable[start - 1];
  if (carried && usable[start]?.x !== fromMs) out.push({ timestamp: new Date(fromMs).toISOString(), price: carried.price, volume: null });
  for (let i = start; i < usable.length; i++) out.push({ timestamp: usable[i].time, price: usable[i].price, volume: usable[i].volume ?? null });
  const last = usable.at(-1);
  if (last && nowMs !== undefined && Number.isFinite(nowMs) && nowMs > last.x && !(nowMs < fromMs)) {
    out.push({ timestamp: new Date(nowMs).toISOString(), price: last.price, volume: null });
  }
  return out;
}

// Several items: each line is the percent change of its item's rows from a reference price, chosen
// as the table chooses a timeframe's: the stored price at or before the window's start `fromMs`
// (then a 0 % point stands at the start, unless a row lies exactly on it), or, for a history that
// begins inside the window, its first row. So each line ends on the change the table shows for the
// same span, no line starts at a price that no stored quote gives, and an item with a single quote
// is one point that leaves the other lines whole. A history needs its rows before the window for
// this (historyWindowOf); a reference of 0 gives no points.
export function buildComparisonSeries(histories: readonly (readonly ChartQuoteRow[])[], fromMs: number): ChartPoint[][] {
  return histories.map((history) => {
    const usable = usableRows(history);
    // Rows ascend by time text, which is time order for the core's UTC texts; rows with other
    // offsets are put in time order first.
    const rows = usable.every((u, i) => i === 0 || usable[i - 1].x <= u.x) ? usable : [...usable].sort((x, y) => x.x - y.x);
    const after = Number.isFinite(fromMs) ? firstIndexWhere(rows, (x) => x > fromMs) : 0;
    const held = rows[after - 1];
    const reference = held ? held.price : rows[0]?.price;
    if (reference === undefined || reference === 0 || !Number.isFinite(reference)) return [];
    const points: ChartPoint[] = [];
    if (held) points.push({ x: fromMs, time: held.x === fromMs ? held.time : new Date(fromMs).toISOString(), y: 0, price: reference });
    for (let i = held ? after : 0; i < rows.length; i++) {
      const { x, time, price } = rows[i];
      points.push({ x, time, y: ((price - reference) / reference) * 100, price });
    }
    return points;
  });
}

// The selection as one text that changes when an item is renamed, recoloured or re-flagged.
export function selectionSignature(items: readonly InvestmentItem[]): string {
  return items.map((i) => `${i.id}|${i.symbol}|${i.name}|${i.color ?? ''}|${i.isSystem ? 1 : 0}`).join('||');
}
