process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import type { InvestmentItem } from '../models';
import { volumeBars } from './markers';
import { buildComparisonSeries, buildPriceSeries, chartRowFromCore, heldValueRows, historyFromCore, selectionSignature, type ChartQuoteRow } from './series';
import { item as coreItem } from '../testing/records';

const row = (timestamp: string, price: number, volume: number | null = null): ChartQuoteRow => ({ timestamp, price, volume });
const ms = (iso: string) => Date.parse(iso);

describe('buildPriceSeries', () => {
  it('sorts by time, drops zero and non-finite prices and unreadable times, keeps the volume', () => {
    const points = buildPriceSeries([
      row('2024-01-03T00:00:00.000Z', 12, 300),
      row('2024-01-01T00:00:00.000Z', 10),
      row('2024-01-02T00:00:00.000Z', 0),
      row('2024-01-04T00:00:00.000Z', Number.NaN),
      row('not a time', 11),
    ]);
    expect(points).toEqual([
      { x: ms('2024-01-01T00:00:00.000Z'), time: '2024-01-01T00:00:00.000Z', y: 10, price: 10, volume: null },
      { x: ms('2024-01-03T00:00:00.000Z'), time: '2024-01-03T00:00:00.000Z', y: 12, price: 12, volume: 300 },
    ]);
  });

  it('gives no points for a history of zero prices only', () => {
    expect(buildPriceSeries([row('2024-01-01T00:00:00.000Z', 0), row('2024-01-02T00:00:00.000Z', 0)])).toEqual([]);
  });

  it('reads core rows, keeping an absent volume as null', () => {
    expect(chartRowFromCore({ id: '1', item_id: '7', timestamp: '2024-01-01T00:00:00.000Z', price: 5, volume: null })).toEqual(
      row('2024-01-01T00:00:00.000Z', 5),
    );
    expect(chartRowFromCore({ timestamp: 3, price: '5' })).toEqual({ timestamp: '', price: Number.NaN, volume: null });
  });
});

describe('historyFromCore', () => {
  // Each point and bar must carry the time of its own row: a time read for the wrong row (a row left
  // out, an index shifted) moves prices and volumes to other days.
  const cases: { what: string; answer: unknown; points: [string, number][]; bars: [string, number][] }[] = [
    { what: 'not an array', answer: { rows: [] }, points: [], bars: [] },
    {
      what: 'unreadable rows between readable ones, out of order',
      answer: [
        { timestamp: '2024-01-03T00:00:00.000Z', price: 12, volume: 300 },
        null,
        { timestamp: 7, price: 9, volume: 100 },
        { id: '1', item_id: '7', timestamp: '2024-01-01T00:00:00.000Z', price: 10, volume: 200 },
        { timestamp: '2024-01-02T00:00:00.000Z', price: 'x', volume: 50 },
      ],
      points: [
        ['2024-01-01T00:00:00.000Z', 10],
        ['2024-01-03T00:00:00.000Z', 12],
      ],
      bars: [
        ['2024-01-01T00:00:00.000Z', 200],
        ['2024-01-02T00:00:00.000Z', 50],
        ['2024-01-03T00:00:00.000Z', 300],
      ],
    },
  ];
  it.each(cases)('$what', ({ answer, points, bars }) => {
    const rows = historyFromCore(answer);
    expect(rows).toEqual((Array.isArray(answer) ? answer : []).map((r: unknown) => chartRowFromCore((r ?? {}) as Record<string, unknown>)));
    expect(buildPriceSeries(rows).map((p) => [p.time, p.y, p.x])).toEqual(points.map(([t, y]) => [t, y, ms(t)]));
    expect(volumeBars(rows).map((b) => [b.time, b.y, b.x])).toEqual(bars.map(([t, y]) => [t, y, ms(t)]));
  });
});

