process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import type { Transaction } from '../models';
import { breakEvenLine, groupTransactionMarkers, nearestQuoteIndex, toRgba, visibleVolumeBars, volumeAxisMax, volumeBars, type VolumeBar } from './markers';
import { rangeWindow } from './ranges';
import { buildTxRows } from '../transactions/tx-rows';
import type { TransactionType } from '../contract.generated';
import { transaction } from '../testing/records';

const ms = (iso: string) => Date.parse(iso);
const all = rangeWindow('Max', 0);
let nextId = 1;
const tx = (type: TransactionType, date: string, over: Partial<Transaction> = {}): Transaction =>
  transaction({ id: String(nextId++), item_id: '7', type, date, quantity: 2, price: 10.5, amount: 21, taxes: null, ...over });
const quotes = [
  { x: ms('2024-01-01T00:00:00.000Z'), price: 100 },
  { x: ms('2024-01-03T00:00:00.000Z'), price: 103 },
  { x: ms('2024-01-05T00:00:00.000Z'), price: 105 },
];

describe('toRgba', () => {
  it.each([
    ['#1976d2', 0.75, 'rgba(25, 118, 210, 0.25)'],
    ['#d32f2f', 0.55, 'rgba(211, 47, 47, 0.45)'],
    ['#FB8', 0.35, 'rgba(255, 187, 136, 0.65)'],
    ['#000000', -1, 'rgba(0, 0, 0, 1)'],
    ['#ffffff', 2, 'rgba(255, 255, 255, 0)'],
    ['#1976d280', 0.5, '#1976d280'],
    ['#ggg', 0.5, '#ggg'],
    ['red', 0.5, 'red'],
  ])('%s with %d', (color, t, expected) => {
    expect(toRgba(color, t)).toBe(expected);
  });
});

describe('nearestQuoteIndex', () => {
  it.each([
    ['an exact time', '2024-01-03T00:00:00.000Z', 1],
    ['equal distances: the earliest quote', '2024-01-02T00:00:00.000Z', 0],
    ['after the last quote', '2025-01-01T00:00:00.000Z', 2],
  ])('%s', (_name, at, expected) => {
    expect(nearestQuoteIndex(quotes, ms(at))).toBe(expected);
  });

  it('skips quotes without a finite price or time, and answers -1 without any', () => {
    const mixed = [{ x: ms('2024-01-02T00:00:00.000Z'), price: Number.NaN }, { x: Number.NaN, price: 1 }, ...quotes];
    expect(nearestQuoteIndex(mixed, ms('2024-01-02T00:00:00.000Z'))).toBe(2);
    expect(nearestQuoteIndex([], 0)).toBe(-1);
  });
});

