import { afterEach, describe, expect, it } from 'vitest';

import { multiplyByCurrency } from '../portfolio/currency-multiply';
import {
  deleteIntradayTexts,
  deleteSelectionTexts,
  deleteWeekendTexts,
  multiplyConfirm,
  nearestQuoteId,
  nextSort,
  priceTrends,
  QuoteFormatter,
  resizeQuoteWidths,
  sortQuotes,
  splitAppliedText,
  type QuoteRow,
} from './quotes-tab';

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

const q = (id: string, timestamp: string, price: number, volume: number | null = null): QuoteRow => ({
  id,
  item_id: '9',
  timestamp,
  price,
  open: null,
  low: null,
  high: null,
  volume,
});

describe('quote table', () => {
  const rows = [
    q('3', '2026-03-03T10:00:00.000Z', 5, 100),
    q('1', '2026-03-01T10:00:00.000Z', 4, null),
    q('2', '2026-03-02T10:00:00.000Z', 6, 50),
    q('4', '2026-03-02T10:00:00.000Z', 6, null),
  ];

  it('sorts by column with missing values last ascending and first descending', () => {
    const ids = (col: Parameters<typeof sortQuotes>[1], dir: 'asc' | 'desc') => sortQuotes(rows, col, dir).map((r) => r.id);
    expect(ids('datetime', 'asc')).toEqual(['1', '2', '4', '3']);
    expect(ids('volume', 'asc')).toEqual(['2', '3', '1', '4']);
    expect(ids('volume', 'desc')).toEqual(['4', '1', '3', '2']);
    expect(ids('price', 'asc')).toEqual(['1', '3', '2', '4']);
    expect(nextSort({ col: 'price', dir: 'asc' }, 'price')).toEqual({ col: 'price', dir: 'desc' });
    expect(nextSort({ col: 'price', dir: 'desc' }, 'volume')).toEqual({ col: 'volume', dir: 'asc' });
  });

  it('colours each price against the one before it in time', () => {
    expect(Object.fromEntries(priceTrends(rows))).toEqual({ '1': 'same', '2': 'up', '4': 'same', '3': 'down' });
    expect(nearestQuoteId(rows, '2026-03-02T20:00:00.000Z')).toBe('2');
    expect(nearestQuoteId([], '2026-03-02T20:00:00.000Z')).toBeNull();
  });

  it('writes cells and confirmations in the user locale and zone', () => {
    process.env.TZ = 'America/New_York';
    const row = { ...q('1', '2026-03-07T01:00:00.000Z', 1234.5, 1.25), open: 2, high: null };
    expect(new QuoteFormatter('en-US').cells(row)).toEqual({
      time: 'Mar 06, 2026, 08:00 PM',
      price: '1,234.5000',
      open: '2.00',
      low: '—',
      high: '—',
      volume: '1.25',
    });
    expect(new QuoteFormatter('de-DE').cells({ ...row, timestamp: 'garbage' }).time).toBe('garbage');
    // The total's and the clearing account's prices are sums of money: to the cent.
    expect(new QuoteFormatter('en-US', true).cells({ ...row, price: 26054.77 }).price).toBe('26,054.77');
    expect(deleteSelectionTexts([row], 'en-US').message).toBe(
      'Delete this quote entry? (Date/Time: Mar 06, 2026, 08:00 PM | Price: 1,234.50) This cannot be undone.',
    );
    expect(deleteSelectionTexts([row, row]).message).toBe('Delete 2 selected quote entries? This cannot be undone.');
    expect(deleteIntradayTexts(1).message).toBe('Delete 1 duplicate quote entry (keeping latest per calendar day)? This cannot be undone.');
    expect(deleteWeekendTexts(3)).toEqual({ title: 'Delete Weekend Quotes', message: 'Delete 3 weekend quote entries? This cannot be undone.' });
    expect(splitAppliedText('q/2', '2026-01-01', '2026-02-01', 3, 1)).toBe(
      'Applied formula q/2 from 2026-01-01 to 2026-02-01.\n\nQuotes updated: 3\nTransactions updated: 1',
    );
  });

  it('summarises a multiplication by its earliest and latest quote', () => {
    process.env.TZ = 'UTC';
    const converted = multiplyByCurrency(
      [q('b', '2026-03-03T10:00:00.000Z', 3), q('a', '2026-03-02T10:00:00.000Z', 2)],
      [{ timestamp: '2026-03-01T00:00:00.000Z', price: 1.5 }],
    );
    if (!converted.ok) throw new Error(converted.error);
    const confirm = multiplyConfirm(converted.rows, 'Euro', 'EUR', 'en-US');
    expect(confirm.message).toBe('Multiply 2 selected quotes by "Euro" (EUR)?');
    expect(confirm.rows).toEqual([
      ['Mar 02, 2026, 10:00 AM', '2.00', '1.50', '3.00'],
      ['Mar 03, 2026, 10:00 AM', '3.00', '1.50', '4.50'],
    ]);
    expect(multiplyConfirm(converted.rows.slice(0, 1), 'Euro', 'EUR').rows.length).toBe(1);
    expect(multiplyConfirm(converted.rows.slice(0, 1), 'Euro', 'EUR').message).toBe('Multiply 1 selected quote by "Euro" (EUR)?');
  });
});

describe('quote column widths', () => {
  it('the other columns share the rest in proportion, none below the minimum, the sum 100', () => {
    const base = { datetime: 30, price: 14, open: 14, low: 14, high: 14, volume: 14 };
    const cases: [Parameters<typeof resizeQuoteWidths>[1], number, typeof base][] = [
      ['datetime', 40, { datetime: 40, price: 12, open: 12, low: 12, high: 12, volume: 12 }],
      ['datetime', 70, { datetime: 60, price: 8, open: 8, low: 8, high: 8, volume: 8 }],
      // 76 shared as 30 : 14 : 14 : 14 : 14 of 86.
      ['volume', 24, { datetime: 26.512, price: 12.372, open: 12.372, low: 12.372, high: 12.372, volume: 24 }],
    ];
    for (const [col, requested, want] of cases) {
      const got = resizeQuoteWidths(base, col, requested);
      for (const [k, v] of Object.entries(want)) expect(got[k as keyof typeof base], `${col} ${requested} ${k}`).toBeCloseTo(v, 2);
      expect(Object.values(got).reduce((a, b) => a + b, 0)).toBeCloseTo(100, 6);
    }
  });
});
