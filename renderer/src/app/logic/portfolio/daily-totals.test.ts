import { afterEach, describe, expect, it } from 'vitest';

import { attachStoredTotals, computeDailyTotals, filterRows, localIsoDate, timeMs, totalQuoteRows, type StoredQuote } from './daily-totals';
import { fifoHolding } from './fifo';
import type { InvestmentItem, Transaction } from '../models';
import type { TransactionType } from '../contract.generated';
import { transaction } from '../testing/records';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

const mk = (id: string, name = id): InvestmentItem => ({
  id,
  symbol: name,
  name,
  category: 'c',
  color: null,
  note: null,
  serverId: null,
  importServerId: null,
  importSymbol: null,
  currencyConversionEnabled: false,
  currencyConversionItemId: null,
  isSystem: id === '1' || id === '2',
});
const items = [mk('1', 'Cash'), mk('2', 'TOTAL'), mk('10', 'A'), mk('11', 'B')];
let txId = 0;
const tx = (item: string, type: TransactionType, date: string, quantity?: number, price = 1): Transaction =>
  transaction({ id: String(++txId), item_id: item, type, date, quantity, price, amount: 0 });
const q = (timestamp: string, price: number): StoredQuote => ({ timestamp, price });

describe('time texts', () => {
  it.each([
    ['2024-02-29T10:20:30.456Z', Date.UTC(2024, 1, 29, 10, 20, 30, 456)],
    ['2024-02-29T10:20:30.4Z', Date.UTC(2024, 1, 29, 10, 20, 30, 400)],
    ['2024-03-01T00:00:00Z', Date.UTC(2024, 2, 1)],
    ['2024-03-01T02:00:00+02:00', Date.UTC(2024, 2, 1)],
    ['0050-01-01T00:00:00Z', Date.UTC(2000, 0, 1) - Date.UTC(2000, 0, 1) + new Date('0050-01-01T00:00:00Z').getTime()],
    ['2023-02-29T10:00:00Z', Number.NaN],
    ['1900-02-29T10:00:00Z', Number.NaN],
    ['2024-04-31T10:00:00Z', Number.NaN],
    ['2024-01-01T24:00:00Z', Number.NaN],
    ['yesterday', Number.NaN],
  ])('%s', (text, ms) => {
    expect(timeMs(text)).toBe(ms);
  });

  it('a bare date is local midnight', () => {
    process.env.TZ = 'Asia/Tokyo';
    expect(timeMs('2024-03-01')).toBe(Date.UTC(2024, 1, 29, 15));
  });
});

