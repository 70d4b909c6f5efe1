// The portfolio's value per local calendar day, rebuilt from stored transactions and quotes.
import type { QuoteRow } from '../models';
import { parseIsoDateText } from '../common/iso-date';
import type { InvestmentItem, Transaction } from '../models';
import { kCashItemId, kTotalItemId } from '../quotes/quote-entries';

export type StoredQuote = Pick<QuoteRow, 'timestamp' | 'price'> & Partial<Pick<QuoteRow, 'id'>>;

export interface TotalHistoryRow {
  isoDate: string;
  timestamp: string;
  value: number;
  prevIsoDate: string | null;
  prevValue: number | null;
}

const kUtcText = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?Z$/;
const kMonthDays = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// Epoch milliseconds of a time text (a bare date is local midnight), NaN when it does not read.
// The core's own form ("…T12:00:00.000Z") is read directly; other forms go through the full reader.
export function timeMs(text: unknown): number {
  if (typeof text !== 'string') return Number.NaN;
  const m = kUtcText.exec(text);
  if (m) {
    const [y, mo, d, h, mi, s] = [+m[1], +m[2], +m[3], +m[4], +m[5], +m[6]];
    const ms = m[7] === undefined ? 0 : +m[7].padEnd(3, '0');
    const leapOk = mo !== 2 || d < 29 || (y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0));
    const valid = mo >= 1 && mo <= 12 && d >= 1 && d <= kMonthDays[mo - 1] && leapOk && h <= 23 && mi <= 59 && s <= 59;
    if (!valid) return Number.NaN;
    // Date.UTC reads years below 100 as 19xx; those take the full reader.
    if (y >= 100) return Date.UTC(y, mo - 1, d, h, mi, s, ms);
  }
  return parseIsoDateText(text)?.getTime() ?? Number.NaN;
}

const pad = (n: number) => String(n).padStart(2, '0');

