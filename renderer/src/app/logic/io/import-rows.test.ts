import { afterAll, beforeEach, describe, expect, it } from 'vitest';

import { parseCsvRows } from './csv-import';
import {
  type DuplicateAnswer,
  type ImportRow,
  attachQuoteDuplicates,
  attachTransactionDuplicates,
  completionMessage,
  duplicateMessage,
  importTotals,
  previewRows,
  quoteDetails,
  resolveDuplicates,
  transactionDetailsText,
  transactionKey,
} from './import-rows';
import type { InvestmentItem, Transaction } from '../models';
import { item as coreItem, transaction } from '../testing/records';

const originalTz = process.env['TZ'];
afterAll(() => {
  process.env['TZ'] = originalTz;
});
beforeEach(() => {
  process.env['TZ'] = 'UTC';
});

const item = (id: string, symbol: string): InvestmentItem =>
  coreItem({ id, symbol, name: `${symbol} name`, category: 'stock', isSystem: id === '1' || id === '2' });
const ITEMS = [item('1', 'CASH'), item('2', 'TOTAL'), item('3', 'ABC')];

function hooks(opts: { answers?: (DuplicateAnswer | undefined)[]; stored?: Transaction[]; autoMirror?: boolean } = {}) {
  const asked: number[] = [];
  const answers = [...(opts.answers ?? [])];
  return {
    asked,
    h: {
      ask: async (row: ImportRow) => {
        asked.push(row.line);
        return answers.shift();
      },
      storedClearingEntries: async () => opts.stored ?? [],
      autoMirror: opts.autoMirror ?? true,
    },
  };
}

const txFile = (lines: string) => parseCsvRows(`symbol,transaction,date,qty,price\n${lines}`, 'transactions', ITEMS);
const deposit = (amount: number, date = '2024-01-15T12:00:00.000Z', extra: Partial<Transaction> = {}): Transaction =>
  transaction({ id: '9', item_id: '1', type: 'credit', date, quantity: null, price: null, amount, taxes: 0, ...extra });

describe('clearing-account lines', () => {
  it.each([
    ["a sell's counterpart, mirroring on: skipped", 'ABC,sell,2024-01-15,10,5\nCASH,credit,2024-01-15,50,', true, [], 1, 1],
    ["a sell's counterpart, mirroring off: the deposit is kept", 'ABC,sell,2024-01-15,10,5\nCASH,credit,2024-01-15,50,', false, [], 2, 0],
    ["a buy's counterpart debit", 'ABC,buy,2024-01-15,10,5\nCASH,debit,2024-01-15,50,', true, [], 1, 1],
    ['a lone deposit', 'CASH,credit,2024-01-15,50,', true, [], 1, 0],
    ['two equal deposits: both kept', 'CASH,credit,2024-01-15,50,\nCASH,credit,2024-01-15,,50', true, [], 2, 0],
    ['a deposit already stored (amount only)', 'CASH,credit,2024-01-15,50,', true, [deposit(50)], 0, 1],
    ['a deposit already stored with its amount as price', 'CASH,credit,2024-01-15,,50', true, [deposit(50, undefined, { price: 50 })], 0, 1],
    ['a deposit on another day', 'CASH,credit,2024-01-16,50,', true, [deposit(50)], 1, 0],
  ])('%s', async (_name, lines, autoMirror, stored, imported, skipped) => {
    const rows = txFile(lines);
    attachTransactionDuplicates(rows, new Map([['1', stored]]));
    const { h, asked } = hooks({ autoMirror, stored });
    const r = await resolveDuplicates(rows, h);
    expect(asked).toEqual([]);
    expect(r).toMatchObject({ cancelled: false, imported, skipped });
  });

  it.each([
    ['ABC,buy,2024-01-15,10,5,2\nCASH,debit,2024-01-15,52,,', 1],
    ['ABC,sell,2024-01-15,10,5,2\nCASH,credit,2024-01-15,48,,', 1],
    ['ABC,buy,2024-01-15,10,5,2\nCASH,debit,2024-01-15,50,,', 0],
  ])('fees move the counterpart: %j skips %i', async (lines, skipped) => {
    const rows = parseCsvRows(`symbol,transaction,date,qty,price,tax\n${lines}`, 'transactions', ITEMS);
    expect(await resolveDuplicates(rows, hooks().h)).toMatchObject({ skipped });
  });

  it('the cash line comes after the trade whatever the file order', async () => {
    const rows = txFile('CASH,credit,2024-01-15,50,\nABC,sell,2024-01-15,10,5');
    const r = await resolveDuplicates(rows, hooks().h);
    expect(r.cancelled === false && r.transactionsToImport.map((t) => t.type)).toEqual(['sell']);
  });

  it('keys read a stored bare date as 12:00 UTC', () => {
    expect(transactionKey(deposit(50, '2024-01-15'))).toBe(transactionKey(deposit(50)));
    expect(transactionKey(deposit(50))).toBe('1|credit|2024-01-15T12:00:00.000Z|50|0');
    // The same deposit written as units at 1, as a lone price, or as an amount.
    expect(transactionKey(deposit(50, undefined, { amount: null, quantity: 50, price: 1 }))).toBe(transactionKey(deposit(50)));
    expect(transactionKey(deposit(50, undefined, { amount: 50, price: 50 }))).toBe(transactionKey(deposit(50)));
  });
});

