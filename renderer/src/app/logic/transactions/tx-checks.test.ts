import { afterAll, describe, expect, it } from 'vitest';

import type { ImportRow } from '../io/import-rows';
import type { Transaction } from '../models';
import { markImportRefusals, unitsText } from './tx-checks';
import type { TransactionType } from '../contract.generated';
import { transaction } from '../testing/records';

const originalTz = process.env['TZ'];
process.env['TZ'] = 'Europe/Berlin';
afterAll(() => {
  process.env['TZ'] = originalTz;
});

const stored = (id: string, type: TransactionType, date: string, quantity: number | null): Transaction =>
  transaction({ id, item_id: '7', type, date, quantity, price: 10, amount: null, taxes: 0, notes: null, mirror_tx_id: null, recurring_id: null });
const row = (line: number, type: TransactionType, date: string, quantity: number | null, extra: Partial<ImportRow> = {}): ImportRow => ({
  kind: 'transaction',
  line,
  symbol: 'ABC',
  itemId: '7',
  itemName: 'Abc Corp',
  tx: { ...stored('', type, date, quantity), id: '' },
  ...extra,
});

// Apple-like item 7 holds 70 bought on 1 March and 20 sold on 10 March.
const holding = new Map([['7', [stored('1', 'buy', '2026-03-01T12:00:00.000Z', 70), stored('3', 'sell', '2026-03-10T12:00:00.000Z', 20)]]]);

describe('import preview: the rows the core would refuse', () => {
  it.each([
    [
      'a sell of 100000 with 70 held',
      [row(2, 'sell', '2026-03-05T12:00:00.000Z', 100000)],
      ['Cannot sell 100000 Abc Corp on 2026-03-05 13:00: only 70 held at that date'],
    ],
    [
      "a sell of exactly what is held after the file's own buy",
      [row(2, 'buy', '2026-03-11T12:00:00.000Z', 0.3), row(3, 'sell', '2026-03-12T12:00:00.000Z', 50.3)],
      [undefined, undefined],
    ],
    [
      "a sell dated before the file's buy",
      [row(2, 'sell', '2026-03-11T12:00:00.000Z', 60), row(3, 'buy', '2026-03-12T12:00:00.000Z', 10)],
      ['Cannot sell 60 Abc Corp on 2026-03-11 13:00: only 50 held at that date', undefined],
    ],
    [
      'a refused sell leaves the holding for the next one',
      [row(2, 'sell', '2026-03-11T12:00:00.000Z', 60), row(3, 'sell', '2026-03-12T12:00:00.000Z', 50)],
      ['Cannot sell 60 Abc Corp on 2026-03-11 13:00: only 50 held at that date', undefined],
    ],
    [
      "an earlier sell that empties the stored sell's holding",
      [row(2, 'sell', '2026-03-02T12:00:00.000Z', 60)],
      ['Cannot sell 20 Abc Corp on 2026-03-10 13:00: only 10 held at that date'],
    ],
    ['negative units', [row(2, 'buy', '2026-10-25T12:00:00.000Z', -3)], ['Units must not be negative: buy of -3 Abc Corp on 2026-10-25 13:00']],
    [
      'a buy or sell of 0 units (a dividend needs none)',
      [row(2, 'sell', '2026-03-12T12:00:00.000Z', 0), row(3, 'buy', '2026-10-25T01:30:00.000Z', 0), row(4, 'dividend', '2026-03-12T12:00:00.000Z', 0)],
      ['Units must be above 0: sell of 0 Abc Corp on 2026-03-12 13:00', 'Units must be above 0: buy of 0 Abc Corp on 2026-10-25 02:30', undefined],
    ],
    [
      'a buy at a negative price across the clock change',
      [row(2, 'buy', '2026-10-25T01:30:00.000Z', 2, {}), row(3, 'sell', '2026-10-25T12:00:00.000Z', 1)].map((r, i) =>
        i === 0 ? { ...r, tx: { ...r.tx!, price: -5 } } : r,
      ),
      ['Price must not be negative: -5 for a buy of Abc Corp on 2026-10-25 02:30', undefined],
    ],
    [
      'a dividend of a negative amount',
      [row(2, 'dividend', '2026-03-12T12:00:00.000Z', null)].map((r) => ({ ...r, tx: { ...r.tx!, price: null, amount: -30 } })),
      ['Amount must not be negative: -30 for a dividend of Abc Corp on 2026-03-12 13:00'],
    ],
    [
      'a cash credit of a negative amount is left to the cash rule',
      [row(2, 'credit', '2026-03-12T12:00:00.000Z', null)].map((r) => ({ ...r, tx: { ...r.tx!, price: null, amount: -30 } })),
      [undefined],
    ],
    ['a duplicate of a stored sell is not counted twice', [row(2, 'sell', '2026-03-10T12:00:00.000Z', 20, { duplicateId: '3' })], [undefined]],
  ] as const)('%s', (_name, rows, errors) => {
    const copy = rows.map((r) => ({ ...r }));
    markImportRefusals(copy, holding);
    expect(copy.map((r) => r.error)).toEqual(errors);
  });

  it('a stored oversell of an older file refuses nothing unless the file makes it larger', () => {
    const oversold = new Map([['7', [stored('1', 'buy', '2026-03-01T12:00:00.000Z', 70), stored('3', 'sell', '2026-03-10T12:00:00.000Z', 100)]]]);
    const rows = [row(2, 'buy', '2026-03-11T12:00:00.000Z', 4), row(3, 'sell', '2026-03-12T12:00:00.000Z', 4)];
    markImportRefusals(rows, oversold);
    expect(rows.map((r) => r.error)).toEqual([undefined, undefined]);
    const earlier = [row(2, 'sell', '2026-03-02T12:00:00.000Z', 1)];
    markImportRefusals(earlier, oversold);
    expect(earlier[0].error).toBe('Cannot sell 100 Abc Corp on 2026-03-10 13:00: only 69 held at that date');
  });

  it('writes units as the core does', () => {
    expect([unitsText(100000), unitsText(0.1 + 0.2), unitsText(-3), unitsText(1 / 3)]).toEqual(['100000', '0.3', '-3', '0.3333333333']);
  });
});
