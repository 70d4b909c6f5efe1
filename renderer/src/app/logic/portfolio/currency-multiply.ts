// Converting quote rows by a currency item's quotes: each row takes the rate in force at its instant.
import type { QuoteRow } from '../models';
import { quoteInstant } from '../quotes/quote-days';

// A stored quote row of an item.
export type PriceRow = QuoteRow;

export interface CurrencyQuote {
  timestamp: string;
  price: number;
}

export interface ConvertedRow {
  original: PriceRow;
  currencyValue: number;
  converted: PriceRow;
}

export type Conversion = { ok: true; rows: ConvertedRow[] } | { ok: false; error: string };

// Multiplies price, open, low and high of every row by the price of the latest currency quote at or
// before the row's instant whose price is finite and above 0 (volume stays). Instants are compared,
// never time texts, so every way of writing a time orders alike. Fails with the first row lacking a
// rate, or whose product is not finite; nothing is converted then.
export function multiplyByCurrency(rows: readonly PriceRow[], currencyQuotes: readonly CurrencyQuote[]): Conversion {
  const rates = currencyQuotes
    .map((q) => ({ at: quoteInstant(q.timestamp), price: q.price }))
    .filter((q): q is { at: number; price: number } => q.at !== null && Number.isFinite(q.price) && q.price > 0)
    .sort((a, b) => a.at - b.at);
  const out: ConvertedRow[] = [];
  for (const row of rows) {
    const at = quoteInstant(row.timestamp);
    let rate: number | null = null;
    if (at !== null) {
      let lo = 0;
      let hi = rates.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (rates[mid].at <= at) lo = mid + 1;
        else hi = mid;
      }
      if (lo > 0) rate = rates[lo - 1].price;
    }
    if (rate === null) return { ok: false, error: `No usable currency quote exists at or before ${row.timestamp}.` };
    const times = (v: number | null) => (v === null || v === undefined ? null : v * rate);
    const converted: PriceRow = { ...row, price: row.price * rate, open: times(row.open), low: times(row.low), high: times(row.high) };
    const values = [converted.price, converted.open, converted.low, converted.high];
    if (values.some((v) => v !== null && !Number.isFinite(v))) {
      return { ok: false, error: `Multiplication produced an invalid value for quote ${row.id}.` };
    }
    out.push({ original: row, currencyValue: rate, converted });
  }
  return { ok: true, rows: out };
}
