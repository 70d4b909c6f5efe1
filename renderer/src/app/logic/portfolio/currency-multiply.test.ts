import { describe, expect, it } from 'vitest';

import { multiplyByCurrency, type PriceRow } from './currency-multiply';

const row = (id: string, timestamp: string, price: number, extra: Partial<PriceRow> = {}): PriceRow => ({
  id,
  item_id: '9',
  timestamp,
  price,
  open: null,
  low: null,
  high: null,
  volume: null,
  ...extra,
});

describe('multiplyByCurrency', () => {
  const rates = [
    { timestamp: '2026-03-05T19:00:00.000Z', price: 1.1 },
    { timestamp: '2026-03-06T19:00:00+00:00', price: 1.2 },
    { timestamp: '2026-03-07T19:00:00.000Z', price: 0 },
    { timestamp: '2026-03-08T20:00:00+01:00', price: 1.4 }, // 19:00 UTC
  ];

  it('takes the rate in force at each row instant, whatever the time text looks like', () => {
    const result = multiplyByCurrency(
      [
        row('1', '2026-03-06T19:00:00.000Z', 10, { open: 1, low: null, high: 2, volume: 500 }),
        row('2', '2026-03-07T20:00:00.000Z', 10), // rate 0 passed over: still 1.2
        row('3', '2026-03-08T19:00:00.000Z', 10),
        row('4', '2026-03-06T18:59:59.000Z', 10),
      ],
      rates,
    );
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.rows.map((r) => r.currencyValue)).toEqual([1.2, 1.2, 1.4, 1.1]);
    const first = result.rows[0];
    expect(first.converted).toEqual({ ...first.original, price: 12, open: 1.2, low: null, high: 2.4, volume: 500 });
    expect(first.original.price).toBe(10);
  });

  it('fails for a row older than every usable rate or with an invalid product', () => {
    expect(multiplyByCurrency([row('1', '2026-03-01T00:00:00.000Z', 10)], rates)).toEqual({
      ok: false,
      error: 'No usable currency quote exists at or before 2026-03-01T00:00:00.000Z.',
    });
    expect(multiplyByCurrency([row('1', '2026-03-06T00:00:00.000Z', 10)], [{ timestamp: '2026-03-05T00:00:00.000Z', price: Number.NaN }]).ok).toBe(false);
    expect(multiplyByCurrency([row('7', '2026-03-09T00:00:00.000Z', 1.5e308)], rates)).toEqual({
      ok: false,
      error: 'Multiplication produced an invalid value for quote 7.',
    });
  });
});
