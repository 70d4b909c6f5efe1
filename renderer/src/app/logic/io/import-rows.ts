// Import rows shared by the CSV imports and the historical-quote imports: texts, duplicate keys,
// exact matches, totals, preview rows and the duplicate resolution that picks what is stored.
import type { QuotePoint, QuoteRow } from '../models';
import { parseIsoDateText } from '../common/iso-date';
import type { Transaction } from '../models';
import { tableTimeText } from '../portfolio/item-table';

export const kClearingAccountId = '1';
export const kPreviewMaxRows = 5000;

export type ImportKind = 'quote' | 'transaction';

export interface NewItemInfo {
  name: string;
  providedName?: string;
  note?: string;
  providedNote?: string;
}

export interface ImportRow {
  kind: ImportKind;
  line: number;
  symbol: string;
  itemId?: string;
  itemName?: string;
  newItem?: NewItemInfo;
  timestamp?: string;
  price?: number | null;
  open?: number | null;
  low?: number | null;
  high?: number | null;
  volume?: number | null;
  tx?: Transaction;
  error?: string;
  duplicateId?: string;
  duplicatePreviousDetails?: string;
  duplicateExactMatch?: boolean;
  rawPrice?: number | null;
  rawOpen?: number | null;
  rawLow?: number | null;
  rawHigh?: number | null;
  currencyValue?: number | null;
}

export type PreviewStatus = 'ok' | 'unchanged' | 'duplicate' | 'invalid';

export interface PreviewRow {
  line: number;
  symbol: string;
  details: string;
  status: PreviewStatus;
  message?: string;
  previousDetails?: string;
}

export interface ImportTotals {
  valid: number;
  duplicates: number;
  unchanged: number;
  invalid: number;
  ignoredWeekends?: number;
}

// A stored quote as the core lists it (ids of older files may be numbers).
export type StoredQuote = QuotePoint & { id: string | number; item_id?: string | number };

export type QuoteRowIn = QuoteRow;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The shortest text that reads back to the same number.
export function numText(v: number): string {
  return String(v);
}

const kCanonicalUtc = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

// A time text as the ISO UTC text with milliseconds. A bare date of a transaction counts as 12:00
// UTC of that day; any other text that does not parse is kept as it is.
export function normalizeTimeKey(text: string, bareDateAtNoonUtc = false): string {
  // Already in that form: parsing would give the same text back (or fail and keep it).
  if (kCanonicalUtc.test(text)) return text;
  const t = text.trim();
  if (bareDateAtNoonUtc && /^\d{4}-\d{2}-\d{2}$/.test(t)) {
    const d = parseIsoDateText(`${t}T12:00:00Z`);
    return d ? d.toISOString() : text;
  }
  const d = parseIsoDateText(t);
  return d ? d.toISOString() : text;
}

// A stored time as the tables show it, in the display zone and the given locale; a text that does
// not parse is shown as it is.
function shownTime(text: string, locale: string | undefined, bareDateAtNoonUtc = false): string {
  const key = normalizeTimeKey(text, bareDateAtNoonUtc);
  return kCanonicalUtc.test(key) ? tableTimeText(key, locale) : text;
}

export function quoteKey(itemId: string, time: string): string {
  return `${itemId}|${normalizeTimeKey(time)}`;
}

const sameOptional = (a: number | null | undefined, b: number | null | undefined) => (a ?? null) === (b ?? null);

export function isExactQuoteMatch(row: ImportRow, stored: StoredQuote): boolean {
  return (
    normalizeTimeKey(row.timestamp ?? '') === normalizeTimeKey(stored.timestamp) &&
    row.price === stored.price &&
    sameOptional(row.open, stored.open) &&
    sameOptional(row.low, stored.low) &&
    sameOptional(row.high, stored.high) &&
    sameOptional(row.volume, stored.volume)
  );
}

// The key under which a transaction counts as already present. Clearing-account entries compare by
// the money they move (the amount, else units × price, else the one given), however it was written;
// other items by every field and the note.
export function transactionKey(tx: Transaction): string {
  const date = normalizeTimeKey(tx.date, true);
  const taxes = isNum(tx.taxes) ? tx.taxes : 0;
  if (tx.item_id === kClearingAccountId) {
    const q = isNum(tx.quantity) ? tx.quantity : null;
    const p = isNum(tx.price) ? tx.price : null;
    const money = isNum(tx.amount) ? tx.amount : q !== null && p !== null ? q * p : (q ?? p ?? 0);
    return `${tx.item_id}|${tx.type}|${date}|${numText(money)}|${numText(taxes)}`;
  }
  const opt = (v: number | null | undefined) => (isNum(v) ? numText(v) : '');
  return `${tx.item_id}|${tx.type}|${date}|${opt(tx.quantity)}|${opt(tx.price)}|${opt(tx.taxes)}|${(tx.notes ?? '').trim()}`;
}

