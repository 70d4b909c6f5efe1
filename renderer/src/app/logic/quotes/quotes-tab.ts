// Rules of an item's quote history table: order, price trend, the texts of its confirmations and
// results, and the rows that the clean-ups remove (by the user's local calendar day).
import type { QuoteRow } from '../models';
import { resizeTableWidths } from '../portfolio/item-table';
import type { ConvertedRow } from '../portfolio/currency-multiply';
import { intradayDuplicateIds, quoteInstant, weekendIds } from './quote-days';

export type { QuoteRow };

export type QuoteSortCol = 'datetime' | 'price' | 'open' | 'low' | 'high' | 'volume';
export type SortDirection = 'asc' | 'desc';
export type Trend = 'up' | 'down' | 'same';

export const kDash = '\u2014';

export const QUOTE_COLUMNS: readonly { id: QuoteSortCol; label: string }[] = [
  { id: 'datetime', label: 'Date / Time' },
  { id: 'price', label: 'Price' },
  { id: 'open', label: 'Open' },
  { id: 'low', label: 'Low' },
  { id: 'high', label: 'High' },
  { id: 'volume', label: 'Volume' },
];

export const DEFAULT_QUOTE_WIDTHS: Readonly<Record<QuoteSortCol, number>> = { datetime: 30, price: 14, open: 14, low: 14, high: 14, volume: 14 };
export const kMinQuoteColumnPct = 8;

const compareText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// Ordered by the column: times by their text, numbers numerically with missing values after every
// number; ties by time text, then id text. Descending reverses the whole order.
export function sortQuotes(rows: readonly QuoteRow[], col: QuoteSortCol, dir: SortDirection): QuoteRow[] {
  const value = (r: QuoteRow): number | null => {
    const v = col === 'datetime' ? null : r[col];
    return v === null || v === undefined || Number.isNaN(v) ? null : v;
  };
  const sorted = [...rows].sort((a, b) => {
    if (col !== 'datetime') {
      const va = value(a);
      const vb = value(b);
      if (va === null && vb !== null) return 1;
      if (vb === null && va !== null) return -1;
      if (va !== null && vb !== null && va !== vb) return va < vb ? -1 : 1;
    }
    return compareText(a.timestamp, b.timestamp) || compareText(String(a.id), String(b.id));
  });
  return dir === 'desc' ? sorted.reverse() : sorted;
}

// The next sort after a click on a header.
export function nextSort(current: { col: QuoteSortCol; dir: SortDirection }, clicked: QuoteSortCol) {
  return current.col === clicked ? { col: clicked, dir: current.dir === 'asc' ? ('desc' as const) : ('asc' as const) } : { col: clicked, dir: 'asc' as const };
}

// Each quote against the one before it in time; the first, and any pair with a non-finite price, "same".
export function priceTrends(rows: readonly QuoteRow[]): Map<string, Trend> {
  const byTime = sortQuotes(rows, 'datetime', 'asc');
  const out = new Map<string, Trend>();
  byTime.forEach((row, i) => {
    const prev = byTime[i - 1];
    if (!prev || !Number.isFinite(prev.price) || !Number.isFinite(row.price) || prev.price === row.price) out.set(row.id, 'same');
    else out.set(row.id, row.price > prev.price ? 'up' : 'down');
  });
  return out;
}

export const TREND_COLORS: Readonly<Record<Trend, string>> = { up: '#2e7d32', down: '#d32f2f', same: '#000' };

// The quote nearest in time to `at` (the first found wins a tie); null without quotes that parse.
export function nearestQuoteId(rows: readonly QuoteRow[], at: string | Date): string | null {
  const target = typeof at === 'string' ? quoteInstant(at) : at.getTime();
  if (target === null || Number.isNaN(target)) return null;
  let best: { id: string; diff: number } | null = null;
  for (const row of rows) {
    const t = quoteInstant(row.timestamp);
    if (t === null) continue;
    const diff = Math.abs(t - target);
    if (!best || diff < best.diff) best = { id: row.id, diff };
  }
  return best?.id ?? null;
}

// ---- texts

// The formats of one showing of the table, made once for its locale and the zone in force.
export class QuoteFormatter {
  private readonly date: Intl.DateTimeFormat;
  private readonly numbers = new Map<string, Intl.NumberFormat>();