// "YYYY-MM-DD" of the local calendar day holding the instant.
export function localIsoDate(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const kDayMs = 86_400_000;
const kBucketMs = 15 * 60_000;

// Local calendar days as numbers (days since 1970-01-01 of the local date). Zone offsets change only
// at quarter hours, so the offset is read once per quarter hour in which it does not change.
class LocalDays {
  private readonly offsets = new Map<number, number>();

  dayNumber(ms: number): number {
    const bucket = Math.floor(ms / kBucketMs);
    let offset = this.offsets.get(bucket);
    if (offset === undefined) {
      const first = new Date(bucket * kBucketMs).getTimezoneOffset();
      const last = new Date(bucket * kBucketMs + kBucketMs - 1).getTimezoneOffset();
      if (first !== last) return Math.floor((ms - new Date(ms).getTimezoneOffset() * 60_000) / kDayMs);
      offset = first;
      this.offsets.set(bucket, offset);
    }
    return Math.floor((ms - offset * 60_000) / kDayMs);
  }
}

const isoOfDayNumber = (day: number): string => new Date(day * kDayMs).toISOString().slice(0, 10);

// The local day's first and last millisecond.
function localDayBounds(isoDate: string): { start: number; end: number } {
  const [y, m, d] = isoDate.split('-').map(Number);
  const start = new Date(y, m - 1, d);
  start.setFullYear(y);
  const next = new Date(y, m - 1, d + 1);
  next.setFullYear(y, m - 1, d + 1);
  return { start: start.getTime(), end: next.getTime() - 1 };
}

interface QuotePoint {
  text: string;
  price: number;
  ms: number;
}

interface Move {
  ms: number;
  text: string;
  buy: boolean;
  quantity: number;
  // The trade's price when it is a finite number of 0 or more and units above 0 were traded.
  price: number | null;
}

// Buys and sells by time (equal times keep their stored order).
function movesOf(list: readonly Transaction[]): Move[] {
  return list
    .map((t, index) => ({ t, index, ms: timeMs(t.date) }))
    .filter(({ t, ms }) => (t.type === 'buy' || t.type === 'sell') && Number.isFinite(ms))
    .sort((a, b) => a.ms - b.ms || a.index - b.index)
    .map(({ t, ms }) => {
      const quantity = typeof t.quantity === 'number' ? t.quantity : 0;
      const priced = quantity > 0 && typeof t.price === 'number' && Number.isFinite(t.price) && t.price >= 0;
      return { ms, text: t.date, buy: t.type === 'buy', quantity, price: priced ? (t.price as number) : null };
    });
}

// Held units after one move, by the core's batch rule: a quantity not above 0 changes nothing and a
// sell is cut at what is held.
function applyMove(units: number, move: Move): number {
  if (!(move.quantity > 0)) return units;
  return move.buy ? units + move.quantity : units - Math.min(units, move.quantity);
}

function quotePoints(list: readonly StoredQuote[] | undefined): QuotePoint[] {
  return (list ?? [])
    .map((q) => ({ text: String(q.timestamp), price: Number(q.price), ms: timeMs(q.timestamp) }))
    .filter((q) => Number.isFinite(q.ms))
    .sort((a, b) => a.ms - b.ms);
}

// One row per local day that has a quote of an active item (an item other than the total with at
// least one stored transaction), or a priced trade of one before its first quote, and at least one
// contribution: the cash item's balance, and units × price of every other item holding units at the
// day's end, the price being the latest quote up to the day's end or, without one, the price of the
// latest trade up to then. Each item walks its quotes and transactions with one pointer across all
// days. Progress texts go to `progress`.
export function computeDailyTotals(
  items: readonly InvestmentItem[],
  transactions: Readonly<Record<string, readonly Transaction[]>>,
  quotes: Readonly<Record<string, readonly StoredQuote[]>>,
  progress: (message: string) => void = () => undefined,
): TotalHistoryRow[] {
  const run = dailyTotalsRun(items, transactions, quotes);
  for (let step = run.next(); ; step = run.next()) {
    if (step.done) return step.value;
    progress(step.value);
  }
}

// The same walk, stopping at each progress report (its text), so that a caller can let the page
// draw the report before going on; it returns the rows.
export function* dailyTotalsRun(
  items: readonly InvestmentItem[],
  transactions: Readonly<Record<string, readonly Transaction[]>>,
  quotes: Readonly<Record<string, readonly StoredQuote[]>>,
): Generator<string, TotalHistoryRow[]> {
  const active = items.filter((i) => i.id !== kTotalItemId && (transactions[i.id]?.length ?? 0) > 0);
  const walkers = active.map((i) => ({
    cash: i.id === kCashItemId,
    quotes: quotePoints(quotes[i.id]),
    moves: i.id === kCashItemId ? [] : movesOf(transactions[i.id] ?? []),
    q: -1,
    m: 0,
    units: 0,
    trade: null as { text: string; ms: number; price: number } | null,
  }));
  const local = new LocalDays();
  const daySet = new Set<number>();
  for (const w of walkers) {
    for (const q of w.quotes) daySet.add(local.dayNumber(q.ms));
    const firstQuote = w.quotes.length > 0 ? w.quotes[0].ms : Number.POSITIVE_INFINITY;
    for (const mv of w.moves) if (mv.price !== null && mv.ms < firstQuote) daySet.add(local.dayNumber(mv.ms));
  }
  const days = [...daySet].sort((a, b) => a - b).map(isoOfDayNumber);
  yield `Found ${days.length} calendar days to process`;

  const rows: TotalHistoryRow[] = [];
  for (const [k, day] of days.entries()) {
    if (k > 0 && k % 200 === 0) yield `Processing day ${k + 1} / ${days.length}…`;
    const { start, end } = localDayBounds(day);
    let value = 0;
    let latestMs = Number.NEGATIVE_INFINITY;
    let time: string | null = null;
    let contributions = 0;
    for (const w of walkers) {
      while (w.q + 1 < w.quotes.length && w.quotes[w.q + 1].ms <= end) w.q += 1;
      while (w.m < w.moves.length && w.moves[w.m].ms <= end) {
        const mv = w.moves[w.m++];
        w.units = applyMove(w.units, mv);
        if (mv.price !== null) w.trade = { text: mv.text, ms: mv.ms, price: mv.price };
      }
      const last = w.q >= 0 ? w.quotes[w.q] : w.cash ? null : w.trade;
      if (last === null) continue;
      if (last.ms >= start && last.ms > latestMs) {
        latestMs = last.ms;
        time = last.text;
      }
      if (w.cash) {
        value += last.price;
        contributions += 1;
        continue;
      }
      if (w.units > 0) {
        value += w.units * last.price;
        contributions += 1;
      }
    }
    if (contributions > 0 && time !== null) rows.push({ isoDate: day, timestamp: time, value, prevIsoDate: null, prevValue: null });
  }
  return rows;
}

// The latest stored total quote of each local day.
export function storedTotalsByDay(total: readonly StoredQuote[]): Map<string, { isoDate: string; value: number }> {
  const best = new Map<string, { ms: number; price: number }>();
  for (const q of total) {
    const ms = timeMs(q.timestamp);
    if (!Number.isFinite(ms)) continue;
    const day = localIsoDate(ms);
    const seen = best.get(day);
    if (!seen || ms >= seen.ms) best.set(day, { ms, price: Number(q.price) });
  }
  return new Map([...best].map(([day, v]) => [day, { isoDate: day, value: v.price }]));
}

export function attachStoredTotals(rows: readonly TotalHistoryRow[], total: readonly StoredQuote[]): TotalHistoryRow[] {
  const byDay = storedTotalsByDay(total);
  return rows.map((r) => {
    const prev = byDay.get(r.isoDate);
    return { ...r, prevIsoDate: prev?.isoDate ?? null, prevValue: prev?.value ?? null };
  });
}

// Rows within the bounds ("YYYY-MM-DD", text comparison); an absent bound does not limit.
export function filterRows<T extends { isoDate: string }>(rows: readonly T[], from: string | null, to: string | null): T[] {
  return rows.filter((r) => (from === null || r.isoDate >= from) && (to === null || r.isoDate <= to));
}

// The rows the core stores for the total item.
export function totalQuoteRows(rows: readonly { timestamp: string; value: number }[]) {
  return rows.map((r) => ({ id: '', item_id: kTotalItemId, timestamp: r.timestamp, price: r.value }));
}

export const recalcLog = (rows: number, ms: number): string => `[total-invest-history] recalculation complete: ${rows} rows in ${Math.round(ms)} ms`;