describe('duplicate questions', () => {
  const stored: Transaction[] = [
    transaction({ id: '11', item_id: '3', date: '2024-01-15T12:00:00.000Z', quantity: 1, price: 2, amount: 2, taxes: 0, notes: null }),
    transaction({ id: '12', item_id: '3', date: '2024-01-16T12:00:00.000Z', quantity: 1, price: 2, amount: 2, taxes: 0, notes: null }),
  ];
  const file = () => {
    const rows = txFile('ABC,buy,2024-01-15,1,2\nABC,buy,2024-01-16,1,2\nABC,buy,2024-01-17,1,2');
    attachTransactionDuplicates(rows, new Map([['3', stored]]));
    return rows;
  };

  it.each([
    ['skipAll', [['skipAll']], [2], { imported: 1, overwritten: 0, skipped: 2 }],
    ['overwriteAll', [['overwriteAll']], [2], { imported: 1, overwritten: 2, skipped: 0 }],
    ['skip then overwrite', [['skip'], ['overwrite']], [2, 3], { imported: 1, overwritten: 1, skipped: 1 }],
  ] as const)('%s', async (_n, answers, askedLines, counts) => {
    const { h, asked } = hooks({ answers: answers.map((a) => a[0]) });
    const r = await resolveDuplicates(file(), h);
    expect(asked).toEqual(askedLines);
    expect(r).toMatchObject(counts);
    if (!r.cancelled && counts.overwritten === 2) expect(r.transactionsToImport.map((t) => t.id)).toEqual(['11', '12', '']);
  });

  it('a dismissed question cancels everything', async () => {
    const r = await resolveDuplicates(file(), hooks({ answers: [undefined] }).h);
    expect(r).toEqual({ cancelled: true, line: 2, symbol: 'ABC' });
  });

  it('writes the question with n/a for absent values', () => {
    expect(duplicateMessage(file()[0], 'en-US')).toBe(
      'Duplicate transaction for ABC (line 2) - type: buy, date: Jan 15, 2024, 12:00 PM, quantity: 1, price: 2, amount: 2, taxes: 0.',
    );
  });
});

describe('quote duplicates', () => {
  const storedQuotes = [
    { id: 5, timestamp: '2024-01-15T20:00:00Z', price: 10, open: null, low: null, high: null, volume: null },
    { id: 6, timestamp: '2024-01-16T20:00:00.000Z', price: 11, open: 1 },
  ];

  it('an equal quote is already present and skipped silently; another price asks; new rows count as valid', async () => {
    const rows = parseCsvRows(
      'symbol,date,price,open\nABC,2024-01-15,10,\nABC,2024-01-16,12,1\nABC,2024-01-17,13,\nABC,bad,1,\nNEW,2024-01-15,1,',
      'quotes',
      ITEMS,
    );
    attachQuoteDuplicates(rows, new Map([['3', storedQuotes]]), 'en-US');
    expect(importTotals(rows)).toEqual({ valid: 2, duplicates: 1, unchanged: 1, invalid: 1 });
    expect(previewRows(rows, undefined, 'en-US').rows.map((r) => [r.symbol, r.status, r.details, r.previousDetails ?? r.message])).toEqual([
      ['ABC / ABC name', 'unchanged', 'Jan 15, 2024, 08:00 PM price 10', 'Jan 15, 2024, 08:00 PM price 10'],
      ['ABC / ABC name', 'duplicate', 'Jan 16, 2024, 08:00 PM price 12, open 1', 'Jan 16, 2024, 08:00 PM price 11, open 1'],
      ['ABC / ABC name', 'ok', 'Jan 17, 2024, 08:00 PM price 13', undefined],
      ['ABC / ABC name', 'invalid', 'Quote row', 'Invalid date/time'],
      ['NEW / NEW', 'ok', 'Jan 15, 2024, 08:00 PM price 1 (new item: NEW)', undefined],
    ]);
    const { h, asked } = hooks({ answers: ['skip'] });
    const r = await resolveDuplicates(rows, h);
    expect(asked).toEqual([3]);
    expect(r).toMatchObject({ imported: 1, skipped: 4, overwritten: 0 });
    expect(completionMessage({ imported: 1, overwritten: 0, skipped: 3 }, 2)).toBe('Imported: 1, overwritten: 0, skipped: 3, new items created: 2');
  });

  it('cuts the preview at the limit', () => {
    const rows = parseCsvRows('symbol,date,price\n' + 'ABC,2024-01-15,1\n'.repeat(12), 'quotes', ITEMS);
    expect(previewRows(rows, 5)).toMatchObject({ truncated: true, rows: { length: 5 } });
  });

  it('writes converted rows with their raw values', () => {
    expect(quoteDetails({ timestamp: '2024-01-15T20:00:00Z', price: 20, open: 2, rawPrice: 10, rawOpen: 1, currencyValue: 2, volume: 7 }, 'en-US')).toBe(
      'Jan 15, 2024, 08:00 PM raw price 10, open 1; currency 2; converted price 20, open 2, volume 7',
    );
  });
});