// The clearing-account entry the core adds for a buy, sell or dividend, or null for other types.
export function mirrorOf(tx: Transaction): Transaction | null {
  const q = isNum(tx.quantity) ? tx.quantity : 0;
  const p = isNum(tx.price) ? tx.price : 0;
  const a = isNum(tx.amount) ? tx.amount : 0;
  const t = isNum(tx.taxes) ? tx.taxes : 0;
  let value: number;
  if (tx.type === 'buy') value = -(q * p + t);
  else if (tx.type === 'sell') value = q * p - t;
  else if (tx.type === 'dividend') value = a - t;
  else return null;
  return {
    id: '',
    item_id: kClearingAccountId,
    type: value >= 0 ? 'credit' : 'debit',
    date: tx.date,
    quantity: null,
    price: null,
    amount: Math.abs(value),
    taxes: 0,
  };
}

export function quoteDetails(
  row: {
    timestamp?: string;
    price?: number | null;
    open?: number | null;
    low?: number | null;
    high?: number | null;
    volume?: number | null;
    rawPrice?: number | null;
    rawOpen?: number | null;
    rawLow?: number | null;
    rawHigh?: number | null;
    currencyValue?: number | null;
  },
  locale?: string,
): string {
  const time = shownTime(row.timestamp ?? '', locale);
  const extras = (o: unknown, l: unknown, h: unknown) =>
    (isNum(o) ? `, open ${numText(o)}` : '') + (isNum(l) ? `, low ${numText(l)}` : '') + (isNum(h) ? `, high ${numText(h)}` : '');
  let text: string;
  if (isNum(row.currencyValue)) {
    text =
      `${time} raw price ${isNum(row.rawPrice) ? numText(row.rawPrice) : ''}` +
      extras(row.rawOpen, row.rawLow, row.rawHigh) +
      `; currency ${numText(row.currencyValue)}; converted price ${isNum(row.price) ? numText(row.price) : ''}` +
      extras(row.open, row.low, row.high);
  } else {
    text = `${time} price ${isNum(row.price) ? numText(row.price) : ''}` + extras(row.open, row.low, row.high);
  }
  return text + (isNum(row.volume) ? `, volume ${numText(row.volume)}` : '');
}

export function transactionDetailsText(tx: Transaction, locale?: string): string {
  const n = isNum(tx.quantity) ? numText(tx.quantity) : isNum(tx.amount) ? numText(tx.amount) : '';
  return `${tx.type} ${n} on ${shownTime(tx.date, locale, true)}`;
}

const na = (v: unknown) => (isNum(v) ? numText(v) : 'n/a');

export function duplicateMessage(row: ImportRow, locale?: string): string {
  if (row.kind === 'quote') {
    return (
      `Duplicate quote for ${row.symbol} (line ${row.line}) - date: ${row.timestamp ? shownTime(row.timestamp, locale) : 'n/a'}, price: ${na(row.price)}, ` +
      `open: ${na(row.open)}, low: ${na(row.low)}, high: ${na(row.high)}, volume: ${na(row.volume)}.`
    );
  }
  const tx = row.tx;
  return (
    `Duplicate transaction for ${row.symbol} (line ${row.line}) - type: ${tx?.type ?? 'n/a'}, date: ${tx?.date ? shownTime(tx.date, locale, true) : 'n/a'}, ` +
    `quantity: ${na(tx?.quantity)}, price: ${na(tx?.price)}, amount: ${na(tx?.amount)}, taxes: ${na(tx?.taxes)}.`
  );
}

// Marks each quote row whose item already holds a quote at the same time.
export function attachQuoteDuplicates(rows: ImportRow[], storedByItem: ReadonlyMap<string, readonly StoredQuote[]>, locale?: string): void {
  const index = new Map<string, StoredQuote>();
  for (const [itemId, quotes] of storedByItem) {
    for (const q of quotes) index.set(quoteKey(itemId, q.timestamp), q);
  }
  for (const row of rows) {
    if (row.error || !row.itemId || !row.timestamp) continue;
    const stored = index.get(quoteKey(row.itemId, row.timestamp));
    if (!stored) continue;
    row.duplicateId = String(stored.id);
    row.duplicatePreviousDetails = quoteDetails(stored, locale);
    row.duplicateExactMatch = isExactQuoteMatch(row, stored);
  }
}

