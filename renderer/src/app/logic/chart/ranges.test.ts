process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import { historyCacheKey, normalizeChartRange, rangeWindow } from './ranges';

describe('normalizeChartRange', () => {
  it.each([
    ['1y', '1Y'],
    [' 1w ', '1W'],
    ['1D', '1D'],
    ['5y', '5Y'],
    ['1m', '1M'],
    ['ALL', 'Max'],
    ['max', 'Max'],
    ['Custom', 'Max'],
    ['', 'Max'],
    [undefined, 'Max'],
    [null, 'Max'],
    [7, 'Max'],
  ])('%j → %s', (stored, expected) => {
    expect(normalizeChartRange(stored)).toBe(expected);
  });
});

describe('rangeWindow', () => {
  const now = Date.parse('2024-03-10T12:34:56.789Z');

  it.each([
    ['1D', '2024-03-09T12:34:00.000Z'],
    ['1W', '2024-03-03T12:34:00.000Z'],
    ['1M', '2024-02-09T12:34:00.000Z'],
    ['1Y', '2023-03-11T12:34:00.000Z'],
    ['5Y', '2019-03-12T12:34:00.000Z'],
    ['Max', '1970-01-01T00:00:00.000Z'],
    ['Custom', '1970-01-01T00:00:00.000Z'],
    ['bogus', '1970-01-01T00:00:00.000Z'],
  ])('%s starts at %s and runs to the end of time', (range, from) => {
    expect(rangeWindow(range, now)).toEqual({ from, to: '9999-12-31T23:59:59.999Z' });
  });

  it('gives one cache key for two calls within a minute and another in the next minute', () => {
    const at = (iso: string) => historyCacheKey('7', rangeWindow('1W', Date.parse(iso)));
    expect(at('2024-03-10T12:34:00.000Z')).toBe(at('2024-03-10T12:34:59.999Z'));
    expect(at('2024-03-10T12:34:59.999Z')).not.toBe(at('2024-03-10T12:35:00.000Z'));
    expect(at('2024-03-10T12:34:10.000Z')).toBe('7|2024-03-03T12:34:00.000Z|9999-12-31T23:59:59.999Z');
  });
});