  // `moneyPrices`: the item's prices are sums of money (the clearing account's balance, the
  // portfolio's total), shown to the cent rather than with a unit price's four digits.
  constructor(
    private readonly locale?: string,
    private readonly moneyPrices = false,
  ) {
    this.date = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: '2-digit', hour: '2-digit', minute: '2-digit' });
  }

  // A quote time as the table shows it; the text itself when it does not parse.
  time(text: string): string {
    const at = quoteInstant(text);
    return at === null ? text : this.date.format(new Date(at));
  }

  // A number with `min` to `max` fraction digits and grouping; a dash when missing or not finite.
  number(value: number | null | undefined, min: number, max: number): string {
    if (value === null || value === undefined || !Number.isFinite(value)) return kDash;
    const key = `${min}|${max}`;
    let f = this.numbers.get(key);
    if (!f) {
      f = new Intl.NumberFormat(this.locale, { minimumFractionDigits: min, maximumFractionDigits: max, useGrouping: true });
      this.numbers.set(key, f);
    }
    return f.format(value);
  }

  cells(row: QuoteRow): QuoteCells {
    return {
      time: this.time(row.timestamp),
      price: this.moneyPrices ? this.number(row.price, 2, 2) : this.number(row.price, 4, 4),
      open: this.number(row.open, 2, 2),
      low: this.number(row.low, 2, 2),
      high: this.number(row.high, 2, 2),
      volume: this.number(row.volume, 0, 6),
    };
  }
}

export interface QuoteCells {
  time: string;
  price: string;
  open: string;
  low: string;
  high: string;
  volume: string;
}

export interface ConfirmText {
  title: string;
  message: string;
}

const entries = (n: number) => (n === 1 ? 'entry' : 'entries');

export function deleteSelectionTexts(rows: readonly QuoteRow[], locale?: string): ConfirmText {
  if (rows.length === 1) {
    const r = rows[0];
    const f = new QuoteFormatter(locale);
    return {
      title: 'Delete Quote',
      message: `Delete this quote entry? (Date/Time: ${f.time(r.timestamp)} | Price: ${f.number(r.price, 2, 6)}) This cannot be undone.`,
    };
  }
  return { title: 'Delete Quotes', message: `Delete ${rows.length} selected quote entries? This cannot be undone.` };
}

export const deleteAllTexts = (n: number): ConfirmText => ({ title: 'Delete All Quotes', message: `Delete all ${n} quote entries? This cannot be undone.` });

export const deleteIntradayTexts = (n: number): ConfirmText => ({
  title: 'Delete Duplicate Quotes',
  message: `Delete ${n} duplicate quote ${entries(n)} (keeping latest per calendar day)? This cannot be undone.`,
});

export const deleteWeekendTexts = (n: number): ConfirmText => ({
  title: 'Delete Weekend Quotes',
  message: `Delete ${n} weekend quote ${entries(n)}? This cannot be undone.`,
});

export const kDeleteFailed = { title: 'Delete Failed', message: 'The quotes could not be deleted.' };
export const kQuotesLoadFailed = { title: 'Quotes Not Loaded', message: 'The quote history could not be read.' };

// The ids the clean-ups remove: all but the latest quote of every local day, and the quotes of local
// Saturdays and Sundays.
export const intradayIds = (rows: readonly QuoteRow[]) => intradayDuplicateIds(rows);
export const weekendQuoteIds = (rows: readonly QuoteRow[]) => weekendIds(rows);

export interface MultiplyConfirm {
  title: string;
  message: string;
  headers: readonly string[];
  rows: string[][];
}

// The confirmation of a currency multiplication: the earliest converted quote, and the latest when it
// is another one.
export function multiplyConfirm(converted: readonly ConvertedRow[], name: string, symbol: string, locale?: string): MultiplyConfirm {
  const n = converted.length;
  const byTime = [...converted].sort((a, b) => (quoteInstant(a.original.timestamp) ?? 0) - (quoteInstant(b.original.timestamp) ?? 0));
  const f = new QuoteFormatter(locale);
  const line = (c: ConvertedRow) => [
    f.time(c.original.timestamp),
    f.number(c.original.price, 2, 6),
    f.number(c.currencyValue, 2, 6),
    f.number(c.converted.price, 2, 6),
  ];
  const rows = byTime.length === 0 ? [] : [line(byTime[0])];
  if (byTime.length > 1 && byTime[byTime.length - 1].original.id !== byTime[0].original.id) rows.push(line(byTime[byTime.length - 1]));
  return {
    title: 'Multiply by Currency Item',
    message: `Multiply ${n} selected ${n === 1 ? 'quote' : 'quotes'} by "${name}" (${symbol})?`,
    headers: ['Timestamp', 'Original Value', 'Currency Value', 'New Value'],
    rows,
  };
}

export const multiplyAppliedText = (n: number) => `Updated ${n} selected ${n === 1 ? 'quote' : 'quotes'}.`;

export function splitAppliedText(formula: string, startDate: string, endDate: string, quotes: number, transactions: number): string {
  return `Applied formula ${formula} from ${startDate} to ${endDate}.\n\nQuotes updated: ${quotes}\nTransactions updated: ${transactions}`;
}

// Column widths after dragging `col` to `requested` percent: the other columns share the rest in
// proportion to their widths, no column goes below the minimum, and the sum is 100 again.
export function resizeQuoteWidths(base: Readonly<Record<QuoteSortCol, number>>, col: QuoteSortCol, requested: number): Record<QuoteSortCol, number> {
  const ids = QUOTE_COLUMNS.map((c) => c.id);
  return resizeTableWidths(base, ids, col, requested - base[col], 100, kMinQuoteColumnPct) as Record<QuoteSortCol, number>;
}