describe('groupTransactionMarkers', () => {
  it('groups two buys at one time into "B2" of radius 9 with the first buy in its tooltip', () => {
    const { trades, dividends } = groupTransactionMarkers(
      [tx('buy', '2024-01-03T10:00:00.000Z', { quantity: 1.5, price: 12.34567 }), tx('buy', '2024-01-03T10:00:00.000Z', { quantity: 9 })],
      all,
      quotes,
      '#00ff00',
      'en-US',
    );
    expect(dividends).toEqual([]);
    expect(trades).toHaveLength(1);
    expect(trades[0]).toMatchObject({
      label: 'B2',
      r: 9,
      baseR: 9,
      symbol: 'B',
      at: '2024-01-03T10:00:00.000Z',
      y: 103,
      baseColor: '#1976d2',
      fill: 'rgba(25, 118, 210, 0.25)',
      border: 'rgba(25, 118, 210, 0.45)',
      curveColor: '#00ff00',
    });
    expect(trades[0].tooltip).toBe('Buy (2 entries) | Units: 1.5 | Price: 12.3457 | Amount: 21.00 | Taxes: —');
  });

  it('writes a single sell in the locale, radius 7, in the sell colour', () => {
    const { trades } = groupTransactionMarkers(
      [tx('sell', '2024-01-05', { quantity: 1234.5, price: 2, amount: 2469, taxes: 1.5 })],
      all,
      quotes,
      null,
      'de-DE',
    );
    expect(trades[0]).toMatchObject({ label: 'S', r: 7, baseColor: '#d32f2f', curveColor: '#1976d2', y: 105 });
    expect(trades[0].tooltip).toBe('Sell | Units: 1.234,5 | Price: 2,00 | Amount: 2.467,50 | Taxes: 1,50');
  });

  it.each([
    ['a buy entered in the dialog (no stored amount)', 'buy', { quantity: 10, price: 5, amount: null, taxes: 2 }, 'Amount: 52.00'],
    ['a sell entered in the dialog', 'sell', { quantity: 10, price: 5, amount: null, taxes: 2 }, 'Amount: 48.00'],
    ['an imported buy carrying units × price', 'buy', { quantity: 10, price: 5, amount: 50, taxes: 2 }, 'Amount: 52.00'],
    ['a dividend less its taxes', 'dividend', { quantity: null, price: null, amount: 30, taxes: 5 }, 'Amount: 25.00'],
    ['a buy without a price', 'buy', { quantity: 10, price: null, amount: null, taxes: 0 }, 'Amount: —'],
  ] as const)('shows the amount the transactions tab shows: %s', (_name, type, fields, amount) => {
    const { trades, dividends } = groupTransactionMarkers([tx(type, '2024-01-03', fields)], all, quotes, null, 'en-US');
    const tooltip = (type === 'dividend' ? dividends : trades)[0].tooltip;
    expect(tooltip.split(' | ')[3]).toBe(amount);
    expect(buildTxRows([tx(type, '2024-01-03', fields)], [], '7')[0].amount).toBe(amount === 'Amount: —' ? null : Number(amount.slice(8)));
  });

  it('draws no trade without any quote but always a dividend, negative when its amounts sum below 0', () => {
    const { trades, dividends } = groupTransactionMarkers(
      [
        tx('sell', '2024-01-05'),
        tx('dividend', '2024-02-01', { amount: 5 }),
        tx('dividend', '2024-02-01', { amount: -15 }),
        tx('dividend', '2024-03-01', { amount: null }),
      ],
      all,
      [],
      null,
    );
    expect(trades).toEqual([]);
    expect(dividends.map((d) => [d.label, d.y, d.negative, d.baseColor])).toEqual([
      ['$2', 0.08, true, '#fb8c00'],
      ['$', 0.08, false, '#ffd900'],
    ]);
    expect(dividends[0]).toMatchObject({ fill: 'rgba(251, 140, 0, 0.5)', border: 'rgba(251, 140, 0, 0.65)' });
  });

  it('leaves out unreadable dates and dates outside the window, grouping by type and date text', () => {
    const window = { from: '2024-01-02T00:00:00.000Z', to: '2024-01-10T00:00:00.000Z' };
    const { trades } = groupTransactionMarkers(
      [tx('buy', '2024-01-01'), tx('buy', 'soon'), tx('sell', '2024-01-04'), tx('buy', '2024-01-04'), tx('buy', '2024-01-04T00:00:00.000Z')],
      window,
      quotes,
      null,
    );
    expect(trades.map((t) => [t.label, t.at])).toEqual([
      ['S', '2024-01-04'],
      ['B', '2024-01-04'],
      ['B', '2024-01-04T00:00:00.000Z'],
    ]);
  });
});

describe('breakEvenLine', () => {
  const points = [
    { x: ms('2024-01-01T00:00:00.000Z'), y: 100 },
    { x: ms('2024-01-02T00:00:00.000Z'), y: 110 },
    { x: ms('2024-01-03T00:00:00.000Z'), y: 105 },
  ];

  it.each([
    ['120 within 90..121', { quantity: 1, costBasis: 120 }, 120],
    ['90 at the lower limit', { quantity: 2, costBasis: 180 }, 90],
    ['130 above 121', { quantity: 1, costBasis: 130 }, null],
    ['80 below 90', { quantity: 1, costBasis: 80 }, null],
    ['quantity 0.00009', { quantity: 0.00009, costBasis: 0.0099 }, null],
    ['cost 0', { quantity: 5, costBasis: 0 }, null],
    ['negative cost', { quantity: 5, costBasis: -500 }, null],
  ])('%s', (_name, holding, price) => {
    const line = breakEvenLine(holding, points, null);
    expect(line?.price ?? null).toBe(price);
  });

  it('spans the plotted times in the item colour; nothing without points or holding', () => {
    expect(breakEvenLine({ quantity: 1, costBasis: 105 }, points, '#123456')).toEqual({ price: 105, fromX: points[0].x, toX: points[2].x, color: '#123456' });
    expect(breakEvenLine({ quantity: 1, costBasis: 105 }, [], null)).toBeNull();
    expect(breakEvenLine(null, points, null)).toBeNull();
  });
});

