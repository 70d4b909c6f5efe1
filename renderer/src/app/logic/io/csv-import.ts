// Reading quote and transaction CSV files into import rows: records, header roles, numbers, times,
// and the items an import creates for unknown quote symbols.
import { type ImportRow, kClearingAccountId } from './import-rows';
import { parseIsoDateText } from '../common/iso-date';
import { ITEM_COLORS } from '../item/item-colors';
import type { InvestmentItem, Transaction } from '../models';
import { isTransactionType } from '../contract.generated';

export type CsvKind = 'quotes' | 'transactions';

// Records of a CSV text; the delimiter is a tab when the first line holds more tabs than semicolons
// and more than commas, else ";" when it holds more semicolons than commas, else ",".
// Quotes toggle quoting anywhere in a field ("" inside quoting is one quote); CR, LF and CRLF end a
// record outside quoting; records holding only white space are dropped; fields are not trimmed.
export function tokenizeCsv(text: string): string[][] {
  const firstLine = text.slice(0, text.indexOf('\n') < 0 ? text.length : text.indexOf('\n'));
  const semis = firstLine.split(';').length - 1;
  const commas = firstLine.split(',').length - 1;
  const tabs = firstLine.split('\t').length - 1;
  const delim = tabs > commas && tabs > semis ? '\t' : semis > commas ? ';' : ',';
  const records: string[][] = [];
  let record: string[] = [];
  let field = '';
  let quoted = false;
  const endRecord = () => {
    record.push(field);
    field = '';
    if (record.some((f) => f.trim() !== '')) records.push(record);
    record = [];
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      if (quoted && text[i + 1] === '"') {
        field += '"';
        i++;
      } else {
        quoted = !quoted;
      }
    } else if (quoted) {
      field += c;
    } else if (c === delim) {
      record.push(field);
      field = '';
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      endRecord();
    } else {
      field += c;
    }
  }
  if (field !== '' || record.length > 0) endRecord();
  return records;
}

// Why a picked file cannot be imported at all, or null: a file with nothing but white space (or a
// byte order mark) in it, and one that is no text (a NUL byte, or more than one character in a
// hundred that could not be decoded as UTF-8).
export function csvFileProblem(content: string, fileName: string): string | null {
  if (content.replace(/^\uFEFF/, '').trim() === '') return `${fileName} is empty: it holds no rows to import.`;
  let undecodable = 0;
  for (const c of content) if (c === '\uFFFD') undecodable++;
  if (content.includes('\u0000') || undecodable * 100 > content.length) {
    return `${fileName} is not a text file (it looks like binary data), so it cannot be read as CSV.`;
  }
  return null;
}

export function normalizeHeader(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9_]/g, '');
}

type Role = 'symbol' | 'name' | 'notes' | 'dateTime' | 'date' | 'time' | 'price' | 'close' | 'open' | 'low' | 'high' | 'volume' | 'type' | 'quantity' | 'taxes';

const kQuoteRoles: Partial<Record<Role, string[]>> = {
  symbol: ['symbol', 'ticker', 'itemsymbol', 'code'],
  name: ['name', 'itemname', 'label', 'description'],
  notes: ['notes', 'note', 'comment', 'memo'],
  dateTime: ['fetchedat', 'fetched_at', 'datetime', 'timestamp', 'date'],
  date: ['date'],
  time: ['time'],
  price: ['price', 'quote', 'value', 'rate', 'currentprice'],
  close: ['close'],
  open: ['open'],
  low: ['low', 'min'],
  high: ['high', 'max'],
  volume: ['volume', 'vol'],
};

const kTransactionRoles: Partial<Record<Role, string[]>> = {
  symbol: ['symbol', 'ticker', 'itemsymbol', 'code'],
  notes: ['notes', 'note', 'comment', 'memo'],
  date: ['date', 'txdate', 'datetime', 'timestamp'],
  time: ['time'],
  price: ['price', 'unitprice', 'quote', 'close'],
  type: ['transaction', 'type', 'txtype', 'transactiontype', 'operation'],
  quantity: ['qty', 'quantity', 'shares', 'units'],
  taxes: ['tax', 'taxes', 'fee', 'fees'],
};

