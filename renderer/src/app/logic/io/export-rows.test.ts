import { afterAll, describe, expect, it } from 'vitest';

import { parseCsvRows } from './csv-import';
import {
  buildQuoteExportRows,
  buildTransactionExcelRows,
  buildTransactionExportRows,
  excelPayload,
  localDateTime,
  ownTransactions,
  transactionTotal,
} from './export-rows';
import { attachTransactionDuplicates, resolveDuplicates } from './import-rows';
import type { InvestmentItem, Transaction } from '../models';
import { item as coreItem, transaction } from '../testing/records';

const originalTz = process.env['TZ'];
afterAll(() => {
  process.env['TZ'] = originalTz;
});

const item = (id: string, symbol: string, name = `${symbol} name`): InvestmentItem =>
  coreItem({ id, symbol, name, category: 'stock', isSystem: id === '1' || id === '2' });
const tx = (f: Partial<Transaction>): Transaction => transaction({ id: '1', item_id: '3', type: 'buy', date: '', ...f });

describe('local date and time', () => {
  it.each([
    ['Europe/Berlin', '2024-01-15T23:30:00.000Z', '2024-01-16', '00:30:00+01:00'],
    ['Europe/Berlin', '2024-03-31T00:30:00.000Z', '2024-03-31', '01:30:00+01:00'],
    ['Europe/Berlin', '2024-03-31T01:30:00.000Z', '2024-03-31', '03:30:00+02:00'],
    ['Europe/Berlin', '2024-10-27T00:30:00.000Z', '2024-10-27', '02:30:00+02:00'],
    ['Europe/Berlin', '2024-10-27T01:30:00.000Z', '2024-10-27', '02:30:00+01:00'],
    ['America/New_York', '2024-01-15T12:00:00.000Z', '2024-01-15', '07:00:00-05:00'],
    ['America/New_York', '2024-01-16T01:00:00.000Z', '2024-01-15', '20:00:00-05:00'],
    ['Asia/Tokyo', '2024-01-15T20:00:00.000Z', '2024-01-16', '05:00:00+09:00'],
    ['Asia/Tokyo', 'not a time', '', ''],
  ])('in %s %s is %s %s', (tz, iso, date, time) => {
    process.env['TZ'] = tz;
    expect(localDateTime(iso)).toEqual({ date, time });
  });

  it.each(['Europe/Berlin', 'America/New_York', 'Asia/Tokyo'])('in %s an exported transaction reads back to the same instant and key', async (tz) => {
    process.env['TZ'] = tz;
    const items = [item('1', 'CASH'), item('2', 'TOTAL'), item('3', 'ABC')];
    const stored: Transaction[] = [
      tx({ id: '7', date: '2024-10-27T01:30:00.000Z', quantity: 3, price: 2, amount: 6, taxes: 1, notes: 'n' }),
      tx({ id: '8', type: 'dividend', date: '2024-03-31T01:30:00.000Z', quantity: null, price: 20, amount: 20, taxes: 0 }),
    ];
    const cash: Transaction[] = [
      tx({ id: '9', item_id: '1', type: 'credit', date: '2024-01-15T12:00:00.000Z', amount: 100, taxes: 0 }),
      tx({ id: '10', item_id: '1', type: 'debit', date: '2024-10-27T01:30:00.000Z', amount: 7, taxes: 0, mirror_tx_id: '7' }),
    ];
    const rows = buildTransactionExportRows([
      { item: items[2], transactions: stored },
      { item: items[0], transactions: cash },
    ]);
    expect(rows.map((r) => r['symbol'])).toEqual(['ABC', 'ABC', 'CASH']);
    const csv = [
      'symbol,transaction,date,time,qty,price,tax,notes',
      ...rows.map((r) =>
        Object.values(r)
          .map((v) => (v === null || v === undefined ? '' : String(v as string | number)))
          .join(','),
      ),
    ].join('\n');
    const back = parseCsvRows(csv, 'transactions', items);
    expect(back.map((r) => r.tx?.date)).toEqual(['2024-03-31T01:30:00.000Z', '2024-10-27T01:30:00.000Z', '2024-01-15T12:00:00.000Z']);
    attachTransactionDuplicates(
      back,
      new Map([
        ['3', stored],
        ['1', cash],
      ]),
    );
    const result = await resolveDuplicates(back, { ask: async () => 'skipAll', storedClearingEntries: async () => cash, autoMirror: true });
    expect(result).toMatchObject({ imported: 0, skipped: 3 });
  });
});

