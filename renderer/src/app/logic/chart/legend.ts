// Legend texts of the price chart: each line's name with its performance over the visible window.

const kDayMs = 86_400_000;

function fixed(value: number, digits: number, locale: string | undefined): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value === 0 ? 0 : value);
}

// The length of `ms` as "<days>d" up to 30 days, "<months>mo" below 12 months, else "<years>y";
// months and years with one fraction digit, months rounded to whole months first.
export function spanLabel(ms: number, locale?: string): string {
  const loc = locale || undefined;
  const days = Math.max(1, Math.round(ms / kDayMs));
  if (days <= 30) return `${new Intl.NumberFormat(loc, { maximumFractionDigits: 0 }).format(days)}d`;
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
  const all = new Ends();
  const visible = new Ends();
  for (const p of points) {
    const v = typeof p.price === 'number' && Number.isFinite(p.price) ? p.price : p.y;
    if (!Number.isFinite(p.x) || !Number.isFinite(v)) continue;
    all.add(p.x, v);
    if (p.x >= lo && p.x <= hi) visible.add(p.x, v);
  }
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
