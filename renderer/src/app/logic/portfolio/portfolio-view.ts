// What the portfolio screen shows beside the figures: search, sort, deletion texts, recent
// portfolio labels and compaction results.
import type { InvestmentItem, Transaction } from '../models';
import { categoryChip, fmt } from './portfolio-format';
import type { PortfolioRow } from './portfolio-rows';
import type { ColumnId, SortDir } from './table-layout';

// The words of a search text (trimmed, lower-cased in the locale's manner, split at white space).
export function searchWords(query: string, locale: string | undefined): string[] {
  const text = query.trim().toLocaleLowerCase(locale);
  return text === '' ? [] : text.split(/\s+/);
}

// The text the search words are looked up in: symbol, name, category and chip label, lower-cased in
// the locale's manner. Kept per item record (records are replaced, never changed, when an item is
// edited), so a keystroke compares strings only.
const searchKeys = new WeakMap<InvestmentItem, { locale: string | undefined; key: string }>();

function searchKey(item: InvestmentItem, locale: string | undefined): string {
  const hit = searchKeys.get(item);
  if (hit && hit.locale === locale) return hit.key;
  const key = [item.symbol ?? '', item.name ?? '', item.category ?? '', categoryChip(item).label].join(' ').toLocaleLowerCase(locale);
  searchKeys.set(item, { locale, key });
  return key;
}

// Makes the search texts of the rows ahead of the first keystroke (when the search field opens).
export function primeSearchKeys(rows: readonly PortfolioRow[], locale: string | undefined): void {
  for (const r of rows) searchKey(r.item, locale);
}

// Whether an item shows for the search words: every word occurs in its symbol, name, category and
// chip label.
export function matchesSearch(item: InvestmentItem, words: readonly string[], locale: string | undefined): boolean {
  if (words.length === 0) return true;
  const hay = searchKey(item, locale);
  return words.every((w) => hay.includes(w));
}

// The rows the search shows. An empty search gives the rows as given (the same array), so that
// nothing downstream redraws for a search that changed nothing.
export function filterRows(rows: readonly PortfolioRow[], query: string, locale: string | undefined): readonly PortfolioRow[] {
  const words = searchWords(query, locale);
  return words.length === 0 ? rows : rows.filter((r) => matchesSearch(r.item, words, locale));
}

type SortValue = string | number | null;

function sortValue(row: PortfolioRow, col: ColumnId, shares: ReadonlyMap<string, number | null>): SortValue {
  switch (col) {
    case 'name':
      return row.item.name ?? '';
    case 'category':
      return row.item.category ?? '';
    case 'timestamp':
      return row.timestamp ? row.timestamp.getTime() : null;
    case 'totalInvestPct':
      return shares.get(row.item.id) ?? null;
    default: {
      const v = row[col];
      return typeof v === 'number' && !Number.isNaN(v) ? v : null;
    }
  }
}

const collator = new Intl.Collator();

// Rows sorted by a column; missing values last in both directions, "desc" reversing only present
// values, ties in the given order. Unsorted: the rows as given.
export function sortRows(rows: readonly PortfolioRow[], col: ColumnId | null, dir: SortDir, shares: ReadonlyMap<string, number | null>): PortfolioRow[] {
  if (col === null) return [...rows];
  const keyed = rows.map((row, index) => ({ row, index, v: sortValue(row, col, shares) }));
  const sign = dir === 'desc' ? -1 : 1;
  keyed.sort((a, b) => {
    if (a.v === null || b.v === null) {
      if (a.v === null && b.v === null) return a.index - b.index;
      return a.v === null ? 1 : -1;
    }
    const c = typeof a.v === 'string' ? collator.compare(a.v, b.v as string) : (a.v as number) - (b.v as number);
    return c !== 0 ? sign * c : a.index - b.index;
  });
  return keyed.map((k) => k.row);
}

// The next sort after a header click: a new column ascending, the same column toggled.
export function nextSort(current: ColumnId | null, dir: SortDir, clicked: ColumnId): { sortCol: ColumnId; sortDir: SortDir } {
  if (current === clicked) return { sortCol: clicked, sortDir: dir === 'asc' ? 'desc' : 'asc' };
  return { sortCol: clicked, sortDir: 'asc' };
}

// ---- deletion

export const kDeleteTitle = 'Delete Investment Item';

// What a delete takes beside the items: their transactions, and the change of the clearing account
// when the cash mirrors of those transactions go with them.
export interface DeleteEffect {
  transactionCount: number;
  mirrorCount: number;
  cashChange: number;
}