// Marks each transaction row equal to a stored transaction of its item.
export function attachTransactionDuplicates(rows: ImportRow[], storedByItem: ReadonlyMap<string, readonly Transaction[]>, locale?: string): void {
  const index = new Map<string, Transaction>();
  for (const txs of storedByItem.values()) {
    for (const tx of txs) index.set(transactionKey(tx), tx);
  }
  for (const row of rows) {
    if (row.error || !row.itemId || !row.tx) continue;
    const stored = index.get(transactionKey(row.tx));
    if (!stored) continue;
    row.duplicateId = String(stored.id);
    row.duplicatePreviousDetails = transactionDetailsText(stored, locale);
  }
}

export function importTotals(rows: readonly ImportRow[], ignoredWeekends?: number): ImportTotals {
  const totals: ImportTotals = { valid: 0, duplicates: 0, unchanged: 0, invalid: 0 };
  for (const r of rows) {
    if (r.error) totals.invalid++;
    else if (!r.duplicateId) totals.valid++;
    else if (r.kind === 'quote' && r.duplicateExactMatch) totals.unchanged++;
    else totals.duplicates++;
  }
  if (ignoredWeekends !== undefined) totals.ignoredWeekends = ignoredWeekends;
  return totals;
}

export function previewRows(rows: readonly ImportRow[], max = kPreviewMaxRows, locale?: string): { rows: PreviewRow[]; truncated: boolean } {
  const out: PreviewRow[] = [];
  for (const r of rows.slice(0, max)) {
    const name = r.newItem?.name ?? r.itemName;
    const symbol = name ? `${r.symbol} / ${name}` : r.symbol;
    if (r.error) {
      out.push({ line: r.line, symbol, details: r.kind === 'quote' ? 'Quote row' : 'Transaction row', status: 'invalid', message: r.error });
      continue;
    }
    let details = r.kind === 'quote' ? quoteDetails(r, locale) : r.tx ? transactionDetailsText(r.tx, locale) : '';
    if (r.newItem) details += ` (new item: ${r.newItem.name})`;
    const status: PreviewStatus = !r.duplicateId ? 'ok' : r.kind === 'quote' && r.duplicateExactMatch ? 'unchanged' : 'duplicate';
    const row: PreviewRow = { line: r.line, symbol, details, status };
    if (r.duplicatePreviousDetails !== undefined) row.previousDetails = r.duplicatePreviousDetails;
    out.push(row);
  }
  return { rows: out, truncated: rows.length > max };
}

const countFormats = new Map<string, Intl.NumberFormat>();

// Digits with the grouping of the given (else the default) locale.
export function groupedCount(n: number, locale?: string): string {
  const key = locale ?? '';
  let f = countFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
    countFormats.set(key, f);
  }
  return f.format(n);
}

export type DuplicateAnswer = 'skip' | 'skipAll' | 'overwrite' | 'overwriteAll';

export interface ResolutionHooks {
  // Asks about one duplicate; undefined when the question was dismissed.
  ask(row: ImportRow): Promise<DuplicateAnswer | undefined>;
  // Stored clearing-account entries, read when some row belongs to the clearing account.
  storedClearingEntries(): Promise<readonly Transaction[]>;
  // Whether the core adds a clearing-account entry to each buy, sell and dividend it saves.
  autoMirror: boolean;
  progress?(processed: number, total: number): void;
  // After each row in order (taken, skipped, invalid or a duplicate), its position from 1; not after
  // a dismissed question.
  rowDone?(position: number): void;
  trace?(step: string, details: Record<string, unknown>): void;
}

export type Resolution =
  | { cancelled: true; line: number; symbol: string }
  | {
      cancelled: false;
      imported: number;
      overwritten: number;
      skipped: number;
      importedItemIds: Set<string>;
      quotesToImport: QuoteRowIn[];
      transactionsToImport: Transaction[];
    };