describe('heldValueRows', () => {
  // A balance of 20,000 from 4 Mar 2024 and 27,021.22 from 2 Sep 2024, seen in other windows.
  const balance = [row('2024-03-04T08:15:00.000Z', 20000), row('2024-09-02T07:15:00.000Z', 27021.22)];
  const now = ms('2026-12-14T10:00:00.000Z');
  const cases: { what: string; from: string; now?: number; rows?: ChartQuoteRow[]; want: [string, number][] }[] = [
    {
      what: 'a window after the last change: the value held at its start, held up to now',
      from: '2025-12-14T10:00:00.000Z',
      now,
      want: [
        ['2025-12-14T10:00:00.000Z', 27021.22],
        ['2026-12-14T10:00:00.000Z', 27021.22],
      ],
    },
    {
      what: 'a window between the changes: the earlier value at its start, then the rows',
      from: '2024-06-01T00:00:00.000Z',
      now,
      want: [
        ['2024-06-01T00:00:00.000Z', 20000],
        ['2024-09-02T07:15:00.000Z', 27021.22],
        ['2026-12-14T10:00:00.000Z', 27021.22],
      ],
    },
    {
      what: 'a row exactly at the start needs no carried value',
      from: '2024-03-04T08:15:00.000Z',
      want: [
        ['2024-03-04T08:15:00.000Z', 20000],
        ['2024-09-02T07:15:00.000Z', 27021.22],
      ],
    },
    {
      what: 'the whole history, one row: a line from it up to now',
      from: '1970-01-01T00:00:00.000Z',
      now,
      rows: [row('2024-03-04T08:15:00.000Z', 20000)],
      want: [
        ['2024-03-04T08:15:00.000Z', 20000],
        ['2026-12-14T10:00:00.000Z', 20000],
      ],
    },
    {
      what: 'a row dated after now ends the line; a zero balance is no value',
      from: '1970-01-01T00:00:00.000Z',
      now: ms('2024-05-01T00:00:00.000Z'),
      rows: [...balance, row('2024-04-01T00:00:00.000Z', 0)],
      want: [
        ['2024-03-04T08:15:00.000Z', 20000],
        ['2024-09-02T07:15:00.000Z', 27021.22],
      ],
    },
    { what: 'no usable row: nothing', from: '2025-01-01T00:00:00.000Z', now, rows: [row('2024-01-01T00:00:00.000Z', 0)], want: [] },
  ];
  it.each(cases)('$what', ({ from, now: at, rows, want }) => {
    expect(heldValueRows(rows ?? balance, ms(from), at).map((r) => [r.timestamp, r.price])).toEqual(want);
  });
});

