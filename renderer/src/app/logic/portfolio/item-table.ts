// Cell texts shared by the item dialog's tables.
import { parseDateValue } from '../common/iso-date';

// A time text in the user's locale: year, short month name, two-digit day, hour and minute; the
// text itself when it does not parse.
export function tableTimeText(text: string, locale?: string): string {
  const d = parseDateValue(text);
  if (!d || Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: '2-digit', hour: '2-digit', minute: '2-digit' }).format(d);
}

// A number with `min` to `max` fraction digits and grouping; "—" for a missing or non-finite one.
export function cellNumber(value: number | null | undefined, min: number, max: number, locale?: string): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: max }).format(value);
}

// A result colour: green above 0, red below, none otherwise.
export function resultColor(value: number | null | undefined): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return null;
  return value > 0 ? '#2e7d32' : '#d32f2f';
}

// Column widths in percent over `keys`: each at least `min` (a missing or non-finite width becomes
// `min`); when they sum to nothing positive all share 100 equally; otherwise they are scaled to sum
// 100, rounded to three decimals, and the rounding remainder goes to the first column.
export function normalizeTableWidths(widths: Readonly<Record<string, number>>, keys: readonly string[], min: number): Record<string, number> {
  const out: Record<string, number> = {};
  if (keys.length === 0) return out;
  const raw = keys.map((k) => {
    const w = widths[k];
    return typeof w === 'number' && Number.isFinite(w) ? Math.max(min, w) : min;
  });
  const sum = raw.reduce((a, b) => a + b, 0);
  if (!(sum > 0)) {
    for (const k of keys) out[k] = 100 / keys.length;
    return out;
  }
  const r3 = (v: number) => Math.round(v * 1000) / 1000;
  let total = 0;
  keys.forEach((k, i) => {
    out[k] = r3((raw[i] / sum) * 100);
    total += out[k];
  });
  out[keys[0]] = r3(out[keys[0]] + r3(100 - total));
  return out;
}

// The widths after dragging `key`'s right edge by `dx` pixels of a table `tableWidthPx` wide,
// starting from `start`: the column grows by dx as a share of the table, clamped so that every
// other column keeps `min`; the others share the rest in proportion to their widths.
export function resizeTableWidths(
  start: Readonly<Record<string, number>>,
  keys: readonly string[],
  key: string,
  dx: number,
  tableWidthPx: number,
  min: number,
): Record<string, number> {
  if (!(tableWidthPx > 0) || !keys.includes(key)) return normalizeTableWidths(start, keys, min);
  const others = keys.filter((k) => k !== key);
  const width = Math.min(100 - min * others.length, Math.max(min, (start[key] ?? min) + (dx / tableWidthPx) * 100));
  const rest = 100 - width;
  const otherSum = others.reduce((a, k) => a + (start[k] ?? 0), 0);
  const next: Record<string, number> = { [key]: width };
  for (const k of others) next[k] = Math.max(min, otherSum > 0 ? ((start[k] ?? 0) / otherSum) * rest : rest / others.length);
  return normalizeTableWidths(next, keys, min);
}