// Walks the rows and decides, asking about duplicates, which are stored. Clearing-account lines of a
// transaction file come last and are skipped when equal to a stored entry or to the entry the core
// will add for a trade taken in this run (only while that mirroring is on); equal lines of the file
// itself are all taken.
export async function resolveDuplicates(rows: readonly ImportRow[], hooks: ResolutionHooks): Promise<Resolution> {
  const ordered = [
    ...rows.filter((r) => !(r.kind === 'transaction' && r.itemId === kClearingAccountId)),
    ...rows.filter((r) => r.kind === 'transaction' && r.itemId === kClearingAccountId),
  ];
  const clearingIndex = new Set<string>();
  if (ordered.some((r) => r.kind === 'transaction' && r.itemId === kClearingAccountId)) {
    for (const tx of await hooks.storedClearingEntries()) clearingIndex.add(transactionKey(tx));
  }
  const total = ordered.filter((r) => !r.error).length;
  let processed = 0;
  let remembered: DuplicateAnswer | null = null;
  const result = {
    cancelled: false as const,
    imported: 0,
    overwritten: 0,
    skipped: 0,
    importedItemIds: new Set<string>(),
    quotesToImport: [] as QuoteRowIn[],
    transactionsToImport: [] as Transaction[],
  };
  // Decides one row; true when its duplicate question was dismissed.
  const decide = async (row: ImportRow): Promise<boolean> => {
    if (row.error || !row.itemId) {
      result.skipped++;
      return false;
    }
    if (row.kind === 'transaction' && row.itemId === kClearingAccountId && row.tx && clearingIndex.has(transactionKey(row.tx))) {
      result.skipped++;
      return false;
    }
    if (row.duplicateId) {
      if (row.kind === 'quote' && row.duplicateExactMatch) {
        result.skipped++;
        return false;
      }
      let answer: DuplicateAnswer | null = remembered;
      if (answer === null) {
        const given = await hooks.ask(row);
        if (given === undefined) return true;
        answer = given;
        if (given === 'skipAll' || given === 'overwriteAll') {
          remembered = given;
          hooks.trace?.('set-global-duplicate-action', { action: given });
        }
      }
      if (answer === 'skip' || answer === 'skipAll') {
        result.skipped++;
        return false;
      }
    }
    if (row.kind === 'quote') {
      result.quotesToImport.push({
        id: row.duplicateId ?? '',
        item_id: row.itemId,
        timestamp: row.timestamp ?? '',
        price: row.price as number,
        open: row.open ?? null,
        low: row.low ?? null,
        high: row.high ?? null,
        volume: row.volume ?? null,
      });
    } else if (row.tx) {
      const tx: Transaction = { ...row.tx, id: row.duplicateId ?? '', item_id: row.itemId };
      result.transactionsToImport.push(tx);
      if (hooks.autoMirror && tx.item_id !== kClearingAccountId) {
        const mirror = mirrorOf(tx);
        if (mirror) clearingIndex.add(transactionKey(mirror));
      }
    }
    result.importedItemIds.add(row.itemId);
    if (row.duplicateId) result.overwritten++;
    else result.imported++;
    processed++;
    hooks.progress?.(processed, total);
    return false;
  };
  for (const [index, row] of ordered.entries()) {
    if (await decide(row)) return { cancelled: true, line: row.line, symbol: row.symbol };
    hooks.rowDone?.(index + 1);
  }
  return result;
}

export function completionMessage(r: { imported: number; overwritten: number; skipped: number }, created: number): string {
  return `Imported: ${r.imported}, overwritten: ${r.overwritten}, skipped: ${r.skipped}` + (created > 0 ? `, new items created: ${created}` : '');
}

// Whether the preview's "Import" is enabled: some row to store; for an import that may end with
// every row already present (`allowUnchangedOnly`), also such rows alone.
export function canImportPreview(t: ImportTotals, allowUnchangedOnly: boolean): boolean {
  return t.valid + t.duplicates > 0 || (allowUnchangedOnly && t.unchanged > 0);
}

// The preview's "Rows:" line.
export function previewSummary(t: ImportTotals): string {
  return (
    `${t.valid} valid, ${t.duplicates} duplicates, ${t.invalid} invalid` +
    (t.unchanged > 0 ? `, ${t.unchanged} already present` : '') +
    (t.ignoredWeekends !== undefined ? `, ${t.ignoredWeekends} ignored weekends` : '')
  );
}

export function previewStatusChip(row: PreviewRow): { label: string; icon: string } {
  switch (row.status) {
    case 'ok':
      return { label: 'OK', icon: 'check_circle' };
    case 'unchanged':
      return { label: 'Already present', icon: 'done_all' };
    case 'duplicate':
      return { label: 'Duplicate', icon: 'content_copy' };
    default:
      return { label: row.message || 'Invalid', icon: 'error' };
  }
}

// Rows (by index) that show their stored counterpart: the first five duplicates or unchanged rows
// with previous details; "same" when both texts agree after trimming, else "differs".
export function previousMarks(rows: readonly PreviewRow[]): Map<number, 'same' | 'differs'> {
  const marks = new Map<number, 'same' | 'differs'>();
  for (let i = 0; i < rows.length && marks.size < 5; i++) {
    const r = rows[i];
    if ((r.status !== 'duplicate' && r.status !== 'unchanged') || r.previousDetails === undefined) continue;
    marks.set(i, r.previousDetails.trim() === r.details.trim() ? 'same' : 'differs');
  }
  return marks;
}
