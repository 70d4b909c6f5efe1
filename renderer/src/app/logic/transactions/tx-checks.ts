// The refusals the core applies to a write of transactions, worked out ahead for the CSV import
// preview with the core's own texts: negative units, a buy or sell without units or of 0 units, a negative price or
// dividend amount, and a sell of more
// units than the item holds at its date (every buy and sell of the item in date order, then in the
// order the rows are stored: stored rows first, then the file's rows in file order). A stored sell
// that already exceeds its holding (a file of an older build) is cut at what is held, as the
// holdings are read, and refuses nothing unless the import makes it larger.
import type { ImportRow } from '../io/import-rows';
import { localWhen, parseIsoDateText } from '../common/iso-date';
import type { Transaction } from '../models';
import type { OtherWord, TransactionType } from '../contract.generated';

// Up to ten significant digits, without trailing zeros.
export function unitsText(v: number): string {
  return String(Number(v.toPrecision(10)));
}

const tolerance = (sold: number) => 1e-9 * Math.max(1, Math.abs(sold));

export function unitsError(tx: Pick<Transaction, 'type' | 'quantity' | 'date'>, itemName: string): string | null {
  const q = tx.quantity;
  if (typeof q === 'number' && q < 0) return `Units must not be negative: ${tx.type} of ${unitsText(q)} ${itemName} on ${localWhen(tx.date)}`;
  if ((tx.type === 'buy' || tx.type === 'sell') && (typeof q !== 'number' || Number.isNaN(q))) {
    return `Units are required for a ${tx.type} of ${itemName} on ${localWhen(tx.date)}`;
  }
  if ((tx.type === 'buy' || tx.type === 'sell') && q === 0) return `Units must be above 0: ${tx.type} of 0 ${itemName} on ${localWhen(tx.date)}`;
  return null;
}

// A buy, sell or dividend at a negative price, or a dividend of a negative amount, would move cash the
// wrong way; credits and debits keep their own sign rule.
export function moneyError(tx: Pick<Transaction, 'type' | 'price' | 'amount' | 'date'>, itemName: string): string | null {
  const mirrored = tx.type === 'buy' || tx.type === 'sell' || tx.type === 'dividend';
  if (mirrored && typeof tx.price === 'number' && tx.price < 0) {
    return `Price must not be negative: ${unitsText(tx.price)} for a ${tx.type} of ${itemName} on ${localWhen(tx.date)}`;
  }
  if (tx.type === 'dividend' && typeof tx.amount === 'number' && tx.amount < 0) {
    return `Amount must not be negative: ${unitsText(tx.amount)} for a ${tx.type} of ${itemName} on ${localWhen(tx.date)}`;
  }
  return null;
}

export function oversellError(sold: number, itemName: string, date: string, held: number): string {
  return `Cannot sell ${unitsText(sold)} ${itemName} on ${localWhen(date)}: only ${unitsText(held)} held at that date`;
}

interface Entry {
  type: TransactionType | OtherWord;
  quantity: number;
  seconds: number;
  order: number; // stored id, then after every stored id the file's order
  date: string;
  row?: ImportRow; // a row of the file; absent for a stored transaction
  storedId?: string;
}

const secondsOf = (text: string) => Math.floor((parseIsoDateText(text)?.getTime() ?? 0) / 1000);

// Shortfall of each sell that exceeds the holding, by entry; a sell of a row already refused counts
// for nothing.
function replay(entries: readonly Entry[], skip: ReadonlySet<ImportRow>): Map<Entry, { held: number; sold: number }> {
  const out = new Map<Entry, { held: number; sold: number }>();
  let held = 0;
  for (const e of entries) {
    if (e.row && skip.has(e.row)) continue;
    if (!(e.quantity > 0)) continue;
    if (e.type === 'buy') {
      held += e.quantity;
      continue;
    }
    if (e.quantity - held > tolerance(e.quantity)) out.set(e, { held, sold: e.quantity });
    held = Math.max(0, held - e.quantity);
  }
  return out;
}

// Marks the transaction rows the core would refuse: units first, then each item's holdings with the
// rows that are new (neither invalid nor a duplicate of a stored row).
export function markImportRefusals(rows: ImportRow[], storedByItem: ReadonlyMap<string, readonly Transaction[]>): void {
  const byItem = new Map<string, ImportRow[]>();
  for (const row of rows) {
    if (row.error || !row.tx || !row.itemId) continue;
    const name = row.itemName || `item ${row.itemId}`;
    const units = unitsError(row.tx, name) ?? moneyError(row.tx, name);
    if (units) {
      row.error = units;
      continue;
    }
    if (row.duplicateId) continue;
    if (row.tx.type !== 'buy' && row.tx.type !== 'sell') continue;
    const list = byItem.get(row.itemId) ?? [];
    list.push(row);
    byItem.set(row.itemId, list);
  }
  for (const [itemId, fileRows] of byItem) {
    const stored: Entry[] = (storedByItem.get(itemId) ?? [])
      .filter((tx) => tx.type === 'buy' || tx.type === 'sell')
      .map((tx) => ({
        type: tx.type,
        quantity: typeof tx.quantity === 'number' ? tx.quantity : 0,
        seconds: secondsOf(tx.date),
        order: Number(tx.id) || 0,
        date: tx.date,
        storedId: String(tx.id),
      }));
    const top = stored.reduce((m, e) => Math.max(m, e.order), 0);
    const fresh: Entry[] = fileRows.map((row, i) => ({
      type: row.tx!.type,
      quantity: row.tx!.quantity ?? 0,
      seconds: secondsOf(row.tx!.date),
      order: top + 1 + i,
      date: row.tx!.date,
      row,
    }));
    const sortEntries = (list: Entry[]) => list.sort((a, b) => a.seconds - b.seconds || a.order - b.order);
    const before = new Map<string, number>();
    for (const [e, o] of replay(sortEntries([...stored]), new Set())) before.set(e.storedId!, o.sold - o.held);
    const all = sortEntries([...stored, ...fresh]);
    const refused = new Set<ImportRow>();
    // A refused row leaves the sequence, which may clear a later sell: go on until nothing changes.
    for (;;) {
      let found: { entry: Entry; held: number; sold: number } | null = null;
      for (const [entry, o] of replay(all, refused)) {
        const was = entry.storedId !== undefined ? (before.get(entry.storedId) ?? 0) : 0;
        if (o.sold - o.held > was + tolerance(o.sold)) {
          found = { entry, ...o };
          break;
        }
      }
      if (!found) break;
      // Blame the sell itself when the file brings it, else the file's last row of the item before it.
      const blamed =
        found.entry.row ?? [...fresh].reverse().find((f) => !refused.has(f.row!) && f.seconds <= found.entry.seconds)?.row ?? fileRows[fileRows.length - 1];
      if (refused.has(blamed)) break;
      const name = blamed.itemName || `item ${itemId}`;
      blamed.error = oversellError(found.sold, name, found.entry.date, found.held);
      refused.add(blamed);
    }
  }
}