describe('export rows', () => {
  it('quotes sort by symbol, date, time, then name; missing values are null', () => {
    process.env['TZ'] = 'UTC';
    const rows = buildQuoteExportRows([
      { item: item('3', 'ABC', 'Zeta'), quotes: [{ id: 1, timestamp: '2024-01-02T20:00:00Z', price: 2 }] },
      {
        item: item('4', 'ABC', 'Alpha'),
        quotes: [
          { id: 2, timestamp: '2024-01-02T20:00:00Z', price: 3, volume: 5 },
          { id: 3, timestamp: '2024-01-01T20:00:00Z', price: 1 },
        ],
      },
    ]);
    expect(rows).toEqual([
      { name: 'Alpha', symbol: 'ABC', date: '2024-01-01', time: '20:00:00+00:00', price: 1, open: null, low: null, high: null, volume: null },
      { name: 'Alpha', symbol: 'ABC', date: '2024-01-02', time: '20:00:00+00:00', price: 3, open: null, low: null, high: null, volume: 5 },
      { name: 'Zeta', symbol: 'ABC', date: '2024-01-02', time: '20:00:00+00:00', price: 2, open: null, low: null, high: null, volume: null },
    ]);
  });

  it.each([
    [tx({ type: 'buy', quantity: 10, price: 5, taxes: 2 }), 52],
    [tx({ type: 'sell', quantity: 10, price: 5, taxes: 2 }), 48],
    [tx({ type: 'dividend', amount: 100, taxes: 2.5 }), 97.5],
    [tx({ type: 'sell', quantity: 10, price: 5 }), 50],
    [tx({ type: 'credit', taxes: 1 }), null],
  ])('total of %j is %j', (t, total) => {
    expect(transactionTotal(t)).toBe(total);
  });

  it("the clearing account's own entries include a deposit entered through its dialog; only trade counterparts stay out", () => {
    process.env['TZ'] = 'Europe/Berlin';
    const cash = item('1', 'CASH');
    const entries = [
      // The account's dialog stores a deposit as a buy of the account, with a counterpart of its own.
      tx({ id: '1', item_id: '1', type: 'buy', date: '2026-10-20T08:00:00.000Z', quantity: 10000, price: 1, amount: 10000, mirror_tx_id: '2' }),
      tx({ id: '2', item_id: '1', type: 'debit', date: '2026-10-20T08:00:00.000Z', amount: 10000, mirror_tx_id: '1' }),
      tx({ id: '4', item_id: '1', type: 'debit', date: '2026-10-24T21:30:00.000Z', amount: 4939.95, mirror_tx_id: '3' }),
      tx({ id: '5', item_id: '1', type: 'credit', date: '2026-10-26T08:00:00.000Z', amount: 50, mirror_tx_id: null }),
      tx({ id: '6', item_id: '1', type: 'sell', date: '2026-10-27T08:00:00.000Z', quantity: 20, price: 1, amount: 20, mirror_tx_id: '7' }),
    ];
    expect(ownTransactions(cash, entries).map((t) => t.id)).toEqual(['1', '5', '6']);
    expect(
      buildTransactionExportRows([{ item: cash, transactions: entries }]).map((r) => [r['transaction'], r['date'], r['time'], r['qty'], r['price']]),
    ).toEqual([
      ['buy', '2026-10-20', '10:00:00+02:00', 10000, 1],
      ['credit', '2026-10-26', '09:00:00+01:00', null, 50],
      ['sell', '2026-10-27', '09:00:00+01:00', 20, 1],
    ]);
    expect(buildTransactionExcelRows([{ item: cash, transactions: entries }]).map((r) => [r['Type'], r['Total']])).toEqual([
      ['Sell', 20],
      ['Credit', 50],
      ['Buy', 10000],
    ]);
  });

  it('the workbook holds sums of money to the cent', () => {
    // 7 × 12.0142 + 0.1 fees = 84.1994, written 84.2.
    const rows = buildTransactionExcelRows([
      { item: item('3', 'ABC'), transactions: [tx({ date: '2024-01-01T12:00:00.000Z', quantity: 7, price: 12.0142, taxes: 0.1 })] },
    ]);
    expect(rows.map((r) => [r['Units'], r['Price'], r['Fees/Taxes'], r['Total']])).toEqual([[7, 12.0142, 0.1, 84.2]]);
  });

  it('the workbook lists newest first with labels, and only own clearing entries', () => {
    process.env['TZ'] = 'America/New_York';
    const rows = buildTransactionExcelRows([
      {
        item: item('3', 'ABC'),
        transactions: [tx({ date: '2024-01-01T12:00:00.000Z', quantity: 1, price: 2 }), tx({ type: 'dividend', date: '2024-02-01T03:00:00.000Z', amount: 5 })],
      },
      { item: item('1', 'CASH'), transactions: [tx({ item_id: '1', type: 'debit', date: '2024-01-01T12:00:00.000Z', amount: 2, mirror_tx_id: '5' })] },
    ]);
    expect(rows.map((r) => [r['Date'], r['Type'], r['Total']])).toEqual([
      ['2024-01-31', 'Dividend', 5],
      ['2024-01-01', 'Buy', 2],
    ]);
    const payload = excelPayload([{ Symbol: 'CASH', Name: 'Cash' }], rows);
    expect(payload.columns).toEqual(['Symbol', 'Name']);
    expect(payload.sheets?.map((s) => s.title)).toEqual(['Portfolio', 'Transactions']);
    expect(excelPayload([], []).columns).toEqual([]);
  });
});
