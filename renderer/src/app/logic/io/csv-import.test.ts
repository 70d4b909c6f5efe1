import { afterAll, beforeEach, describe, expect, it } from 'vitest';

import {
  matchHeaders,
  normalizeClearingEntry,
  parseCsvNumber,
  parseCsvRows,
  planMissingItems,
  tokenizeCsv,
  unguardCsvText,
  csvFileProblem,
} from './csv-import';
import type { InvestmentItem } from '../models';
import { item as coreItem } from '../testing/records';

const originalTz = process.env['TZ'];
afterAll(() => {
  process.env['TZ'] = originalTz;
});
beforeEach(() => {
  process.env['TZ'] = 'UTC';
});

function item(id: string, symbol: string, extra: Partial<InvestmentItem> = {}): InvestmentItem {
  return coreItem({ id, symbol, name: `${symbol} name`, category: 'stock', isSystem: id === '1' || id === '2', ...extra });
}
const ITEMS = [item('1', 'CASH'), item('2', 'TOTAL'), item('3', 'ABC'), item('4', 'XYZ')];

describe('tokenizer', () => {
  it.each([
    [
      'a,b\n1,2',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      'a;b;c,d\n1;2,3',
      [
        ['a', 'b', 'c,d'],
        ['1', '2,3'],
      ],
    ],
    ['a;b,c\n1;2', [['a;b', 'c'], ['1;2']]],
    [
      'symbol\tdate\tprice,eur\nABC\t2024-01-02\t1,5',
      [
        ['symbol', 'date', 'price,eur'],
        ['ABC', '2024-01-02', '1,5'],
      ],
    ],
    ['a\tb,c', [['a\tb', 'c']]],
    [
      'a,b\r\n"x, ""y""",2\r\n',
      [
        ['a', 'b'],
        ['x, "y"', '2'],
      ],
    ],
    [
      'a,b\n"multi\nline",2\n\n  ,  \n3,4',
      [
        ['a', 'b'],
        ['multi\nline', '2'],
        ['3', '4'],
      ],
    ],
    [
      'a,b\rab"c"d,2',
      [
        ['a', 'b'],
        ['abcd', '2'],
      ],
    ],
    [' a , b ', [[' a ', ' b ']]],
    ['', []],
  ])('%j', (text, expected) => {
    expect(tokenizeCsv(text)).toEqual(expected);
  });

  it('matches headers after normalising, first candidate first', () => {
    expect(matchHeaders(['Item Symbol', 'Fetched At', 'Close', 'Price'], 'quotes')).toMatchObject({ symbol: 0, dateTime: 1, price: 3, close: 2 });
    expect(matchHeaders(['Ticker', 'Datum', 'Close'], 'quotes').dateTime).toBeUndefined();
    expect(matchHeaders(['Symbol', 'Type', 'Date', 'Shares', 'Fees', 'Memo'], 'transactions')).toMatchObject({
      symbol: 0,
      type: 1,
      date: 2,
      quantity: 3,
      taxes: 4,
      notes: 5,
    });
  });
});

describe('numbers', () => {
  it.each([
    ['1.234,56', 1234.56],
    ['1,234.56', 1234.56],
    ['1,5', 1.5],
    ['1,234', 1.234],
    ['1 234,5', 1234.5],
    ['-2.5e3', -2500],
    ['+.5', 0.5],
    ['12abc', null],
    ['1.2.3', null],
    ['0x1A', null],
    ['', null],
    ['  ', null],
    ['Infinity', null],
    ['1e999', null],
    ['1,234,567', null],
    ['€12', null],
  ])('%j reads %j', (cell, expected) => {
    expect(parseCsvNumber(cell)).toBe(expected);
  });
});