describe('daily totals', () => {
  it.each([['Europe/Zurich'], ['America/New_York'], ['Asia/Tokyo']])('cash only: each day with a cash quote is worth the balance at its end (%s)', (tz) => {
    process.env.TZ = tz;
    const rows = computeDailyTotals(
      items,
      { 1: [tx('1', 'credit', '2024-01-01T12:00:00Z')] },
      { 1: [q('2024-01-02T12:00:00Z', 100), q('2024-01-02T13:00:00Z', 150), q('2024-01-04T12:00:00Z', 90)] },
    );
    expect(rows.map((r) => [r.isoDate, r.value, r.timestamp])).toEqual([
      ['2024-01-02', 150, '2024-01-02T13:00:00Z'],
      ['2024-01-04', 90, '2024-01-04T12:00:00Z'],
    ]);
  });

  it.each([
    // A quote at 23:30 UTC is the next day east of Greenwich and the same day west of it; so is the
    // buy at 00:00 UTC, which values the units at its price until the first quote.
    ['Europe/Zurich', '2024-03-01', '2024-03-05', '2024-03-06'],
    ['Asia/Tokyo', '2024-03-01', '2024-03-05', '2024-03-06'],
    ['America/New_York', '2024-02-29', '2024-03-05', '2024-03-05'],
  ])('days are local calendar days (%s)', (tz, bought, first, second) => {
    process.env.TZ = tz;
    const rows = computeDailyTotals(
      items,
      { 10: [tx('10', 'buy', '2024-03-01T00:00:00Z', 2, 9)] },
      { 10: [q('2024-03-05T12:00:00Z', 10), q('2024-03-05T23:30:00Z', 11)] },
    );
    expect(rows[0]).toMatchObject({ isoDate: bought, value: 18, timestamp: '2024-03-01T00:00:00Z' });
    const days = [bought, ...new Set([first, second])];
    expect(rows.map((r) => r.isoDate)).toEqual(days);
    expect(rows.at(-1)).toMatchObject({ value: 22, timestamp: '2024-03-05T23:30:00Z' });
  });

  it("an item sold out adds nothing but its quote still sets the day's time; cash carries the day", () => {
    process.env.TZ = 'Europe/Zurich';
    const rows = computeDailyTotals(
      items,
      { 1: [tx('1', 'credit', '2024-01-01T00:00:00Z')], 10: [tx('10', 'buy', '2024-01-01T09:00:00Z', 4), tx('10', 'sell', '2024-01-02T09:00:00Z', 4)] },
      { 1: [q('2024-01-01T08:00:00Z', 500)], 10: [q('2024-01-01T10:00:00Z', 20), q('2024-01-03T15:30:00Z', 25)] },
    );
    expect(rows.map((r) => [r.isoDate, r.value, r.timestamp])).toEqual([
      ['2024-01-01', 580, '2024-01-01T10:00:00Z'],
      ['2024-01-03', 500, '2024-01-03T15:30:00Z'],
    ]);
  });

  it('an oversell is cut at what is held, so a later buy counts in full', () => {
    process.env.TZ = 'America/New_York';
    const rows = computeDailyTotals(
      items,
      {
        10: [
          tx('10', 'buy', '2024-05-01T15:00:00Z', 5),
          tx('10', 'sell', '2024-05-02T15:00:00Z', 8),
          tx('10', 'buy', '2024-05-03T15:00:00Z', 2),
          tx('10', 'buy', '2024-05-03T16:00:00Z', -4),
          tx('10', 'buy', '2024-05-03T17:00:00Z'),
        ],
      },
      { 10: ['01', '02', '03'].map((d) => q(`2024-05-${d}T20:00:00Z`, 10)) },
    );
    expect(rows.map((r) => [r.isoDate, r.value])).toEqual([
      ['2024-05-01', 50],
      ['2024-05-03', 20],
    ]);
  });

  it('no item with transactions gives no rows; the total item never counts', () => {
    expect(computeDailyTotals(items, {}, { 10: [q('2024-01-01T10:00:00Z', 1)] })).toEqual([]);
    expect(computeDailyTotals(items, { 2: [tx('2', 'buy', '2024-01-01', 1)] }, { 2: [q('2024-01-01T10:00:00Z', 1)] })).toEqual([]);
  });

  it('reports the day count and every 200th day', () => {
    process.env.TZ = 'UTC';
    const quotes = Array.from({ length: 401 }, (_, i) => q(new Date(Date.UTC(2023, 0, 1 + i, 12)).toISOString(), 1));
    const seen: string[] = [];
    computeDailyTotals(items, { 1: [tx('1', 'credit', '2023-01-01')] }, { 1: quotes }, (m) => seen.push(m));
    expect(seen).toEqual(['Found 401 calendar days to process', 'Processing day 201 / 401…', 'Processing day 401 / 401…']);
  });

  it('stored totals: the latest of each local day, and the filter by text bounds', () => {
    process.env.TZ = 'Asia/Tokyo';
    const rows = computeDailyTotals(
      items,
      { 1: [tx('1', 'credit', '2024-01-01')] },
      { 1: [q('2024-01-01T03:00:00Z', 1), q('2024-01-02T03:00:00Z', 2), q('2024-01-03T03:00:00Z', 3)] },
    );
    const withPrev = attachStoredTotals(rows, [q('2024-01-01T01:00:00Z', 7), q('2024-01-01T14:00:00Z', 8), q('2024-01-01T16:00:00Z', 9), q('bad', 5)]);
    expect(withPrev.map((r) => [r.isoDate, r.prevIsoDate, r.prevValue])).toEqual([
      ['2024-01-01', '2024-01-01', 8],
      ['2024-01-02', '2024-01-02', 9],
      ['2024-01-03', null, null],
    ]);
    expect(filterRows(withPrev, '2024-01-02', null).map((r) => r.isoDate)).toEqual(['2024-01-02', '2024-01-03']);
    expect(filterRows(withPrev, null, '2024-01-01').map((r) => r.isoDate)).toEqual(['2024-01-01']);
    expect(filterRows(withPrev, null, null)).toHaveLength(3);
    expect(totalQuoteRows([{ timestamp: 't', value: 4 }])).toEqual([{ id: '', item_id: '2', timestamp: 't', price: 4 }]);
  });
});