describe('buildComparisonSeries', () => {
  const from = '2021-01-01T00:00:00.000Z';
  const older = [
    row('2019-01-01T00:00:00.000Z', 100),
    row('2020-12-01T00:00:00.000Z', 120),
    row('2021-01-31T00:00:00.000Z', 160),
    row('2021-03-01T00:00:00.000Z', 180),
  ];
  const cases: { what: string; histories: ChartQuoteRow[][]; from?: string; want: [string, number, number][][] }[] = [
    {
      // 120 is the stored price at the start (the table's rule), not 100 + 60 × 31/61 between the
      // quotes around it; the later item starts at its own first quote.
      what: 'each line from the stored price at or before the start, a later history from its first row',
      histories: [older, [row('2021-02-01T00:00:00.000Z', 50), row('2021-03-01T00:00:00.000Z', 75)]],
      want: [
        [
          [from, 0, 120],
          ['2021-01-31T00:00:00.000Z', 100 / 3, 160],
          ['2021-03-01T00:00:00.000Z', 50, 180],
        ],
        [
          ['2021-02-01T00:00:00.000Z', 0, 50],
          ['2021-03-01T00:00:00.000Z', 50, 75],
        ],
      ],
    },
    {
      what: 'an item with a single quote is one point and leaves the other line whole',
      histories: [older, [row('2021-03-01T00:00:00.000Z', 7)]],
      want: [
        [
          [from, 0, 120],
          ['2021-01-31T00:00:00.000Z', 100 / 3, 160],
          ['2021-03-01T00:00:00.000Z', 50, 180],
        ],
        [['2021-03-01T00:00:00.000Z', 0, 7]],
      ],
    },
    {
      what: 'a row exactly at the start is the reference, with no point added',
      histories: [[row('2020-01-01T00:00:00.000Z', 5), row(from, 20), row('2021-06-01T00:00:00.000Z', 30)], [row('2021-06-01T00:00:00.000Z', 1)]],
      want: [
        [
          [from, 0, 20],
          ['2021-06-01T00:00:00.000Z', 50, 30],
        ],
        [['2021-06-01T00:00:00.000Z', 0, 1]],
      ],
    },
    {
      what: 'a history that ends before the start holds its last price at the start',
      histories: [[row('2020-01-01T00:00:00.000Z', 8)], []],
      want: [[[from, 0, 8]], []],
    },
    {
      what: 'the whole history ("Max"): every line from its own first quote',
      from: '1970-01-01T00:00:00.000Z',
      histories: [older.slice(0, 2), [row('2021-01-31T00:00:00.000Z', 4)]],
      want: [
        [
          ['2019-01-01T00:00:00.000Z', 0, 100],
          ['2020-12-01T00:00:00.000Z', 20, 120],
        ],
        [['2021-01-31T00:00:00.000Z', 0, 4]],
      ],
    },
    {
      what: 'a reference of 0, or only zero prices: no points',
      histories: [
        [row('2020-01-01T00:00:00.000Z', -10), row('2020-06-01T00:00:00.000Z', 0), row('2022-01-01T00:00:00.000Z', 10)],
        [row('2020-06-01T00:00:00.000Z', 0)],
      ],
      want: [
        [
          [from, 0, -10],
          ['2022-01-01T00:00:00.000Z', -200, 10],
        ],
        [],
      ],
    },
  ];
  it.each(cases)('$what', ({ histories, from: start, want }) => {
    const got = buildComparisonSeries(histories, ms(start ?? from));
    expect(got.map((points) => points.map((p) => [p.time, p.y, p.price]))).toEqual(
      want.map((points) => points.map(([t, y, p]): unknown[] => [t, expect.closeTo(y, 9) as unknown, p])),
    );
    for (const points of got) for (const p of points) expect(p.x).toBe(ms(p.time));
  });

  it('draws histories given out of order as in order, and rows whose offset puts text and time apart by time', () => {
    const a = [row('2021-01-01T00:00:00.000Z', 10), row('2021-02-01T00:00:00.000Z', 20), row('2021-03-01T00:00:00.000Z', 15)];
    const b = [row('2021-01-01T00:00:00.000Z', 4), row('2021-02-01T00:00:00.000Z', 5)];
    expect(buildComparisonSeries([[...a].reverse(), [...b].reverse()], ms(from))).toEqual(buildComparisonSeries([a, b], ms(from)));
    // 00:30 at +02:00 is 22:30 UTC: after 23:00 UTC as text, before it in time.
    const [c] = buildComparisonSeries(
      [[row('2021-01-01T00:00:00.000Z', 1), row('2021-01-31T23:00:00.000Z', 2), row('2021-02-01T00:30:00+02:00', 3)]],
      ms(from),
    );
    expect(c.map((p) => p.price)).toEqual([1, 3, 2]);
  });
});

describe('selectionSignature', () => {
  const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem =>
    coreItem({ id, symbol: `S${id}`, name: `Item ${id}`, color: '#112233', ...over });

  it('joins id, symbol, name, colour and system flag and changes on a rename or recolour', () => {
    expect(selectionSignature([item('3'), item('1', { isSystem: true, color: null })])).toBe('3|S3|Item 3|#112233|0||1|S1|Item 1||1');
    expect(selectionSignature([item('3', { name: 'Renamed' })])).not.toBe(selectionSignature([item('3')]));
    expect(selectionSignature([item('3', { color: '#000000' })])).not.toBe(selectionSignature([item('3')]));
    expect(selectionSignature([])).toBe('');
  });
});
