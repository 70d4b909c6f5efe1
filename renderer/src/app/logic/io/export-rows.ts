// Rows of the quote and transaction CSV exports and of the workbook's "Transactions" sheet. Times
// are written as the local date and the local time with its offset, so a file read back anywhere
// names the same instants.
import { kClearingAccountId, type StoredQuote } from './import-rows';
import { roundCents } from '../common/decimal';
import { parseIsoDateText } from '../common/iso-date';
import type { ExportPayloadIn } from '../contract.generated';
import type { InvestmentItem, Transaction } from '../models';

// What the exports send the core (the form it reads).
export type ExportPayload = ExportPayloadIn;

export const kExportBeforeLoad = 'The portfolio is not loaded yet, so there is nothing to export. Try again once its items are shown.';

export const kQuoteColumns = ['name', 'symbol', 'date', 'time', 'price', 'open', 'low', 'high', 'volume'];
export const kTransactionColumns = ['symbol', 'transaction', 'date', 'time', 'qty', 'price', 'tax', 'notes'];
export const kSheetColumns = ['Date', 'Symbol', 'Name', 'Type', 'Units', 'Price', 'Fees/Taxes', 'Total'];

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The local date "YYYY-MM-DD" and time "HH:MM:SS±hh:mm" of an ISO time text; two empty texts when
// it does not parse.
export function localDateTime(text: string): { date: string; time: string } {
  const d = parseIsoDateText(text ?? '');
  if (!d) return { date: '', time: '' };
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return {
    date: `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`,
    time: `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`,
  };
}

const compare = (a: string, b: string) => a.localeCompare(b);

export interface ItemQuotes {
  item: InvestmentItem;
  quotes: readonly StoredQuote[];
}

export function buildQuoteExportRows(data: readonly ItemQuotes[]): Record<string, unknown>[] {
  const rows: Record<string, unknown>[] = [];
  for (const { item, quotes } of data) {
    for (const q of quotes) {
      const { date, time } = localDateTime(q.timestamp);
      rows.push({
        name: item.name,
        symbol: item.symbol,
        date,
        time,
        price: num(q.price),
        open: num(q.open),
        low: num(q.low),
        high: num(q.high),
        volume: num(q.volume),
      });
    }
  }
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the rows hold texts, numbers and nulls
  const key = (r: Record<string, unknown>, k: string) => String(r[k] ?? '');
  return rows.sort(
    (a, b) =>
      compare(key(a, 'symbol'), key(b, 'symbol')) ||
      compare(key(a, 'date'), key(b, 'date')) ||
      compare(key(a, 'time'), key(b, 'time')) ||
      compare(key(a, 'name'), key(b, 'name')),
  );
}

export interface ItemTransactions {
  item: InvestmentItem;
  transactions: readonly Transaction[];
}

// The user's own entries: every transaction of an ordinary item, and of the clearing account those
// that are not the automatic counterpart of a trade (a credit or debit linked to its trade). A
// deposit entered through the account's own dialog is a buy of the account, linked to a counterpart
// of its own, and is the user's.
export function ownTransactions(item: InvestmentItem, txs: readonly Transaction[]): Transaction[] {
  if (item.id !== kClearingAccountId) return [...txs];
  const linked = (tx: Transaction) => tx.mirror_tx_id !== null && tx.mirror_tx_id !== undefined && tx.mirror_tx_id !== '';
  return txs.filter((tx) => !((tx.type === 'credit' || tx.type === 'debit') && linked(tx)));
}

// A transaction saved with its amount alone writes the amount in the price cell, which an import
// reads back as the amount.
function priceCell(tx: Transaction): number | null {
  const amountOnly = num(tx.quantity) === null && num(tx.price) === null && num(tx.amount) !== null;
  return amountOnly ? num(tx.amount) : num(tx.price);
}

export function buildTransactionExportRows(data: readonly ItemTransactions[]): Record<string, unknown>[] {
  const rows: Record<string, unknown>[] = [];
  for (const { item, transactions } of data) {
    for (const tx of ownTransactions(item, transactions)) {
      const { date, time } = localDateTime(tx.date);
      rows.push({
        symbol: item.symbol,
        transaction: tx.type,
        date,
        time,
        qty: num(tx.quantity),
        price: priceCell(tx),
        tax: num(tx.taxes),
        notes: tx.notes ?? null,
      });
    }
  }
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the rows hold texts, numbers and nulls
  const key = (r: Record<string, unknown>, k: string) => String(r[k] ?? '');
  return rows
    .map((r, i) => ({ r, i }))
    .sort(
      (a, b) =>
        compare(key(a.r, 'symbol'), key(b.r, 'symbol')) ||
        compare(key(a.r, 'date'), key(b.r, 'date')) ||
        compare(key(a.r, 'time'), key(b.r, 'time')) ||
        a.i - b.i,
    )
    .map((x) => x.r);
}

const kTypeLabels: Record<string, string> = { buy: 'Buy', sell: 'Sell', dividend: 'Dividend', credit: 'Credit', debit: 'Debit' };

// The money a transaction moved: its amount, else units × price; taxes are added to a buy and
// subtracted from everything else.
export function transactionTotal(tx: Transaction): number | null {
  const amount = num(tx.amount);
  const q = num(tx.quantity);
  const p = num(tx.price);
  const base = amount ?? (q !== null && p !== null ? q * p : null);
  if (base === null) return null;
  const taxes = num(tx.taxes) ?? 0;
  return tx.type === 'buy' ? base + taxes : base - taxes;
}

export function buildTransactionExcelRows(data: readonly ItemTransactions[]): Record<string, unknown>[] {
  const rows: { date: string; i: number; row: Record<string, unknown> }[] = [];
  for (const { item, transactions } of data) {
    for (const tx of ownTransactions(item, transactions)) {
      rows.push({
        date: tx.date,
        i: rows.length,
        row: {
          Date: localDateTime(tx.date).date,
          Symbol: item.symbol,
          Name: item.name,
          Type: kTypeLabels[tx.type] ?? tx.type,
          Units: num(tx.quantity),
          Price: num(tx.price),
          // Sums of money to the cent (units × price is a double with any tail).
          'Fees/Taxes': roundCents(num(tx.taxes)),
          Total: roundCents(transactionTotal(tx)),
        },
      });
    }
  }
  rows.sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : a.i - b.i));
  return rows.map((r) => r.row);
}

export function quotesPayload(rows: Record<string, unknown>[]): ExportPayload {
  return { columns: [...kQuoteColumns], rows, title: 'Quotes' };
}

export function transactionsPayload(rows: Record<string, unknown>[]): ExportPayload {
  return { columns: [...kTransactionColumns], rows, title: 'Transactions' };
}

export function excelPayload(portfolioRows: readonly Record<string, unknown>[], txRows: Record<string, unknown>[]): ExportPayload {
  const copies = portfolioRows.map((r) => ({ ...r }));
  const columns = copies.length > 0 ? Object.keys(copies[0]) : [];
  return {
    columns,
    rows: copies,
    title: 'Portfolio',
    sheets: [
      { title: 'Portfolio', columns: [...columns], rows: copies },
      { title: 'Transactions', columns: [...kSheetColumns], rows: txRows },
    ],
  };
}