// The doomed items' transactions and the cash rows that mirror them (a cash credit or debit whose
// mirror id names one of them and which that transaction names back): deleting a debit gives its
// amount back to the clearing account, deleting a credit takes it away.
export function deleteEffect(doomedTransactions: readonly Transaction[], cashTransactions: readonly Transaction[]): DeleteEffect {
  const links = new Map(doomedTransactions.map((t) => [t.id, t.mirror_tx_id ?? null] as const));
  let mirrorCount = 0;
  let cashChange = 0;
  for (const m of cashTransactions) {
    const source = m.mirror_tx_id ?? null;
    if (source === null || !links.has(source) || links.get(source) !== m.id) continue;
    if (m.type !== 'credit' && m.type !== 'debit') continue;
    mirrorCount += 1;
    if (typeof m.amount === 'number' && Number.isFinite(m.amount)) cashChange += m.type === 'debit' ? m.amount : -m.amount;
  }
  return { transactionCount: doomedTransactions.length, mirrorCount, cashChange: Math.round(cashChange * 1e8) / 1e8 };
}

function effectText(effect: DeleteEffect | null, several: boolean, locale: string | undefined): string {
  if (!effect || effect.transactionCount === 0) return '';
  const count = effect.transactionCount === 1 ? '1 transaction' : `${effect.transactionCount} transactions`;
  let text = ` and ${several ? 'their' : 'its'} ${count}`;
  if (effect.mirrorCount > 0) {
    const change = effect.cashChange;
    text += `; the clearing account changes by ${change > 0 ? '+' : ''}${fmt(change, 2, locale)}`;
  }
  return text;
}

export function deleteMessage(
  doomed: readonly InvestmentItem[],
  dependents: readonly InvestmentItem[],
  effect: DeleteEffect | null = null,
  locale: string | undefined = undefined,
): string {
  if (dependents.length > 0) {
    const first = dependents[0].name || 'Unknown item';
    const more = dependents.length > 1 ? `, and ${dependents.length - 1} more` : '';
    return `Currency item is referenced by "${first}"${more}. Do you really want to delete it?`;
  }
  const what = doomed.length === 1 ? `"${doomed[0].name}" (${doomed[0].symbol})` : `${doomed.length} items`;
  const extra = effectText(effect, doomed.length > 1, locale);
  if (extra === '') return `Delete ${what}? This action cannot be undone.`;
  return `Delete ${what}${extra}. This action cannot be undone.`;
}

export function deleteTooltip(count: number): string {
  return count > 1 ? `Delete ${count} selected items` : 'Delete selected item';
}

// ---- portfolio files

// A recent portfolio's label: the file name without folder and extension (a leading dot stays).
export function recentPortfolioLabel(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export interface InfoDialogTexts {
  title: string;
  message: string;
  details: string | null;
}

export interface CompactResult {
  status?: unknown;
  path?: unknown;
  beforeBytes?: unknown;
  afterBytes?: unknown;
  message?: unknown;
}

export function megabytes(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(2)} MB`;
}

const knownBytes = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function compactionResultTexts(result: CompactResult): InfoDialogTexts {
  if (result.status === 'success') {
    const lines: string[] = [];
    const path = trimmed(result.path);
    if (path) lines.push(`File: ${path}`);
    if (knownBytes(result.beforeBytes)) lines.push(`Before: ${megabytes(result.beforeBytes)}`);
    if (knownBytes(result.afterBytes)) lines.push(`After: ${megabytes(result.afterBytes)}`);
    if (knownBytes(result.beforeBytes) && knownBytes(result.afterBytes)) {
      lines.push(`Reclaimed: ${megabytes(Math.max(0, result.beforeBytes - result.afterBytes))}`);
    }
    return { title: 'Compact Portfolio', message: 'Portfolio compaction completed.', details: lines.length ? lines.join('\n') : null };
  }
  const message = trimmed(result.message);
  if (result.status === 'cancelled') {
    return { title: 'Compact Portfolio', message: 'Portfolio compaction was canceled.', details: message || null };
  }
  return { title: 'Compact Portfolio Failed', message: 'Could not compact the active portfolio file.', details: message || 'Unknown compaction error.' };
}

export const kNewPortfolioFailed: Omit<InfoDialogTexts, 'details'> = { title: 'New Portfolio Failed', message: 'Could not create the portfolio file.' };

export const kDeleteFailed: Omit<InfoDialogTexts, 'details'> = {
  title: 'Delete Investment Item Failed',
  message: 'Could not delete one or more selected items.',
};

// The items a delete removes: the selected non-system items, in item order.
export function deletableItems(items: readonly InvestmentItem[], selected: ReadonlySet<string>): InvestmentItem[] {
  return items.filter((i) => selected.has(i.id) && !i.isSystem);
}

// The items a context-menu quote update fetches: every selected item when the target is one of
// several selected, else the target alone; only non-system items with a quote server.
export function quoteTargets(target: InvestmentItem | null, items: readonly InvestmentItem[], selected: ReadonlySet<string>): InvestmentItem[] {
  if (!target) return [];
  const list = selected.has(target.id) && selected.size > 1 ? items.filter((i) => selected.has(i.id)) : [target];
  return list.filter((i) => !i.isSystem && (i.serverId ?? '').trim() !== '');
}
