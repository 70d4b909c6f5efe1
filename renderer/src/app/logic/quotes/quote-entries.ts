// How refresh results and re-read prices become the page's latest-price entries.
import { errorTexts } from '../contract.generated';
import type { LatestPrice, QuoteResult } from '../models';

// An item's latest price on the page: a refresh result's values, its time a date value (none until
// known), the rest optional.
export type QuoteEntry = Pick<QuoteResult, 'price'> & { timestamp: Date | null } & Partial<
    Pick<QuoteResult, 'symbol' | 'open' | 'low' | 'high' | 'volume' | 'error'>
  >;

// The core's text for an item reached after its run was cancelled.
export const kCancelledError = errorTexts.cancelled;

// A result without a price keeps an entry's price and time (and takes the result's other fields);
// otherwise the result becomes the entry.
export function entryFromResult(previous: QuoteEntry | undefined, result: QuoteResult): QuoteEntry {
  const fromResult: QuoteEntry = {
    price: result.price,
    timestamp: result.timestamp,
    symbol: result.symbol,
    open: result.open,
    low: result.low,
    high: result.high,
    volume: result.volume,
    error: result.error,
  };
  if (result.price === null && previous && previous.price !== null && previous.timestamp !== null) {
    return { ...fromResult, price: previous.price, timestamp: previous.timestamp };
  }
  return fromResult;
}

export function entryFromLatest(row: LatestPrice): QuoteEntry {
  const time = row.timestamp ? new Date(row.timestamp) : null;
  return { price: row.price, timestamp: time && !Number.isNaN(time.getTime()) ? time : null };
}

// The entries after one read of every stored latest price (the total item's among them), so that
// the rows and the Total shown come from the same read. An entry whose price and time the read
// confirms keeps the refresh result's other fields; an item the read does not list keeps only an
// entry without a price (a failed refresh of an item that has no stored quote yet, shown as its
// error); every other entry gives way to what the file holds.
export function mergeLatestPrices(previous: ReadonlyMap<string, QuoteEntry>, rows: readonly LatestPrice[]): Map<string, QuoteEntry> {
  const next = new Map<string, QuoteEntry>();
  for (const row of rows) {
    const id = String(row.item_id);
    const read = entryFromLatest(row);
    const old = previous.get(id);
    const same = old !== undefined && old.price === read.price && (old.timestamp?.getTime() ?? null) === (read.timestamp?.getTime() ?? null);
    next.set(id, same ? old : read);
  }
  for (const [id, old] of previous) {
    if (!next.has(id) && old.price === null) next.set(id, old);
  }
  return next;
}

// The fetch error to record for a result: its trimmed error text, or none.
export function fetchErrorOf(result: QuoteResult): string | null {
  const text = typeof result.error === 'string' ? result.error.trim() : '';
  return text === '' ? null : text;
}

// Distinct, non-empty ids in first-seen order.
export function distinctIds(ids: Iterable<string | null | undefined>): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const id of ids) {
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  return out;
}

export const kTotalItemId = '2';
export const kCashItemId = '1';
// At this many ids one read of every price replaces a read of the listed ones.
export const kReadAllThreshold = 40;

// The ids to re-read after quotes of these items changed (the total item added), and whether one
// read of every price serves them instead.
export function rereadPlan(affectedItemIds: Iterable<string>): { ids: string[]; readAll: boolean } {
  const ids = distinctIds([...affectedItemIds, kTotalItemId]);
  return { ids, readAll: ids.length >= kReadAllThreshold };
}
