// The item clipboard: the stored payload, its validation when read back, the pasted item's name
// and records, and the log lines of staging and pasting.
import type { QuoteHistoryRowIn } from '../contract.generated';
import type { InvestmentItem, Transaction } from '../models';

export const kClipboardKey = 'zentrova.portfolio.itemClipboard.v1';
export type ClipboardMode = 'copy' | 'cut';

export type ClipboardQuote = QuoteHistoryRowIn;

export interface ItemClipboardPayload {
  version: 1;
  sourcePortfolioPath: string;
  mode: ClipboardMode;
  copiedAt: string;
  item: InvestmentItem;
  transactions: Transaction[];
  quotes: ClipboardQuote[];
}

const byTimeDesc = (a: ClipboardQuote, b: ClipboardQuote) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0);

export function buildPayload(
  sourcePortfolioPath: string,
  mode: ClipboardMode,
  item: InvestmentItem,
  transactions: readonly Transaction[],
  quotes: readonly ClipboardQuote[],
  now: Date,
): ItemClipboardPayload {
  return {
    version: 1,
    sourcePortfolioPath,
    mode,
    copiedAt: now.toISOString(),
    item: { ...item },
    transactions: transactions.map((t) => ({ ...t })),
    quotes: quotes.map((q) => ({ ...q })).sort(byTimeDesc),
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// The payload in a stored text, or null when it cannot be used: not JSON, not an object, another
// version, no item, a system item, or a mode other than copy and cut.
export function parseStoredPayload(text: string | null): ItemClipboardPayload | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || value['version'] !== 1 || !isObject(value['item'])) return null;
  const item = value['item'] as unknown as InvestmentItem;
  if (item.isSystem) return null;
  const mode = value['mode'];
  if (mode !== 'copy' && mode !== 'cut') return null;
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- a stored field of another type is kept as its text
  const text_ = (v: unknown, fallback: string) => (v === undefined || v === null ? fallback : String(v));
  return {
    version: 1,
    sourcePortfolioPath: text_(value['sourcePortfolioPath'], ''),
    mode,
    copiedAt: text_(value['copiedAt'], '1970-01-01T00:00:00.000Z'),
    item,
    transactions: Array.isArray(value['transactions']) ? (value['transactions'] as Transaction[]) : [],
    quotes: Array.isArray(value['quotes']) ? (value['quotes'] as ClipboardQuote[]) : [],
  };
}

// The name itself when free, else "<name> Copy", else "<name> Copy (n)" with the smallest free n.
export function pastedName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  if (!names.has(name)) return name;
  const copy = `${name} Copy`;
  if (!names.has(copy)) return copy;
  for (let n = 1; ; n += 1) {
    const candidate = `${copy} (${n})`;
    if (!names.has(candidate)) return candidate;
  }
}

// The new item: everything of the source but its id, its name and its currency conversion.
export function pastedItem(item: InvestmentItem, name: string): InvestmentItem {
  return { ...item, id: '', name, currencyConversionEnabled: false, currencyConversionItemId: null, isSystem: false };
}

// New transactions of the new item, without mirror and recurring links.
export function pastedTransactions(transactions: readonly Transaction[], itemId: string): Transaction[] {
  return transactions.map((t) => ({ ...t, id: '', item_id: itemId, mirror_tx_id: null, recurring_id: null }));
}

export function pastedQuoteRows(quotes: readonly ClipboardQuote[], itemId: string) {
  return quotes.map((q) => ({
    id: '',
    item_id: itemId,
    timestamp: q.timestamp,
    price: q.price,
    open: q.open ?? null,
    low: q.low ?? null,
    high: q.high ?? null,
    volume: q.volume ?? null,
  }));
}

// The quote with the greatest time text, or null.
export function latestQuote<T extends { timestamp: string }>(quotes: readonly T[]): T | null {
  let best: T | null = null;
  for (const q of quotes) if (best === null || String(q.timestamp) > String(best.timestamp)) best = q;
  return best;
}

export const isCrossPortfolio = (sourcePath: string, currentPath: string): boolean => sourcePath !== '' && sourcePath !== currentPath;

export const stageLog = (mode: ClipboardMode, item: InvestmentItem, source: string): string =>
  `${mode} item ${item.name}[${item.symbol}] id=${item.id}, source=${source}`;

export const pasteStartLog = (mode: ClipboardMode | null, item: InvestmentItem): string =>
  `[portfolio][paste] started mode=${mode ?? 'copy'} source_id=${item.id} source_symbol=${item.symbol}`;

export const pasteDoneLog = (item: InvestmentItem, newId: string, mode: ClipboardMode, source: InvestmentItem, cross: boolean): string =>
  `paste item ${item.name}[${item.symbol}] id=${newId}, mode=${mode}, source_id=${source.id}, source_symbol=${source.symbol}, cross_portfolio=${cross}`;

export const pasteFailLog = (mode: ClipboardMode | null, item: InvestmentItem, error: string): string =>
  `[portfolio][paste] failed mode=${mode ?? 'copy'} source_id=${item.id} source_symbol=${item.symbol} error=${error}`;