describe('volume bars and axis', () => {
  it('keeps finite volumes above 0 in time order and caps the axis at four times the largest', () => {
    const bars = volumeBars([
      { timestamp: '2024-01-02T00:00:00.000Z', price: 1, volume: 50 },
      { timestamp: '2024-01-01T00:00:00.000Z', price: 1, volume: 20 },
      { timestamp: '2024-01-03T00:00:00.000Z', price: 1, volume: 0 },
      { timestamp: '2024-01-04T00:00:00.000Z', price: 1, volume: null },
    ]);
    expect(bars.map((b) => [b.time, b.y])).toEqual([
      ['2024-01-01T00:00:00.000Z', 20],
      ['2024-01-02T00:00:00.000Z', 50],
    ]);
    expect(volumeAxisMax([bars, [{ y: 30 }]])).toBe(200);
    expect(volumeAxisMax([[]])).toBeUndefined();
    expect(volumeAxisMax([])).toBeUndefined();
  });
});

describe('visibleVolumeBars', () => {
  // Daily bars with a seeded, uneven volume.
  const daily = (n: number): VolumeBar[] => {
    let seed = 7;
    return Array.from({ length: n }, (_, i) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return { x: i * 86_400_000, time: '', y: 1 + (seed % 1000) };
    });
  };
  const day = 86_400_000;

  it('draws a window with no more bars than columns as it is, with one bar beyond each edge', () => {
    const bars = daily(100);
    const cases: { min?: number; max?: number; pixels: number; want: [number, number] }[] = [
      { pixels: 100, want: [0, 99] },
      { pixels: 500, want: [0, 99] },
      { min: 10 * day, max: 20 * day, pixels: 50, want: [9, 21] },
      { min: 10.5 * day, max: 19.5 * day, pixels: 50, want: [10, 20] },
      { min: 0, max: 5 * day, pixels: 50, want: [0, 6] },
      { min: 95 * day, pixels: 50, want: [94, 99] },
      { min: 200 * day, max: 300 * day, pixels: 50, want: [99, 99] },
    ];
    for (const c of cases) {
      const got = visibleVolumeBars(bars, c.min, c.max, c.pixels);
      expect(got.length, JSON.stringify(c)).toBe(c.want[1] - c.want[0] + 1);
      expect([got[0].x / day, got[got.length - 1].x / day], JSON.stringify(c)).toEqual(c.want);
    }
    expect(visibleVolumeBars(bars, undefined, undefined, 100)).toBe(bars);
    expect(visibleVolumeBars([], 0, 1, 10)).toEqual([]);
  });

  it('keeps the tallest bar of each column when the bars outnumber the columns', () => {
    const bars = daily(7305);
    for (const [min, max, pixels] of [
      [undefined, undefined, 1200],
      [1000 * day, 3000.5 * day, 333],
      [0, 7304 * day, 1],
    ] as const) {
      const got = visibleVolumeBars(bars, min, max, pixels);
      const from = min ?? 0;
      const to = max ?? 7304 * day;
      const inside = (b: VolumeBar) => b.x >= from && b.x <= to;
      const column = (b: VolumeBar) => Math.min(pixels - 1, Math.floor(((b.x - from) / (to - from)) * pixels));
      // Every column's tallest bar is drawn, and nothing else inside the window.
      const tallest = new Map<number, VolumeBar>();
      for (const b of bars.filter(inside)) {
        const t = tallest.get(column(b));
        if (!t || b.y > t.y) tallest.set(column(b), b);
      }
      expect(got.filter(inside)).toEqual([...tallest.values()]);
      expect(got.filter(inside).length).toBeLessThanOrEqual(pixels);
      // Ascending, with the neighbours beyond the edges where there are any.
      expect(got.every((b, i) => i === 0 || got[i - 1].x < b.x)).toBe(true);
      expect(got.filter((b) => !inside(b)).map((b) => b.x / day)).toEqual(
        [Math.ceil(from / day) - 1, Math.floor(to / day) + 1].filter((d) => d >= 0 && d <= 7304),
      );
    }
  });
});