describe('quote rows', () => {
  const parse = (text: string, tz = 'UTC') => {
    process.env['TZ'] = tz;
    return parseCsvRows(text, 'quotes', ITEMS);
  };

  it.each([
    ['UTC', 'symbol,date,price\nABC,2024-01-15,10', '2024-01-15T20:00:00.000Z'],
    ['Asia/Tokyo', 'symbol,date,price\nABC,2024-01-15,10', '2024-01-15T11:00:00.000Z'],
    ['America/New_York', 'symbol,date,time,price\nABC,2024-01-15,,10', '2024-01-16T01:00:00.000Z'],
    ['America/New_York', 'symbol,date,time,price\nABC,2024-01-15,10:30,10', '2024-01-15T10:30:00.000Z'],
    ['Europe/Berlin', 'symbol,date,time,price\nABC,2024-01-16,00:30:00+01:00,10', '2024-01-15T23:30:00.000Z'],
    ['Europe/Berlin', 'symbol,date,price\nABC,2024-01-15T10:30:00,10', '2024-01-15T09:30:00.000Z'],
    ['Europe/Berlin', 'symbol,date,price\nABC,2024-01-15T10:30:00+02:00,10', '2024-01-15T08:30:00.000Z'],
  ])('in %s %j is stored at %s', (tz, text, iso) => {
    const [row] = parse(text, tz);
    expect(row.error).toBeUndefined();
    expect(row.timestamp).toBe(iso);
  });

  it.each([
    ['Ticker;Datum;Close\nabc;2024-01-15;1.234,5', 'Missing required headers (symbol, date/time or fetched_at, price/close)'],
    ['symbol,time,price\nABC,10:00,1', 'Missing required headers (symbol, date/time or fetched_at, price/close)'],
    ['symbol,date,price\n,2024-01-15,1', 'Missing symbol'],
    ['symbol,date,price\nABC,15.01.2024,1', 'Invalid date/time'],
    ['symbol,date,price\nABC,2024-02-30,1', 'Invalid date/time'],
    ['symbol,date,price\nABC,2024-01-15,12abc', 'Invalid price'],
    ['symbol,date,price\nABC,2024-01-15,1.2.3', 'Invalid price'],
  ])('%j: %s', (text, message) => {
    expect(parse(text)[0].error).toBe(message);
  });

  it('reads semicolon files with decimal commas, close as price, system symbols and new symbols', () => {
    const rows = parse(
      'Symbol;Date;Close;Open;Volume;Name;Notes\nabc;2024-03-01;12,5;;1000;;\ninvestment history;2024-03-01;1;;;;\ncash;2024-03-01;2;;;;\nnew;2024-03-01;3;;;New Co;hi',
    );
    expect(rows.map((r) => [r.line, r.symbol, r.itemId, r.price, r.open, r.volume])).toEqual([
      [2, 'ABC', '3', 12.5, null, 1000],
      [3, 'TOTAL', '2', 1, null, null],
      [4, 'CASH', '1', 2, null, null],
      [5, 'NEW', undefined, 3, null, null],
    ]);
    expect(rows[3].newItem).toEqual({ name: 'New Co', providedName: 'New Co', note: 'hi', providedNote: 'hi' });
  });

  it('counts lines by records: blank records skipped, a quoted line break is one record', () => {
    const rows = parse('symbol,date,price,notes\n\nABC,2024-01-01,1,"a\nb"\nABC,2024-01-02,2,');
    expect(rows.map((r) => r.line)).toEqual([2, 3]);
  });
});

