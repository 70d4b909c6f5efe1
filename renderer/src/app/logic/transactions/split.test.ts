import { afterAll, describe, expect, it } from 'vitest';

import {
  splitAffectedRows,
  splitAffectedTransactionCount,
  splitFormulaError,
  splitPreview,
  splitRange,
  splitRequest,
  type SplitQuote,
  type SplitTransaction,
} from './split';

const originalTz = process.env['TZ'];
process.env['TZ'] = 'Europe/Zurich';
afterAll(() => {
  process.env['TZ'] = originalTz;
});

// Zurich is UTC+1 in January: 23:30Z on the 1st is already the 2nd locally.
const quotes: SplitQuote[] = [
  { id: '1', timestamp: '2024-01-01T08:00:00.000Z', price: 100 },
  { id: '2', timestamp: '2024-01-01T23:30:00.000Z', price: 3 },
  { id: '3', timestamp: '2024-01-02T10:00:00.000Z', price: 6 },
  { id: '4', timestamp: '2024-01-03T12:00:00.000Z', price: 0 },
  { id: '5', timestamp: '2024-01-04T12:00:00.000Z', price: 50 },
];

describe('splitRange', () => {
  it('spans local midnight of the first day to 23:59:59 of the last', () => {
    expect(splitRange(quotes, '2', '4')).toEqual({
      startDate: '2024-01-02',
      endDate: '2024-01-03',
      startAt: '2024-01-01T23:00:00.000Z',
      endAt: '2024-01-03T22:59:59.000Z',
    });
    expect(splitRange(quotes, '2', 'nope')).toBeNull();
  });
});

describe('splitFormulaError', () => {
  it.each([
    // formula → the text under the formula field
    ['q/2', null],
    ['', null],
    ['1/(q-1)', null], // no finite value for a price of 1 only: that quote is left out
    ['q/2,5', "Formula must contain 'q' and only use operators +, -, *, / and parentheses"],
    ['2/x', "Formula must contain 'q' and only use operators +, -, *, / and parentheses"],
    ['2*q+', 'Invalid formula: unexpected end of formula'],
    ['q)(', 'Invalid formula: unexpected ")" at position 2'],
  ])('%j says %j', (formula, error) => {
    expect(splitFormulaError(formula)).toBe(error);
  });
});

describe('splitAffectedRows', () => {
  const ids = (start: string, end: string, formula: string) => splitAffectedRows(quotes, splitRange(quotes, start, end), formula).map((r) => r.id);

  it.each([
    ['1', '5', 'q*2', ['1', '2', '3', '5']], // 0*2 is left out
    ['2', '3', 'q/2', ['2', '3']], // one local day, whatever the time
    ['1', '5', '1/q', ['1', '2', '3', '5']], // 1/0 is left out
    ['1', '5', 'q-5', ['1', '3', '5']], // non-positive new prices are left out (3-5, 0-5)
    ['4', '1', 'q/2', []], // start after end
    ['1', '5', '2*q+', []], // valid characters, no valid expression
    ['1', '5', 'q/2,5', []],
    ['1', '5', '', []],
  ])('%s..%s with %j', (start, end, formula, expected) => {
    expect(ids(start, end, formula)).toEqual(expected);
  });

  it('gives old and new prices in time order', () => {
    const shuffled = [quotes[4], quotes[0], quotes[2]];
    const rows = splitAffectedRows(shuffled, splitRange(shuffled, '1', '5'), 'q*2');
    expect(rows.map((r) => [r.id, r.oldPrice, r.newPrice])).toEqual([
      ['1', 100, 200],
      ['3', 6, 12],
      ['5', 50, 100],
    ]);
  });

  it('requests the affected ids, or nothing when none is affected', () => {
    const range = splitRange(quotes, '1', '5');
    expect(splitRequest('1/q', range, splitAffectedRows(quotes, range, '1/q'))).toEqual({
      apply: true,
      formula: '1/q',
      startDate: '2024-01-01',
      endDate: '2024-01-04',
      startAt: '2023-12-31T23:00:00.000Z',
      endAt: '2024-01-04T22:59:59.000Z',
      affectedQuoteIds: ['1', '2', '3', '5'],
    });
    expect(splitRequest('q/2', splitRange(quotes, '4', '1'), [])).toBeNull();
  });

  it('previews the first, the count left out and the last row', () => {
    const rows = splitAffectedRows(quotes, splitRange(quotes, '1', '4'), 'q/2');
    expect(splitPreview(rows)).toMatchObject({ first: { id: '1' }, omitted: 1, last: { id: '3' } });
    expect(splitPreview(rows.slice(0, 1))).toMatchObject({ first: { id: '1' }, omitted: 0, last: null });
    expect(splitPreview([])).toEqual({ first: null, omitted: 0, last: null });
  });
});

describe('splitAffectedTransactionCount', () => {
  it('counts the transactions in the range; a bare date is noon UTC', () => {
    const range = splitRange(quotes, '2', '4'); // 2024-01-01T23:00Z .. 2024-01-03T22:59:59Z
    const buy = (date: string): SplitTransaction => ({ date, type: 'buy', price: 10 });
    const txs = [
      buy('2024-01-01T22:59:59.000Z'),
      buy('2024-01-01T23:00:00.000Z'),
      buy('2024-01-02'),
      buy('2024-01-03T22:59:59.000Z'),
      buy('2024-01-03T23:00:00.000Z'),
      buy('2024-01-04'),
      buy('garbage'),
    ];
    expect(splitAffectedTransactionCount(txs, range)).toBe(3);
    expect(splitAffectedTransactionCount(txs, null)).toBe(0);
  });

  it('counts only what the split changes: buys and sells with a price, as the core adjusts them', () => {
    const range = splitRange(quotes, '2', '4');
    const at = '2024-01-02T10:00:00.000Z';
    const txs: SplitTransaction[] = [
      { date: at, type: 'buy', price: 10 },
      { date: at, type: 'sell', price: 12 },
      { date: at, type: 'dividend', price: 3 },
      { date: at, type: 'buy', price: 0 },
      { date: at, type: 'buy', price: null },
      { date: at, type: 'sell' },
    ];
    expect(splitAffectedTransactionCount(txs, range)).toBe(2);
  });
});
