process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import { itemLegendText, legendPerfText, spanLabel } from './legend';

const day = 86_400_000;
const t0 = Date.parse('2023-01-01T00:00:00.000Z');

describe('spanLabel', () => {
  it.each([
    [0, 'en-US', '1d'],
    [20 * day, 'en-US', '20d'],
    [30 * day, 'en-US', '30d'],
    [45 * day, 'en-US', '1.0mo'],
    [200 * day, 'en-US', '7.0mo'],
    [200 * day, 'de-DE', '7,0mo'],
    // 360 days round to 12 months: written in years.
    [360 * day, 'en-US', '1.0y'],
    [400 * day, 'en-US', '1.1y'],
  ])('%d ms in %s → %s', (ms, locale, expected) => {
    expect(spanLabel(ms, locale)).toBe(expected);
  });
});

describe('legendPerfText', () => {
  const line = (...values: [number, number][]) => values.map(([d, y]) => ({ x: t0 + d * day, y }));

  it.each([
    ['400 days doubled', line([0, 50], [400, 100]), 'en-US', 'Acme (1.1y perf. +100.00%; +88.31% p.a.)'],
    ['a loss over 20 days', line([0, 200], [10, 190], [20, 150]), 'en-US', 'Acme (20d perf. -25.00%; -99.48% p.a.)'],
    ['de-DE', line([0, 50], [400, 100]), 'de-DE', 'Acme (1,1y perf. +100,00%; +88,31% p.a.)'],
    ['a rate of 100,000 % or more is left out', line([0, 1], [30, 10]), 'en-US', 'Acme (30d perf. +900.00%)'],
    ['one point', line([0, 5]), 'en-US', 'Acme'],
    ['a first value of 0', line([0, 0], [10, 5]), 'en-US', 'Acme'],
    ['no time between first and last', line([3, 5], [3, 6]), 'en-US', 'Acme'],
  ])('%s', (_name, points, locale, expected) => {
    expect(legendPerfText('Acme', points, undefined, undefined, locale)).toBe(expected);
  });

  it('measures the visible window when two points lie in it, else the whole line', () => {
    const points = line([0, 100], [10, 110], [20, 121], [30, 50]);
    expect(legendPerfText('Acme', points, t0 + 5 * day, t0 + 25 * day)).toBe('Acme (10d perf. +10.00%; +3,149.65% p.a.)');
    expect(legendPerfText('Acme', points, t0 + 5 * day, t0 + 15 * day)).toBe('Acme (30d perf. -50.00%; -99.98% p.a.)');
  });

  it('takes the price over the plotted percent and drops points without a finite value', () => {
    const points = [
      { x: t0, y: 0, price: 40 },
      { x: t0 + day, y: Number.NaN },
      { x: t0 + 2 * day, y: 25, price: 50 },
    ];
    expect(legendPerfText('Acme', points, undefined, undefined)).toMatch(/^Acme \(2d perf\. \+25\.00%/);
  });

  it('orders the points by time, the earlier of equal times first and the later last', () => {
    const points = [
      { x: t0 + 10 * day, y: 120 },
      { x: t0, y: 100 },
      { x: t0, y: 80 },
      { x: t0 + 10 * day, y: 160 },
      { x: t0 + 5 * day, y: 1 },
    ];
    // First 100 (the earlier of the two at t0), last 160 (the later of the two at day 10).
    expect(legendPerfText('Acme', points, undefined, undefined)).toMatch(/^Acme \(10d perf\. \+60\.00%/);
    // In the window [day 0, day 5]: 100 at day 0 to 1 at day 5.
    expect(legendPerfText('Acme', points, t0, t0 + 5 * day)).toMatch(/^Acme \(5d perf\. -99\.00%/);
  });

  it('reads a line ascending by time as it reads the same points in any order', () => {
    // Non-finite values at both ends and in the middle, two points on one time, and windows that cut
    // through them, hold none or hold one.
    const points = [
      { x: t0, y: Number.NaN },
      { x: t0 + day, y: 40, price: 80 },
      { x: t0 + 2 * day, y: 50 },
      { x: t0 + 2 * day, y: 55 },
      { x: t0 + 3 * day, y: Number.NaN, price: Number.NaN },
      { x: t0 + 400 * day, y: 90 },
      { x: t0 + 401 * day, y: Number.POSITIVE_INFINITY },
    ];
    // Equal times keep their order: the earlier of them is the first, the later the last.
    const shuffled = [points[2], points[6], points[0], points[5], points[3], points[4], points[1]];
    const windows: [number | undefined, number | undefined][] = [
      [undefined, undefined],
      [t0 + 2 * day, t0 + 2 * day],
      [t0 + 2 * day, t0 + 500 * day],
      [t0 - 9 * day, t0 + day / 2],
      [t0 + 3 * day, t0 + 3 * day],
    ];
    for (const [lo, hi] of windows) {
      expect(legendPerfText('Acme', points, lo, hi)).toBe(legendPerfText('Acme', shuffled, lo, hi));
    }
    expect(legendPerfText('Acme', points, t0 + 2 * day, t0 + 500 * day)).toMatch(/^Acme \(1\.1y perf\. \+80\.00%/);
    expect(legendPerfText('Acme', points, t0 + 2 * day, t0 + 2 * day)).toBe('Acme');
  });
});

describe('itemLegendText', () => {
  it('the clearing account shows its name alone; any other item its performance', () => {
    const day = 86_400_000;
    const balance = [
      { x: 0, y: 1000 },
      { x: 7 * day, y: 845.6 },
    ];
    expect(itemLegendText('Cash', '1', balance, undefined, undefined, 'en-US')).toBe('Cash');
    expect(itemLegendText('Acme', '10', balance, undefined, undefined, 'en-US')).toBe('Acme (7d perf. -15.44%; -99.98% p.a.)');
  });
});
