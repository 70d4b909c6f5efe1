import { describe, expect, it } from 'vitest';

import { cellNumber, normalizeTableWidths, resizeTableWidths, resultColor, tableTimeText } from './item-table';

describe('item table cells', () => {
  it('writes a time in the zone of the process and leaves unreadable texts as they are', () => {
    process.env.TZ = 'Europe/Zurich';
    expect(tableTimeText('2024-01-15T14:32:17.000Z', 'en-GB')).toBe('15 Jan 2024, 15:32');
    expect(tableTimeText('2024-07-15T14:32:17.000Z', 'en-GB')).toBe('15 Jul 2024, 16:32');
    expect(tableTimeText('not a time', 'en-GB')).toBe('not a time');
  });

  it.each([
    [1234.5, 2, 2, 'en-US', '1,234.50'],
    [1234.5, 2, 2, 'de-DE', '1.234,50'],
    [0.1234567, 0, 6, 'en-US', '0.123457'],
    [null, 2, 2, 'en-US', '—'],
    [Number.NaN, 2, 2, 'en-US', '—'],
  ])('cellNumber(%s, %s..%s, %s) = %s', (v, min, max, locale, text) => {
    expect(cellNumber(v, min, max, locale)).toBe(text);
  });

  it.each([
    [5, '#2e7d32'],
    [-0.01, '#d32f2f'],
    [0, null],
    [null, null],
  ])('resultColor(%s) = %s', (v, c) => {
    expect(resultColor(v)).toBe(c);
  });
});

describe('table column widths', () => {
  const sum = (w: Record<string, number>) => Math.round(Object.values(w).reduce((a, b) => a + b, 0) * 1000) / 1000;

  it.each([
    ['scales to 100', { a: 10, b: 10 }, ['a', 'b'], { a: 50, b: 50 }],
    ['raises a narrow or missing column to the minimum first', { a: 1, b: 14 }, ['a', 'b', 'c'], { a: 23.077, b: 53.846, c: 23.077 }],
    ['gives the rounding remainder to the first column', { a: 1, b: 1, c: 1 }, ['a', 'b', 'c'], { a: 33.334, b: 33.333, c: 33.333 }],
  ])('normalising %s', (_what, widths, keys, expected) => {
    const out = normalizeTableWidths(widths, keys, 6);
    expect(out).toEqual(expected);
    expect(sum(out)).toBe(100);
  });

  it('shares 100 equally when nothing is positive (minimum 0)', () => {
    expect(normalizeTableWidths({ a: 0, b: 0 }, ['a', 'b'], 0)).toEqual({ a: 50, b: 50 });
  });

  it('a drag grows the column by its share of the table and takes the rest from the others in proportion', () => {
    const out = resizeTableWidths({ a: 40, b: 30, c: 30 }, ['a', 'b', 'c'], 'a', 100, 1000, 6);
    expect(out).toEqual({ a: 50, b: 25, c: 25 });
  });

  it('a drag stops where every other column keeps its minimum, and a zero-width table changes nothing', () => {
    const out = resizeTableWidths({ a: 40, b: 30, c: 30 }, ['a', 'b', 'c'], 'a', 5000, 1000, 6);
    expect(out).toEqual({ a: 88, b: 6, c: 6 });
    expect(resizeTableWidths({ a: 40, b: 30, c: 30 }, ['a', 'b', 'c'], 'a', 100, 0, 6)).toEqual({ a: 40, b: 30, c: 30 });
  });
});