describe('transaction rows', () => {
  const parse = (text: string, tz = 'UTC') => {
    process.env['TZ'] = tz;
    return parseCsvRows(text, 'transactions', ITEMS);
  };

  // Noon of the local day stays on that day in every zone; noon UTC is the next day east of +12.
  it.each([
    ['UTC', '2024-01-15T12:00:00.000Z'],
    ['America/Los_Angeles', '2024-01-15T20:00:00.000Z'],
    ['Pacific/Auckland', '2024-01-14T23:00:00.000Z'],
    ['Pacific/Kiritimati', '2024-01-14T22:00:00.000Z'],
  ])('a bare date, or an empty time cell, is 12:00 local time of that day in %s', (tz, want) => {
    expect(parse('symbol,transaction,date,qty,price\nABC,buy,2024-01-15,1,2', tz)[0].tx?.date).toBe(want);
    expect(parse('symbol,transaction,date,time,qty,price\nABC,buy,2024-01-15, ,1,2', tz)[0].tx?.date).toBe(want);
  });

  it.each([
    ['Asia/Kolkata', '10:30', '2024-01-15T10:30:00.000Z'],
    ['Asia/Kolkata', '10:30+05:30', '2024-01-15T05:00:00.000Z'],
    ['Asia/Kolkata', '', '2024-01-15T06:30:00.000Z'],
  ])('in %s a time cell %j stores %s', (tz, time, want) => {
    expect(parse(`symbol,transaction,date,time,qty,price\nABC,buy,2024-01-15,${time},1,2`, tz)[0].tx?.date).toBe(want);
  });

  it.each([
    ['symbol,transaction,date,time,qty,price\nABC,buy,,10:00,1,2', 'Invalid date/time'],
    ['symbol,date,qty\nABC,2024-01-15,1', 'Missing required headers (symbol, transaction, date/time)'],
    ['symbol,transaction,date,qty\nQQQ,buy,2024-01-15,1', 'Unknown symbol'],
    ['symbol,transaction,date,qty\nABC,swap,2024-01-15,1', 'Invalid transaction type'],
    ['symbol,transaction,date,qty\nABC,buy,2024-01-15,1', 'Buy/Sell requires qty and price'],
    ['symbol,transaction,date,qty,price\nABC,dividend,2024-01-15,,', 'Dividend/Credit/Debit requires qty or price as amount'],
  ])('%j: %s', (text, message) => {
    expect(parse(text)[0].error).toBe(message);
  });

  it.each([
    ['ABC,dividend,2024-01-15,,20', { type: 'dividend', quantity: null, price: 20, amount: 20 }],
    ['ABC,dividend,2024-01-15,4,5', { type: 'dividend', quantity: 4, price: 5, amount: 20 }],
    ['ABC,credit,2024-01-15,7,', { type: 'credit', quantity: 7, price: null, amount: 7 }],
    ['CASH,credit,2024-01-15,,50', { item_id: '1', type: 'credit', quantity: 50, price: 1, amount: 50 }],
    ['CASH,debit,2024-01-15,-50,', { item_id: '1', type: 'credit', quantity: 50, price: 1, amount: 50 }],
    ['CASH,debit,2024-01-15,0,', { item_id: '1', type: 'credit', quantity: 0, price: 1, amount: 0 }],
  ])('%s stores an amount', (line, fields) => {
    const [row] = parse(`symbol,transaction,date,qty,price\n${line}`);
    expect(row.error).toBeUndefined();
    expect(row.tx).toMatchObject(fields);
  });

  it('reads notes an export guarded against formulas back to their text', () => {
    const rows = parse(
      'symbol,transaction,date,qty,price,notes\n' +
        ["'=1+2", "'@SUM(A1)", '+41', "'-x", "''=quoted", "'plain", '"\'\t=1"'].map((note) => `ABC,dividend,2024-01-15,,1,${note}`).join('\n'),
    );
    // Notes are trimmed after the apostrophe is gone, so the tab goes too.
    expect(rows.map((r) => r.tx?.notes)).toEqual(['=1+2', '@SUM(A1)', '+41', '-x', "'=quoted", "'plain", '=1']);
    expect(['', "'", "'a", "a'=", "'-1"].map(unguardCsvText)).toEqual(['', "'", "'a", "a'=", '-1']);
  });

  it('drops automatic counterpart lines before counting', () => {
    const rows = parse('symbol,transaction,date,qty,price,notes\nABC,buy,2024-01-15,1,2,\nCASH,debit,2024-01-15,2,,-> Buy 1 ABC');
    expect(rows).toHaveLength(1);
  });

  it('leaves other items alone when normalising clearing entries', () => {
    const tx = { id: '', item_id: '3', type: 'credit' as const, date: 'x', quantity: -5, amount: -5 };
    expect(normalizeClearingEntry(tx)).toBe(tx);
  });
});

describe('missing items', () => {
  it('takes palette colours not yet used, one item per symbol, names from any row', () => {
    process.env['TZ'] = 'UTC';
    const items = [...ITEMS.slice(0, 2), item('3', 'ABC', { color: '#1976d2' }), item('4', 'XYZ', { color: '#388e3c' })];
    const rows = parseCsvRows('symbol,date,price,name\nN1,2024-01-01,1,\nN2,2024-01-01,1,\nN1,2024-01-02,1,First\nN3,2024-01-01,1,', 'quotes', items);
    const planned = planMissingItems(rows, items, ' Server A ');
    expect(planned.map((p) => [p.symbol, p.item.name, p.item.color, p.item.serverId])).toEqual([
      ['N1', 'First', '#f57c00', 'Server A'],
      ['N2', 'N2', '#d32f2f', 'Server A'],
      ['N3', 'N3', '#7b1fa2', 'Server A'],
    ]);
    expect(planMissingItems(rows, items, '  ')[0].item.serverId).toBeNull();
  });
});

describe('files that cannot be imported', () => {
  it.each([
    ['', 'q.csv is empty: it holds no rows to import.'],
    ['\uFEFF \r\n\n', 'q.csv is empty: it holds no rows to import.'],
    ['PK\u0003\u0004\u0000\u0000payload', 'q.csv is not a text file (it looks like binary data), so it cannot be read as CSV.'],
    ['\uFFFD\uFFFDJFIF\uFFFD', 'q.csv is not a text file (it looks like binary data), so it cannot be read as CSV.'],
    ['symbol,date,price\nABC,2024-01-02,1\n', null],
    // One stray undecodable character in a long text file is still a text file.
    [`symbol,date,price,notes\n${'ABC,2024-01-02,1,ok\n'.repeat(10)}ABC,2024-01-03,2,caf\uFFFD\n`, null],
  ])('%j', (content, problem) => {
    expect(csvFileProblem(content, 'q.csv')).toBe(problem);
  });
});