// A deterministic generator, so a failing portfolio can be replayed by its seed.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// The obvious walk: every day scans every quote and trade and recomputes the holding from scratch;
// without a quote up to the day's end an item is priced by its latest trade up to then.
function naive(all: InvestmentItem[], txs: Record<string, Transaction[]>, quotes: Record<string, StoredQuote[]>) {
  const active = all.filter((i) => i.id !== '2' && (txs[i.id]?.length ?? 0) > 0);
  const priced = (i: InvestmentItem) =>
    i.id === '1'
      ? []
      : txs[i.id].filter((t) => (t.type === 'buy' || t.type === 'sell') && (t.quantity ?? 0) > 0 && typeof t.price === 'number' && t.price >= 0);
  const firstQuote = (i: InvestmentItem) => Math.min(...(quotes[i.id] ?? []).map((x) => timeMs(x.timestamp)));
  const days = [
    ...new Set(
      active.flatMap((i) => [
        ...(quotes[i.id] ?? []).map((x) => localIsoDate(timeMs(x.timestamp))),
        ...priced(i)
          .filter((t) => timeMs(t.date) < firstQuote(i))
          .map((t) => localIsoDate(timeMs(t.date))),
      ]),
    ),
  ].sort();
  const out: [string, string, number][] = [];
  for (const day of days) {
    const [y, m, d] = day.split('-').map(Number);
    const start = new Date(y, m - 1, d).getTime();
    const end = new Date(y, m - 1, d + 1).getTime() - 1;
    let value = 0;
    let time: string | null = null;
    let timeAt = -Infinity;
    let count = 0;
    for (const i of active) {
      let upTo = (quotes[i.id] ?? []).filter((x) => timeMs(x.timestamp) <= end);
      if (upTo.length === 0)
        upTo = priced(i)
          .filter((t) => timeMs(t.date) <= end)
          .map((t) => q(t.date, t.price as number));
      if (upTo.length === 0) continue;
      const last = upTo.reduce((a, b) => (timeMs(b.timestamp) >= timeMs(a.timestamp) ? b : a));
      const at = timeMs(last.timestamp);
      if (at >= start && at > timeAt) [timeAt, time] = [at, last.timestamp];
      if (i.id === '1') {
        value += last.price;
        count += 1;
        continue;
      }
      const units = fifoHolding(txs[i.id].filter((t) => timeMs(t.date) <= end)).quantity;
      if (units > 0) {
        value += units * last.price;
        count += 1;
      }
    }
    if (count > 0 && time !== null) out.push([day, time, value]);
  }
  return out;
}

describe('daily totals against the obvious walk', () => {
  it('agree on 200 seeded portfolios across three time zones', () => {
    const zones = ['Europe/Zurich', 'America/New_York', 'Asia/Tokyo'];
    for (let seed = 1; seed <= 200; seed += 1) {
      process.env.TZ = zones[seed % 3];
      const r = rng(seed);
      const ids = ['1', '10', '11', '12'];
      const all = [...items, mk('12', 'C')];
      const txs: Record<string, Transaction[]> = {};
      const quotes: Record<string, StoredQuote[]> = {};
      const base = Date.UTC(2024, 2, 25);
      const at = () => new Date(base + Math.floor(r() * 20 * 24) * 3_600_000).toISOString();
      for (const id of ids) {
        if (r() < 0.8) {
          txs[id] = Array.from({ length: 1 + Math.floor(r() * 6) }, () =>
            tx(id, r() < 0.6 ? 'buy' : 'sell', at(), Math.floor(r() * 10) - 1, Math.round(r() * 1000) / 10),
          );
          txs[id].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
        }
        quotes[id] = Array.from({ length: Math.floor(r() * 12) }, () => q(at(), Math.round(r() * 1000) / 10));
      }
      const fast = computeDailyTotals(all, txs, quotes).map((x) => [x.isoDate, x.timestamp, x.value]);
      const slow = naive(all, txs, quotes);
      expect(fast.length, `seed ${seed}`).toBe(slow.length);
      fast.forEach((row, i) => {
        expect(row[0], `seed ${seed}`).toBe(slow[i][0]);
        expect(row[1], `seed ${seed}`).toBe(slow[i][1]);
        expect(row[2] as number, `seed ${seed}`).toBeCloseTo(slow[i][2], 9);
      });
    }
  });
});