// Column index of each role: candidates in order, the first header equal to a candidate wins.
export function matchHeaders(header: readonly string[], kind: CsvKind): Partial<Record<Role, number>> {
  const normalized = header.map(normalizeHeader);
  const out: Partial<Record<Role, number>> = {};
  const roles = kind === 'quotes' ? kQuoteRoles : kTransactionRoles;
  for (const [role, candidates] of Object.entries(roles) as [Role, string[]][]) {
    for (const c of candidates) {
      const i = normalized.indexOf(c);
      if (i >= 0) {
        out[role] = i;
        break;
      }
    }
  }
  return out;
}

const kNumber = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

// A cell's number: white space removed; with both "," and "." the later one is the decimal point;
// a lone "," is a decimal comma (its first occurrence). What remains must be a sign, digits, one
// point and an exponent; anything else, and non-finite results, read as null.
export function parseCsvNumber(cell: string | undefined): number | null {
  if (cell === undefined) return null;
  let s = cell.replace(/\s/g, '');
  if (s === '') return null;
  const dot = s.lastIndexOf('.');
  const comma = s.lastIndexOf(',');
  if (dot >= 0 && comma >= 0) {
    s = comma > dot ? s.replace(/\./g, '').replace(',', '.') : s.replace(/,/g, '');
  } else if (comma >= 0) {
    s = s.replace(',', '.');
  }
  if (!kNumber.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

const kBareDate = /^(\d{4})-(\d{2})-(\d{2})$/;
const kOffsetEnd = /(?:z|[+-]\d{2}:?\d{2})$/i;

// A date cell and a time cell as an ISO UTC text. An empty time takes the default (none: no time);
// a given time without "Z" or an offset is UTC; the default time "local" is wall-clock time of that
// day in the computer's zone.
export function combineDateAndTime(
  dateCell: string | undefined,
  timeCell: string | undefined,
  defaultTime: { time: string; local: boolean } | null,
): string | null {
  const date = (dateCell ?? '').trim();
  if (date === '') return null;
  const time = (timeCell ?? '').trim();
  if (time === '') {
    if (!defaultTime) return null;
    if (defaultTime.local) return localTimeOfDay(date, defaultTime.time);
    return toIso(parseIsoDateText(`${date}T${defaultTime.time}Z`));
  }
  return toIso(parseIsoDateText(kOffsetEnd.test(time) ? `${date}T${time}` : `${date}T${time}Z`));
}

function localTimeOfDay(date: string, time: string): string | null {
  if (!kBareDate.test(date)) return null;
  return toIso(parseIsoDateText(`${date}T${time}`));
}

function toIso(d: Date | null): string | null {
  return d && !Number.isNaN(d.getTime()) ? d.toISOString() : null;
}

// The time a date without a time of day takes: quotes 20:00, transactions 12:00, local time of that
// day (which stays on that local day in every zone).
const defaultTimeOf = (kind: CsvKind) => ({ time: kind === 'quotes' ? '20:00:00' : '12:00:00', local: true });

// One date-time cell: a bare date takes the default time of its kind; a date-time without offset is
// local; one with "Z" or an offset keeps it.
export function parseDateTimeCell(cell: string | undefined, kind: CsvKind): string | null {
  const text = (cell ?? '').trim();
  if (text === '') return null;
  if (kBareDate.test(text)) {
    const { time } = defaultTimeOf(kind);
    return localTimeOfDay(text, time);
  }
  return toIso(parseIsoDateText(text));
}

// How the import reads times, for the preview: both rules, in the kind's words.
export function csvTimeRulesText(kind: CsvKind): string {
  const time = kind === 'quotes' ? '20:00' : '12:00';
  return (
    `Times: a time in its own column without a zone ("${time}") is UTC; add an offset such as "+05:30" for another zone. ` +
    `A date without a time (an empty time cell, or no time column) is ${time} in this computer's time zone, and a date ` +
    `and time in one cell without a zone is local time too.`
  );
}

export const kMissingQuoteHeaders = 'Missing required headers (symbol, date/time or fetched_at, price/close)';
export const kMissingTransactionHeaders = 'Missing required headers (symbol, transaction, date/time)';

function itemMap(items: readonly InvestmentItem[]): Map<string, InvestmentItem> {
  const map = new Map<string, InvestmentItem>();
  for (const item of items) map.set(item.symbol.trim().toUpperCase(), item);
  return map;
}

// Exports write a text cell that a spreadsheet would run as a formula with one apostrophe before
// it; a cell of that shape (apostrophes, then "=", "+", "-", "@", a tab or a carriage return) reads
// back as the text without that one apostrophe.
export function unguardCsvText(cell: string): string {
  return /^'+[=+\-@\t\r]/.test(cell) ? cell.slice(1) : cell;
}

export function parseCsvRows(text: string, kind: CsvKind, items: readonly InvestmentItem[]): ImportRow[] {
  const records = tokenizeCsv(text);
  if (records.length === 0) return [];
  const cols = matchHeaders(records[0], kind);
  const map = itemMap(items);
  const rows: ImportRow[] = [];
  for (let k = 1; k < records.length; k++) {
    const rec = records[k];
    const cell = (role: Role) => {
      const i = cols[role];
      return i === undefined ? undefined : unguardCsvText(rec[i] ?? '');
    };
    const row = kind === 'quotes' ? quoteRow(cell, cols, map, k + 1) : transactionRow(cell, cols, map, k + 1);
    if (row) rows.push(row);
  }
  return rows;
}

type Cell = (role: Role) => string | undefined;

function quoteRow(cell: Cell, cols: Partial<Record<Role, number>>, map: Map<string, InvestmentItem>, line: number): ImportRow {
  let symbol = (cell('symbol') ?? '').trim().toUpperCase();
  if (symbol === 'INVESTMENT HISTORY') symbol = 'TOTAL';
  const row: ImportRow = { kind: 'quote', line, symbol };
  const item = map.get(symbol);
  if (item) {
    row.itemId = item.id;
    row.itemName = item.name;
  }
  const hasDateAndTime = cols.date !== undefined && cols.time !== undefined;
  const timestamp = hasDateAndTime ? combineDateAndTime(cell('date'), cell('time'), defaultTimeOf('quotes')) : parseDateTimeCell(cell('dateTime'), 'quotes');
  const price = parseCsvNumber(cell('price')) ?? parseCsvNumber(cell('close'));
  if (timestamp) row.timestamp = timestamp;
  if (price !== null) row.price = price;
  row.open = parseCsvNumber(cell('open'));
  row.low = parseCsvNumber(cell('low'));
  row.high = parseCsvNumber(cell('high'));
  row.volume = parseCsvNumber(cell('volume'));
  if (cols.symbol === undefined || (cols.dateTime === undefined && !hasDateAndTime) || (cols.price === undefined && cols.close === undefined)) {
    row.error = kMissingQuoteHeaders;
  } else if (symbol === '') row.error = 'Missing symbol';
  else if (!timestamp) row.error = 'Invalid date/time';
  else if (price === null) row.error = 'Invalid price';
  if (!row.error && !item) {
    const name = (cell('name') ?? '').trim();
    const note = (cell('notes') ?? '').trim();
    row.newItem = { name: name || symbol };
    if (name) row.newItem.providedName = name;
    if (note) {
      row.newItem.note = note;
      row.newItem.providedNote = note;
    }
  }
  return row;
}

function transactionRow(cell: Cell, cols: Partial<Record<Role, number>>, map: Map<string, InvestmentItem>, line: number): ImportRow | null {
  const notes = (cell('notes') ?? '').trim();
  if (notes.startsWith('-> ')) return null;
  const symbol = (cell('symbol') ?? '').trim().toUpperCase();
  const row: ImportRow = { kind: 'transaction', line, symbol };
  const item = map.get(symbol);
  if (item) {
    row.itemId = item.id;
    row.itemName = item.name;
  }
  const type = (cell('type') ?? '').trim().toLowerCase();
  const date =
    cols.time !== undefined ? combineDateAndTime(cell('date'), cell('time'), defaultTimeOf('transactions')) : parseDateTimeCell(cell('date'), 'transactions');
  let quantity = parseCsvNumber(cell('quantity'));
  let price = parseCsvNumber(cell('price'));
  const taxes = parseCsvNumber(cell('taxes'));
  const cashTransfer = symbol === 'CASH' && (type === 'credit' || type === 'debit');
  if (cashTransfer) {
    if (quantity === null) quantity = price;
    price = quantity === null ? null : 1;
  }
  if (cols.symbol === undefined || cols.type === undefined || (cols.date === undefined && cols.time === undefined)) {
    row.error = kMissingTransactionHeaders;
  } else if (symbol === '') row.error = 'Missing symbol';
  else if (!item) row.error = 'Unknown symbol';
  else if (!isTransactionType(type)) row.error = 'Invalid transaction type';
  else if (!date) row.error = 'Invalid date/time';
  else if ((type === 'buy' || type === 'sell') && (quantity === null || price === null)) row.error = 'Buy/Sell requires qty and price';
  else if (quantity === null && price === null) row.error = 'Dividend/Credit/Debit requires qty or price as amount';
  if (row.error || !item || !date || !isTransactionType(type)) return row;
  const amount = quantity !== null && price !== null ? quantity * price : (quantity ?? price);
  const tx: Transaction = {
    id: '',
    item_id: item.id,
    type,
    date,
    quantity,
    price,
    amount,
    taxes: taxes ?? 0,
    notes: notes === '' ? null : notes,
    mirror_tx_id: null,
    recurring_id: null,
  };
  row.tx = normalizeClearingEntry(tx);
  return row;
}

// A credit or debit of the clearing account carries a non-negative amount: a negative one turns the
// type over, zero is a credit of 0.
export function normalizeClearingEntry(tx: Transaction): Transaction {
  if (tx.item_id !== kClearingAccountId || (tx.type !== 'credit' && tx.type !== 'debit')) return tx;
  const amount = tx.amount;
  if (typeof amount !== 'number' || !Number.isFinite(amount)) return tx;
  const out = { ...tx };
  if (amount === 0) {
    out.type = 'credit';
    if (typeof out.quantity === 'number') out.quantity = 0;
    out.amount = 0;
  } else {
    if (amount < 0) out.type = tx.type === 'credit' ? 'debit' : 'credit';
    if (typeof out.quantity === 'number') out.quantity = Math.abs(out.quantity);
    out.amount = Math.abs(amount);
  }
  return out;
}

export interface PlannedItem {
  symbol: string;
  item: InvestmentItem;
}

// One new item per distinct symbol of the rows without error and without item, in the order of each
// symbol's first row: name and note from the first row of that symbol giving them, the first palette
// colour neither used by an existing item nor given earlier in this run.
export function planMissingItems(
  rows: readonly ImportRow[],
  items: readonly InvestmentItem[],
  lastServerName: string | null,
  random: () => number = Math.random,
): PlannedItem[] {
  const taken = new Set(items.map((i) => i.color).filter((c): c is string => !!c));
  const bySymbol = new Map<string, ImportRow[]>();
  for (const r of rows) {
    if (r.error || r.itemId) continue;
    const list = bySymbol.get(r.symbol);
    if (list) list.push(r);
    else bySymbol.set(r.symbol, [r]);
  }
  const server = (lastServerName ?? '').trim();
  const out: PlannedItem[] = [];
  for (const [symbol, list] of bySymbol) {
    const name = list.find((r) => r.newItem?.providedName)?.newItem?.providedName ?? list[0].newItem?.name ?? symbol;
    const note = list.find((r) => r.newItem?.providedNote)?.newItem?.providedNote ?? null;
    let color = ITEM_COLORS.find((c) => !taken.has(c));
    if (color === undefined) color = ITEM_COLORS[Math.min(ITEM_COLORS.length - 1, Math.floor(random() * ITEM_COLORS.length))];
    taken.add(color);
    out.push({
      symbol,
      item: {
        id: '',
        symbol,
        name,
        category: 'stock',
        color,
        note,
        serverId: server === '' ? null : server,
        importServerId: null,
        importSymbol: null,
        currencyConversionEnabled: false,
        currencyConversionItemId: null,
        isSystem: false,
      },
    });
  }
  return out;
}