describe('preview times', () => {
  // A plan buy at 00:30 on 1 February in Berlin is stored as 23:30 UTC the day before; the preview
  // and the duplicate question show it as the tables do, in the display zone.
  it.each([
    ['Europe/Berlin', '2026-01-31T23:30:00.000Z', 'buy 2 on Feb 01, 2026, 12:30 AM'],
    ['America/New_York', '2026-01-31T23:30:00.000Z', 'buy 2 on Jan 31, 2026, 06:30 PM'],
    // New Zealand's clocks went forward at 02:00 that morning: +13:00, not +12:00.
    ['Pacific/Auckland', '2026-09-26T23:00:00.000Z', 'buy 2 on Sep 27, 2026, 12:00 PM'],
    ['America/New_York', '2026-03-08', 'buy 2 on Mar 08, 2026, 08:00 AM'],
    ['Europe/Berlin', 'not a date', 'buy 2 on not a date'],
  ])('%s: %s', (zone, date, expected) => {
    process.env['TZ'] = zone;
    const tx = { ...deposit(0, date), type: 'buy' as const, quantity: 2, amount: null };
    expect(transactionDetailsText(tx, 'en-US')).toBe(expected);
  });

  it('shows a quote preview row in the display zone', () => {
    process.env['TZ'] = 'Europe/Berlin';
    const rows = parseCsvRows('symbol,date,price\nABC,2026-02-01T00:30:00+01:00,10', 'quotes', ITEMS);
    expect(previewRows(rows, undefined, 'de-DE').rows[0].details).toBe('01. Feb. 2026, 00:30 price 10');
    expect(duplicateMessage(rows[0], 'en-US')).toMatch(/ - date: Feb 01, 2026, 12:30 AM, price: 10,/);
  });
});

describe('preview texts', () => {
  it('summarises the totals and marks the first five previous lines', async () => {
    const { previewSummary, previousMarks, previewStatusChip } = await import('./import-rows');
    expect(previewSummary({ valid: 1, duplicates: 2, unchanged: 0, invalid: 3 })).toBe('1 valid, 2 duplicates, 3 invalid');
    expect(previewSummary({ valid: 1, duplicates: 0, unchanged: 4, invalid: 0, ignoredWeekends: 0 })).toBe(
      '1 valid, 0 duplicates, 0 invalid, 4 already present, 0 ignored weekends',
    );
    const dup = (i: number, prev: string) => ({ line: i, symbol: 'A', details: ' x ', status: 'duplicate' as const, previousDetails: prev });
    const rows = [{ line: 1, symbol: 'A', details: 'x', status: 'ok' as const }, dup(2, 'x'), dup(3, 'y'), dup(4, 'x'), dup(5, 'x'), dup(6, 'x'), dup(7, 'x')];
    expect([...previousMarks(rows)]).toEqual([
      [1, 'same'],
      [2, 'differs'],
      [3, 'same'],
      [4, 'same'],
      [5, 'same'],
    ]);
    expect(previewStatusChip({ line: 1, symbol: '', details: '', status: 'invalid', message: 'Invalid price' })).toEqual({
      label: 'Invalid price',
      icon: 'error',
    });
    expect(previewStatusChip({ line: 1, symbol: '', details: '', status: 'invalid' }).label).toBe('Invalid');
  });
});
