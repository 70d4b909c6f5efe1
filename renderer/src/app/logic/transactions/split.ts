// The split / formula dialog: the range of days chosen by two quotes, the quotes a formula rewrites
// and the transactions of the range.
import { evaluateSplitFormula, isValidSplitFormula, kFormulaInvalidNumber } from '../common/formula';
import { parseDateValue } from '../common/iso-date';
import { localDateText } from './recurring';
import type { OtherWord, TransactionType } from '../contract.generated';

export interface SplitQuote {
  id: string;
  timestamp: string;
  price: number;
}

export interface SplitRange {
  startDate: string; // local year-month-day
  endDate: string;
  startAt: string; // local midnight of startDate, UTC text with milliseconds
  endAt: string; // 23:59:59 local time of endDate, UTC text with milliseconds
}

export interface SplitAffectedRow {
  id: string;
  timestamp: string;
  oldPrice: number;
  newPrice: number;
}

export const kSplitPresets: readonly string[] = ['q/2', 'q/3', 'q/4', 'q/5', 'q/10', '1/q'];
export const kSplitFormulaError = "Formula must contain 'q' and only use operators +, -, *, / and parentheses";

// The text under the formula fields: the rule of its characters, or why a formula of valid
// characters does not compute (tried on an old price of 1; a result that is no finite number only
// leaves that quote out). Null for an empty formula or one that computes.
export function splitFormulaError(formula: string): string | null {
  if (formula.trim() === '') return null;
  if (!isValidSplitFormula(formula)) return kSplitFormulaError;
  const r = evaluateSplitFormula(formula, 1);
  return r.error !== undefined && r.error !== kFormulaInvalidNumber ? r.error : null;
}

function timeOf(text: string): Date | null {
  const d = parseDateValue(text);
  return d && !Number.isNaN(d.getTime()) ? d : null;
}

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

// The range between the local days of the start and end quotes; null when a quote is missing or its
// time does not parse. A start after the end is returned as it is (it affects nothing).
export function splitRange(quotes: readonly SplitQuote[], startQuoteId: string | null, endQuoteId: string | null): SplitRange | null {
  const start = quotes.find((q) => q.id === startQuoteId);
  const end = quotes.find((q) => q.id === endQuoteId);
  const s = start && timeOf(start.timestamp);
  const e = end && timeOf(end.timestamp);
  if (!s || !e) return null;
  const endDay = dayStart(e);
  return {
    startDate: localDateText(s),
    endDate: localDateText(e),
    startAt: dayStart(s).toISOString(),
    endAt: new Date(endDay.getFullYear(), endDay.getMonth(), endDay.getDate(), 23, 59, 59).toISOString(),
  };
}

// The quotes of the range's local days (both included) in time-text order with their new prices.
// Empty without a range or formula, for an invalid formula, a start after the end, or a formula that
// does not evaluate. A quote whose new price is not a finite number above 0 is left out: the core
// refuses such prices.
export function splitAffectedRows(quotes: readonly SplitQuote[], range: SplitRange | null, formula: string | null | undefined): SplitAffectedRow[] {
  if (!range || !formula || !isValidSplitFormula(formula) || range.startDate > range.endDate) return [];
  const inRange = quotes
    .map((q) => ({ q, t: timeOf(q.timestamp) }))
    .filter(({ t }) => t !== null && localDateText(t) >= range.startDate && localDateText(t) <= range.endDate)
    .map(({ q }) => q)
    .sort((a, b) => (a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0));
  const rows: SplitAffectedRow[] = [];
  for (const q of inRange) {
    const r = evaluateSplitFormula(formula, q.price);
    if (r.error !== undefined) {
      if (r.error === kFormulaInvalidNumber) continue;
      return [];
    }
    if (r.value > 0) rows.push({ id: q.id, timestamp: q.timestamp, oldPrice: q.price, newPrice: r.value });
  }
  return rows;
}

export interface SplitTransaction {
  date: string;
  type: TransactionType | OtherWord;
  price?: number | null;
}

// The transactions a split changes, as the core picks them: buys and sells with a price above 0
// whose time lies within the range, both ends included (a bare date, 10 characters, is 12:00 UTC of
// that day). 0 without a range.
export function splitAffectedTransactionCount(transactions: readonly SplitTransaction[], range: SplitRange | null): number {
  if (!range) return 0;
  const from = Date.parse(range.startAt);
  const to = Date.parse(range.endAt);
  let n = 0;
  for (const { date, type, price } of transactions) {
    // Only buys and sells with a price are adjusted; dividends and the rest keep their figures.
    if ((type !== 'buy' && type !== 'sell') || typeof price !== 'number' || !(price > 0)) continue;
    const t = timeOf(date.length === 10 ? `${date}T12:00:00.000Z` : date);
    if (t && t.getTime() >= from && t.getTime() <= to) n++;
  }
  return n;
}

// The preview table: the first affected row, how many are left out between, and the last when it is
// not the first.
export function splitPreview(rows: readonly SplitAffectedRow[]): { first: SplitAffectedRow | null; omitted: number; last: SplitAffectedRow | null } {
  if (rows.length === 0) return { first: null, omitted: 0, last: null };
  return { first: rows[0], omitted: Math.max(0, rows.length - 2), last: rows.length > 1 ? rows[rows.length - 1] : null };
}

export interface SplitRequest extends SplitRange {
  apply: true;
  formula: string;
  affectedQuoteIds: string[];
}

// The request handed to the opener on Apply: the formula as entered, the range and the affected
// quotes; null when nothing would be affected.
export function splitRequest(formula: string, range: SplitRange | null, rows: readonly SplitAffectedRow[]): SplitRequest | null {
  if (!range || rows.length === 0) return null;
  return { apply: true, formula, ...range, affectedQuoteIds: rows.map((r) => r.id) };
}

// Whether the formula is one of the presets (the custom field is then hidden).
export const isSplitPreset = (formula: string) => kSplitPresets.includes(formula);
