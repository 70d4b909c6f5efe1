// Legend texts of the price chart: each line's name with its performance over the visible window.
import { kCashItemId } from './chart-data';
import { firstIndexWhere } from './series';
import { numberFormatOf } from '../common/intl-formats';

const kDayMs = 86_400_000;

function fixed(value: number, digits: number, locale: string | undefined): string {
  return numberFormatOf(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value === 0 ? 0 : value);
}

// The length of `ms` as "<days>d" up to 30 days, "<months>mo" below 12 months, else "<years>y";
// months and years with one fraction digit, months rounded to whole months first.
export function spanLabel(ms: number, locale?: string): string {
  const loc = locale || undefined;
  const days = Math.max(1, Math.round(ms / kDayMs));
  if (days <= 30) return `${numberFormatOf(loc, { maximumFractionDigits: 0 }).format(days)}d`;
  const months = Math.round(ms / (kDayMs * 30.4375));
  if (months < 12) return `${fixed(months, 1, loc)}mo`;
  return `${fixed(ms / (kDayMs * 365.2425), 1, loc)}y`;
}

class Ends {
  count = 0;
  firstX = Number.POSITIVE_INFINITY;
  firstV = Number.NaN;
  lastX = Number.NEGATIVE_INFINITY;
  lastV = Number.NaN;

  add(x: number, v: number): void {
    this.count += 1;
    if (x < this.firstX) {
      this.firstX = x;
      this.firstV = v;
    }
    if (x >= this.lastX) {
      this.lastX = x;
      this.lastV = v;
    }
  }
}

export interface LegendPoint {
  x: number;
  y: number;
  price?: number;
}

const valueOf = (p: LegendPoint): number => (typeof p.price === 'number' && Number.isFinite(p.price) ? p.price : p.y);
const counts = (p: LegendPoint): boolean => Number.isFinite(p.x) && Number.isFinite(valueOf(p));

function endsOf(points: readonly LegendPoint[], lo: number, hi: number): { all: Ends; visible: Ends } {
  const all = new Ends();
  const visible = new Ends();
  for (const p of points) {
    if (!counts(p)) continue;
    const v = valueOf(p);
    all.add(p.x, v);
    if (p.x >= lo && p.x <= hi) visible.add(p.x, v);
  }
  return { all, visible };
}

// Whether the times never go down (a non-finite time counts as out of order).
function ascending(points: readonly LegendPoint[]): boolean {
  for (let i = 1; i < points.length; i++) if (!(points[i - 1].x <= points[i].x)) return false;
  return points.length === 0 || Number.isFinite(points[0].x);
}

// The same ends for points ascending by time, found from each end of the line and of the window
// instead of by a pass over every point: the chart's series are ordered, and the legend is asked
// for on every draw that moves the window.
function endsOfAscending(points: readonly LegendPoint[], lo: number, hi: number): { all: Ends; visible: Ends } {
  const span = (from: number, to: number): Ends => {
    const ends = new Ends();
    let first = from;
    while (first < to && !counts(points[first])) first++;
    let last = to - 1;
    while (last > first && !counts(points[last])) last--;
    if (first >= to) return ends;
    ends.add(points[first].x, valueOf(points[first]));
    if (last > first) {
      // At least two count: the second is any counted one after the first, the last among them.
      ends.count = 2;
      ends.lastX = points[last].x;
      ends.lastV = valueOf(points[last]);
    }
    return ends;
  };
  const start = firstIndexWhere(points, (x) => x >= lo);
  const end = firstIndexWhere(points, (x) => x > hi);
  return { all: span(0, points.length), visible: span(start, end) };
}

// "<name> (<span> perf. +12.34%; +5.67% p.a.)" over the points within [xMin, xMax] when at least two
// lie there, else over all points. The value of a point is its price when it has one. The annual
// rate is left out when not finite or 100,000 % or more; the name alone when fewer than two points
// count, the last is not later than the first, or the first value is 0.
export function legendPerfText(name: string, points: readonly LegendPoint[], xMin: number | undefined, xMax: number | undefined, locale?: string): string {
  const loc = locale || undefined;
  // One pass, nothing copied: the first and last point by time (among equal times the earlier and
  // the later in the given order), over all points and over those in the window.
  const lo = xMin ?? Number.NEGATIVE_INFINITY;
  const hi = xMax ?? Number.POSITIVE_INFINITY;
  const { all, visible } = ascending(points) ? endsOfAscending(points, lo, hi) : endsOf(points, lo, hi);
  if (all.count < 2) return name;
  const used = visible.count >= 2 ? visible : all;
  const first = { x: used.firstX, v: used.firstV };
  const last = { x: used.lastX, v: used.lastV };
  if (last.x <= first.x || first.v === 0) return name;
  const ms = last.x - first.x;
  const years = ms / (kDayMs * 365.2425);
  const change = ((last.v - first.v) / first.v) * 100;
  const rate = years > 0 ? (Math.pow(last.v / first.v, 1 / years) - 1) * 100 : Number.NaN;
  let text = `${name} (${spanLabel(ms, loc)} perf. ${change >= 0 ? '+' : ''}${fixed(change, 2, loc)}%`;
  if (Number.isFinite(rate) && rate < 100_000) text += `; ${rate >= 0 ? '+' : ''}${fixed(rate, 2, loc)}% p.a.`;
  return `${text})`;
}

// The legend text of one item's line. The clearing account's line is a balance that deposits and
// withdrawals move, not a price: a change over the window would read as a performance it is not
// ("7d perf. -15.44%; -99.98% p.a."), so it shows its name alone.
export function itemLegendText(
  name: string,
  itemId: unknown,
  points: readonly LegendPoint[],
  xMin: number | undefined,
  xMax: number | undefined,
  locale?: string,
): string {
  return itemId === kCashItemId ? name : legendPerfText(name, points, xMin, xMax, locale);
}
