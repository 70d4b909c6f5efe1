import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

import type { InvestmentItem, Transaction } from '../models';
import { fmtSignedPct, fmtQuantity, fmt } from './portfolio-format';
import {
  buildPortfolioExcelRows,
  buildRows,
  computeItemMetrics,
  itemHolding,
  metricsRequestKey,
  portfolioShares,
  selectionSums,
  updateCommittedQuotes,
  type CommittedQuote,
  type RowInputs,
} from './portfolio-rows';
import type { QuoteEntry } from '../quotes/quote-entries';
import { buildTxRows, txFooter } from '../transactions/tx-rows';
import { plusMinusInvestmentTooltip } from './row-cells';
import { headerCells } from './screen';
import type { QuoteMetricsRow, TransactionType } from '../contract.generated';
import { item as coreItem, metricsRow, transaction } from '../testing/records';

const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem =>
  coreItem({ id, symbol: `S${id}`, name: `Item ${id}`, category: 'stock', serverId: 'srv', ...over });
const cash = item('1', { symbol: 'CASH', name: 'Cash', isSystem: true, category: 'cash' });
const total = item('2', { symbol: 'TOTAL', name: 'Total', isSystem: true, category: 'total' });

let txId = 0;
const tx = (type: TransactionType, date: string, f: Partial<Transaction> = {}): Transaction =>
  transaction({ id: String(++txId), item_id: 'x', type, date, ...f });

function inputs(items: InvestmentItem[], over: Partial<RowInputs> & { tx?: Record<string, Transaction[]> } = {}): RowInputs {
  const holdings = new Map(Object.entries(over.tx ?? {}).map(([id, list]) => [id, itemHolding(list)] as const));
  return {
    items,
    holdings,
    quotes: new Map(),
    loading: new Set(),
    fetchErrors: new Map(),
    metricsLatestMs: new Map(),
    committed: new Map(),
    previousPct: new Map(),
    gainLossPct: new Map(),
    ...over,
  };
}
const quote = (price: number | null, iso: string, error: string | null = null): QuoteEntry => ({ price, timestamp: new Date(iso), error });

interface HoldingVector {
  name: string;
  transactions: Partial<Transaction>[];
  quantity: number;
  costBasis: number;
  unbooked: number;
  whileHeld: number;
  transactionCount: number;
  lastTradePrice: number | null;
}
const holdingVectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/holdings.json', import.meta.url), 'utf8')) as { cases: HoldingVector[] };

// The same cases the core's list_item_holdings is checked against: the table's figures come from
// the core, and these rules must stay the ones it follows.
describe('itemHolding (shared vectors)', () => {
  it.each(holdingVectors.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const txs = c.transactions.map((t, i) => ({ id: String(i + 1), item_id: '7', ...t }) as Transaction);
    const got = itemHolding(txs);
    for (const key of ['quantity', 'costBasis', 'unbooked', 'whileHeld'] as const) expect(got[key], key).toBeCloseTo(c[key], 9);
    expect(got.transactionCount).toBe(c.transactionCount);
    expect(got.lastTradePrice).toBe(c.lastTradePrice);
  });
});

describe('rows', () => {
  it('follows the holding, price and dividend rules', () => {
    const cases: { name: string; tx: Transaction[]; price: number; units: string; costBasis: number | null; invested: number | null; plusMinus: string }[] = [
      {
        name: 'oversell leaves no units and no cost basis',
        price: 10,
        tx: [tx('buy', '2024-01-01', { quantity: 5, price: 10 }), tx('sell', '2024-02-01', { quantity: 8, price: 12 })],
        units: '—',
        costBasis: null,
        invested: null,
        plusMinus: '—',
      },
      {
        name: '0.00005 units keep the cost basis only',
        price: 100,
        tx: [tx('buy', '2024-01-01', { quantity: 0.00005, price: 100 })],
        units: '—',
        costBasis: 0.005,
        invested: null,
        plusMinus: '—',
      },
      {
        name: '0.005 units at 100',
        price: 100,
        tx: [tx('buy', '2024-01-01', { quantity: 0.005, price: 100 })],
        units: '0.005',
        costBasis: 0.5,
        invested: 0.5,
        plusMinus: '0.00%',
      },
      {
        name: 'a savings plan holds 12.5 units',
        price: 100,
        tx: [tx('buy', '2024-01-01', { quantity: 10, price: 100 }), tx('buy', '2024-02-01', { quantity: 2.5, price: 100 })],
        units: '12.5',
        costBasis: 1250,
        invested: 1250,
        plusMinus: '0.00%',
      },
      {
        name: 'a third of a unit bought three times makes one whole unit',
        price: 100,
        tx: [
          tx('buy', '2024-01-01', { quantity: 0.1, price: 100 }),
          tx('buy', '2024-02-01', { quantity: 0.2, price: 100 }),
          tx('buy', '2024-03-01', { quantity: 0.7, price: 100 }),
        ],
        units: '1',
        costBasis: 100,
        invested: 100,
        plusMinus: '0.00%',
      },
      {
        name: 'units beyond six digits are rounded at the sixth',
        price: 100,
        tx: [tx('buy', '2024-01-01', { quantity: 1 / 3, price: 300 })],
        units: '0.333333',
        costBasis: 100,
        invested: 100 / 3,
        plusMinus: '-66.67%',
      },
      {
        name: 'taxes in the cost basis and a dividend while held',
        price: 110,
        tx: [tx('buy', '2024-01-01', { quantity: 10, price: 100, taxes: 10 }), tx('dividend', '2024-06-01', { amount: 20, taxes: 5 })],
        units: '10',
        costBasis: 1010,
        invested: 1100,
        plusMinus: '+10.40%',
      },
      {
        name: 'a dividend before the first buy is left out',
        price: 110,
        tx: [tx('dividend', '2023-06-01', { amount: 50 }), tx('buy', '2024-01-01', { quantity: 10, price: 100 })],
        units: '10',
        costBasis: 1000,
        invested: 1100,
        plusMinus: '+10.00%',
      },
      {
        name: 'a dividend after selling out is left out',
        price: 110,
        tx: [
          tx('buy', '2024-01-01', { quantity: 10, price: 100 }),
          tx('sell', '2024-02-01', { quantity: 5, price: 100 }),
          tx('sell', '2024-03-01', { quantity: 5, price: 100 }),
          tx('dividend', '2024-04-01', { amount: 50 }),
          tx('buy', '2024-05-01', { quantity: 10, price: 100 }),
        ],
        units: '10',
        costBasis: 1000,
        invested: 1100,
        plusMinus: '+10.00%',
      },
    ];
    for (const c of cases) {
      const a = item('10');
      const [row] = buildRows(inputs([a], { tx: { '10': c.tx }, quotes: new Map([['10', quote(c.price, '2024-07-01T10:00:00Z')]]) }));
      expect(fmtQuantity(a, row.quantity, 'en-US'), c.name).toBe(c.units);
      if (c.costBasis === null) expect(row.costBasis, c.name).toBeNull();
      else expect(row.costBasis, c.name).toBeCloseTo(c.costBasis, 9);
      if (c.invested === null) expect(row.investedValue, c.name).toBeNull();
      else expect(row.investedValue, c.name).toBeCloseTo(c.invested, 9);
      expect(fmtSignedPct(row.plusMinusInvestment, 'en-US'), c.name).toBe(c.plusMinus);
    }
  });

  it('values a holding without a quote at its latest trade price, in the row and the shares', () => {
    const a = item('10');
    const b = item('11');
    const input = inputs([a, b, cash, total], {
      // A: buy 5 @ 50 + 1 fee, no quote yet; B: quoted at 100, its trade price no longer counts.
      tx: { '10': [tx('buy', '2026-11-05', { quantity: 5, price: 50, taxes: 1 })], '11': [tx('buy', '2026-11-01', { quantity: 1, price: 80 })] },
      quotes: new Map([
        ['11', quote(100, '2026-11-20T10:00:00Z')],
        ['1', quote(649, '2026-11-05T10:00:00Z')],
      ]),
    });
    const rows = buildRows(input);
    expect(rows.map((r) => [r.price, r.investedValue])).toEqual([
      [50, 250],
      [100, 100],
      [649, 649],
      [null, null],
    ]);
    // 250 + 100 + 649 = 999: A's share is 250 / 999.
    const shares = portfolioShares(rows, input.holdings);
    expect(shares.base).toBe(999);
    expect(shares.byItem.get('10')).toBeCloseTo((250 / 999) * 100, 9);
    // A refresh of A that fails before any quote was stored shows its error in the price cell, and A
    // keeps its worth and share: the shares still add up to the Total (1 + 250 + 100 + 649 with a
    // share's rounding).
    const failedInput = { ...input, quotes: new Map([...input.quotes, ['10', quote(null, '2026-11-20T10:00:00Z', 'HTTP 404')]]) };
    const failedRows = buildRows(failedInput);
    expect([failedRows[0].price, failedRows[0].error, failedRows[0].investedValue]).toEqual([50, 'HTTP 404', 250]);
    const failedShares = portfolioShares(failedRows, failedInput.holdings);
    expect(failedShares.base).toBe(999);
    expect(failedShares.byItem.get('10')).toBeCloseTo(25.025, 3);
    const sum = ['10', '11', '1'].reduce((acc, id) => acc + (failedShares.byItem.get(id) ?? 0), 0);
    expect(sum).toBeCloseTo(100, 9);
  });

  it("measures +/- Investment otherwise than the item dialog's Invest. Result, and says so", () => {
    // Buys of 10 at 100 with taxes 10, price now 110, one dividend of 20 with taxes 5 while held.
    const txs = [tx('buy', '2024-01-02', { quantity: 10, price: 100, taxes: 10 }), tx('dividend', '2024-03-01', { amount: 20, taxes: 5 })];
    const [r] = buildRows(inputs([item('10')], { tx: { '10': txs }, quotes: new Map([['10', quote(110, '2024-06-03T16:00:00Z')]]) }));
    // Table: (1,100 + 15) / 1,010 − 1 = 10.396 %: the value plus dividends against the cost basis.
    expect(fmtSignedPct(r.plusMinusInvestment, 'en-US')).toBe('+10.40%');
    expect(plusMinusInvestmentTooltip(r, 'en-US')).toBe(
      [
        '+/- Investment: 10.40%',
        'Value: 1,100.00 + Dividends while held: 15.00',
        'Cost Basis: 1,010.00',
        'Formula: (Value + Dividends - Cost Basis) / Cost Basis × 100',
      ].join('\n'),
    );
    expect(headerCells(['plusMinusInvestment'], new Map(), { col: null, dir: 'asc' }, '1y')[0].title).toMatch(/^\+\/- Investment: .*dividends.*cost basis$/);
    // Dialog: 110 against (1,010 − 15) / 10 = 99.50 per unit: (110 − 99.5) / 99.5 = 10.553 %, the
    // latest price against the break-even price, as its own tooltip says.
    const footer = txFooter(txs, buildTxRows(txs, [], '10'), { price: 110, timestamp: '2024-06-03T16:00:00.000Z' }, 'en-US');
    expect(footer.totals?.invest).toBeCloseTo(10.5528, 4);
    expect(footer.totals?.investTooltip).toContain('Adj. FIFO Cost: 99.5000 (incl. dividends)');
  });

  it('writes 0.5 invested as 1 and leaves such an item out of the shares', () => {
    const a = item('10');
    const b = item('11');
    const input = inputs([a, b, cash, total], {
      tx: { '10': [tx('buy', '2024-01-01', { quantity: 0.005, price: 100 })], '11': [tx('buy', '2024-01-01', { quantity: 1, price: 100 })] },
      quotes: new Map([
        ['10', quote(100, '2024-07-01T10:00:00Z')],
        ['11', quote(300, '2024-07-01T10:00:00Z')],
        ['1', quote(100, '2024-07-01T10:00:00Z')],
      ]),
    });
    const rows = buildRows(input);
    expect(fmt(rows[0].investedValue, 0, 'en-US')).toBe('1');
    const shares = portfolioShares(rows, input.holdings);
    expect(shares.base).toBe(400);
    expect(shares.byItem.get('10')).toBeNull();
    expect(shares.byItem.get('11')).toBe(75);
    expect(shares.byItem.get('1')).toBe(25);
    expect(shares.byItem.get('2')).toBe(100);
  });

  it('counts every dividend in the share, also one before the first buy', () => {
    const a = item('10');
    const input = inputs([a, cash], {
      tx: { '10': [tx('dividend', '2023-01-01', { amount: 100, taxes: Number.NaN }), tx('buy', '2024-01-01', { quantity: 1, price: 100 })] },
      quotes: new Map([
        ['10', quote(100, '2024-07-01T10:00:00Z')],
        ['1', quote(200, '2024-07-01T10:00:00Z')],
      ]),
    });
    const shares = portfolioShares(buildRows(input), input.holdings);
    expect(shares.base).toBe(400);
    expect(shares.byItem.get('10')).toBe(50);
  });

  it('counts a dividend paid into the clearing account once, in the cash row', () => {
    // 10 units at 100 and 30 of dividends; the cash row holds 100 after the buy plus the mirrored
    // dividend. The shares are shares of 1,000 + 130 = 1,130, the portfolio's value.
    const a = item('10');
    const cases = [
      { name: 'mirrored', mirror: '99', base: 1130, share: (1000 / 1130) * 100 },
      { name: 'without a mirror', mirror: null, base: 1160, share: (1030 / 1160) * 100 },
    ];
    for (const c of cases) {
      const input = inputs([a, cash, total], {
        tx: { '10': [tx('buy', '2026-03-27', { quantity: 10, price: 100 }), tx('dividend', '2026-05-15', { amount: 40, taxes: 10, mirror_tx_id: c.mirror })] },
        quotes: new Map([
          ['10', quote(100, '2026-12-11T16:30:00Z')],
          ['1', quote(130, '2026-05-15T12:00:00Z')],
        ]),
      });
      const rows = buildRows(input);
      const shares = portfolioShares(rows, input.holdings);
      expect(shares.base, c.name).toBe(c.base);
      expect(shares.byItem.get('10'), c.name).toBeCloseTo(c.share, 9);
      expect(shares.byItem.get('1'), c.name).toBeCloseTo((130 / c.base) * 100, 9);
      // The return on the investment counts the dividend either way: (1,000 + 30) / 1,000.
      expect(fmtSignedPct(rows[0].plusMinusInvestment, 'en-US'), c.name).toBe('+3.00%');
    }
  });

  it('gives an empty portfolio no shares but the total 100', () => {
    const input = inputs([cash, total]);
    const rows = buildRows(input);
    expect(rows.map((r) => r.quantity)).toEqual([null, 1]);
    const shares = portfolioShares(rows, input.holdings);
    expect(shares.base).toBeNull();
    expect([...shares.byItem]).toEqual([
      ['1', null],
      ['2', 100],
    ]);
  });

  it('marks a record without price as an error and carries the refresh error', () => {
    const a = item('10');
    const b = item('11');
    const rows = buildRows(
      inputs([a, b], {
        quotes: new Map([
          ['10', quote(null, '2024-07-01T10:00:00Z', 'HTTP 404')],
          ['11', quote(null, '2024-07-01T10:00:00Z')],
        ]),
        fetchErrors: new Map([['10', 'HTTP 404']]),
      }),
    );
    expect(rows[0].error).toBe('HTTP 404');
    expect(rows[0].updatedError).toBe('HTTP 404');
    expect(rows[1].error).toBe('Error');
    expect(rows[1].updatedError).toBeUndefined();
  });
});

describe('held-back prices', () => {
  const a = item('10');
  const older = '2024-07-01T10:00:00Z';
  const newer = '2024-07-01T11:00:00Z';
  const committedOld: ReadonlyMap<string, CommittedQuote> = new Map([['10', { price: 50, timestamp: new Date(older) }]]);

  it('shows the committed price with a spinner until the metrics catch up', () => {
    const metricsLatestMs = new Map([['10', Date.parse(older)]]);
    const quotes = new Map([['10', quote(55, newer)]]);
    const committed = updateCommittedQuotes(committedOld, [a], quotes, metricsLatestMs);
    expect(committed).toBe(committedOld);
    const [row] = buildRows(inputs([a], { quotes, metricsLatestMs, committed }));
    expect([row.price, row.timestamp?.toISOString(), row.loading]).toEqual([50, new Date(older).toISOString(), true]);

    const caughtUp = new Map([['10', Date.parse(newer)]]);
    const next = updateCommittedQuotes(committed, [a], quotes, caughtUp);
    expect(next.get('10')).toEqual({ price: 55, timestamp: new Date(newer) });
    const [after] = buildRows(inputs([a], { quotes, metricsLatestMs: caughtUp, committed: next }));
    expect([after.price, after.loading]).toEqual([55, false]);
  });

  it('shows a price that the store refused at once, with the error mark', () => {
    const metricsLatestMs = new Map([['10', Date.parse(older)]]);
    for (const error of ['Failed to store quote: disk I/O error', 'Invalid item id']) {
      const quotes = new Map([['10', quote(55, newer, error)]]);
      const committed = updateCommittedQuotes(committedOld, [a], quotes, metricsLatestMs);
      expect(committed.get('10')?.price, error).toBe(55);
      const [row] = buildRows(inputs([a], { quotes, metricsLatestMs, committed, fetchErrors: new Map([['10', error]]) }));
      expect([row.price, row.loading, row.updatedError, row.error], error).toEqual([55, false, error, undefined]);
    }
  });

  it('drops the entries of removed items', () => {
    const next = updateCommittedQuotes(committedOld, [], new Map(), new Map());
    expect(next.size).toBe(0);
  });
});

describe('metrics', () => {
  const saved = process.env.TZ;
  beforeAll(() => (process.env.TZ = 'Europe/Berlin'));
  afterAll(() => (process.env.TZ = saved));

  it('computes changes and span labels', () => {
    const cases: { name: string; row: Partial<QuoteMetricsRow>; want: [number | null, string | null, number | null, string | null] }[] = [
      {
        name: 'same local day, 90 minutes',
        row: { latest_price: 110, latest_timestamp: '2024-03-05T11:30:00.000Z', previous_price: 100, previous_timestamp: '2024-03-05T10:00:00.000Z' },
        want: [10, '1.5 hours', null, null],
      },
      {
        name: 'one calendar day apart',
        row: { latest_price: 90, latest_timestamp: '2024-03-05T08:00:00.000Z', previous_price: 100, previous_timestamp: '2024-03-04T20:00:00.000Z' },
        want: [-10, '1 day', null, null],
      },
      {
        name: 'local midnight differs from UTC midnight',
        row: { latest_price: 100, latest_timestamp: '2024-03-04T23:30:00.000Z', previous_price: 100, previous_timestamp: '2024-03-04T22:30:00.000Z' },
        want: [0, '1 day', null, null],
      },
      {
        name: 'three days',
        row: { latest_price: 100, latest_timestamp: '2024-03-08T08:00:00.000Z', previous_price: 100, previous_timestamp: '2024-03-05T08:00:00.000Z' },
        want: [0, '3 days', null, null],
      },
      {
        name: 'latest earlier than previous',
        row: { latest_price: 100, latest_timestamp: '2024-03-04T08:00:00.000Z', previous_price: 50, previous_timestamp: '2024-03-05T08:00:00.000Z' },
        want: [100, null, null, null],
      },
      {
        name: 'previous 0 and latest 0',
        row: { latest_price: 0, latest_timestamp: '2024-03-05T11:30:00.000Z', previous_price: 0, previous_timestamp: '2024-03-05T10:00:00.000Z' },
        want: [0, '1.5 hours', null, null],
      },
      {
        name: 'a negative previous value (a Total overdrawn by trades) gives no percentage',
        row: { latest_price: 894, latest_timestamp: '2024-03-05T11:30:00.000Z', previous_price: -16, previous_timestamp: '2024-03-05T10:00:00.000Z' },
        want: [null, '1.5 hours', null, null],
      },
      {
        name: 'a negative timeframe value gives no percentage',
        row: { latest_price: 894, latest_timestamp: '2025-01-03T10:00:00.000Z', timeframe_price: -16, timeframe_timestamp: '2024-01-05T10:00:00.000Z' },
        want: [null, null, null, null],
      },
      {
        name: 'previous 0 and latest 5',
        row: { latest_price: 5, latest_timestamp: '2024-03-05T11:30:00.000Z', previous_price: 0, previous_timestamp: '2024-03-05T10:00:00.000Z' },
        want: [null, '1.5 hours', null, null],
      },
      {
        name: 'timeframe 400 days back',
        row: { latest_price: 150, latest_timestamp: '2025-02-08T10:00:00.000Z', timeframe_price: 100, timeframe_timestamp: '2024-01-05T10:00:00.000Z' },
        want: [null, null, 50, '1.1 years'],
      },
      {
        name: 'timeframe 364 days back',
        row: { latest_price: 50, latest_timestamp: '2025-01-03T10:00:00.000Z', timeframe_price: 100, timeframe_timestamp: '2024-01-05T10:00:00.000Z' },
        want: [null, null, -50, '364 days'],
      },
      {
        name: 'timeframe the same instant counts 1 day',
        row: { latest_price: 100, latest_timestamp: '2025-01-03T10:00:00.000Z', timeframe_price: 100, timeframe_timestamp: '2025-01-03T10:00:00.000Z' },
        want: [null, null, 0, '1 day'],
      },
      {
        name: 'a year back reads "1 year", an hour on the same day "1 hour"',
        row: {
          latest_price: 100,
          latest_timestamp: '2025-01-05T11:00:00.000Z',
          previous_price: 100,
          previous_timestamp: '2025-01-05T10:00:00.000Z',
          timeframe_price: 100,
          timeframe_timestamp: '2024-01-05T11:00:00.000Z',
        },
        want: [0, '1 hour', 0, '1 year'],
      },
      {
        name: 'timeframe price 0',
        row: { latest_price: 100, latest_timestamp: '2025-01-03T10:00:00.000Z', timeframe_price: 0, timeframe_timestamp: '2024-01-05T10:00:00.000Z' },
        want: [null, null, null, null],
      },
      {
        name: 'no latest price',
        row: {
          latest_price: null,
          latest_timestamp: '2025-01-03T10:00:00.000Z',
          previous_price: 1,
          previous_timestamp: '2024-01-05T10:00:00.000Z',
          timeframe_price: 1,
          timeframe_timestamp: '2024-01-05T10:00:00.000Z',
        },
        want: [null, null, null, null],
      },
    ];
    for (const c of cases) {
      const m = computeItemMetrics(metricsRow({ item_id: '10', ...c.row }), '10', 'en-US');
      const got = [m.previousPct, m.timespan, m.gainLossPct, m.gainLossTimespan];
      expect(
        got.map((v) => (typeof v === 'number' ? Math.round(v * 1e9) / 1e9 : v)),
        c.name,
      ).toEqual(c.want);
    }
  });

  it('writes label numbers in the interface locale', () => {
    const m = computeItemMetrics(
      metricsRow({
        item_id: '10',
        latest_price: 150,
        latest_timestamp: '2025-02-08T10:00:00.000Z',
        previous_price: 100,
        previous_timestamp: '2025-02-08T08:30:00.000Z',
        timeframe_price: 100,
        timeframe_timestamp: '2024-01-05T10:00:00.000Z',
      }),
      '10',
      'de-DE',
    );
    expect([m.timespan, m.gainLossTimespan]).toEqual(['1,5 hours', '1,1 years']);
  });

  it('keys a request by timeframe and the covered ids sorted as text', () => {
    expect(metricsRequestKey('1y', [item('10'), item('9'), cash, total, item('100')])).toBe('1y::10|100|2|9');
  });
});

describe('selection sums and the export sheet', () => {
  it('sums only finite values and answers null when none is', () => {
    const input = inputs([item('10'), item('11'), item('12')], {
      tx: { '10': [tx('buy', '2024-01-01', { quantity: 2, price: 1 })], '11': [tx('buy', '2024-01-01', { quantity: 3, price: 1 })] },
      quotes: new Map([
        ['10', quote(10, '2024-07-01T10:00:00Z')],
        ['11', quote(20, '2024-07-01T10:00:00Z')],
      ]),
    });
    const rows = buildRows(input);
    const shares = portfolioShares(rows, input.holdings).byItem;
    expect(selectionSums(rows, new Set(['10', '11']), shares)).toEqual({ investedValue: 80, totalInvestPct: 100 });
    expect(selectionSums(rows, new Set(['12']), shares)).toEqual({ investedValue: null, totalInvestPct: null });
  });

  it('asks six timeframes and writes one record per row in sheet order', async () => {
    const rows = buildRows(
      inputs([item('10'), cash], {
        tx: { '10': [tx('buy', '2024-01-01', { quantity: 2, price: 5 })] },
        quotes: new Map([['10', quote(10, '2024-07-01T10:00:00Z')]]),
      }),
    );
    const ask = vi.fn(async (tf: string) =>
      tf === '1y'
        ? [metricsRow({ item_id: '10', latest_price: 10, timeframe_price: 8 })]
        : tf === '1w'
          ? [metricsRow({ item_id: '10', latest_price: 10, timeframe_price: 0 })]
          : tf === '1m'
            ? [metricsRow({ item_id: '10', latest_price: 10, timeframe_price: -4 })]
            : [],
    );
    const sheet = await buildPortfolioExcelRows(rows, ask);
    expect(ask.mock.calls.map((c) => c[0])).toEqual(['1w', '1m', '3m', '6m', '1y', '5y']);
    expect(Object.keys(sheet[0])).toEqual([
      'Symbol',
      'Name',
      'Category',
      'Units',
      'Cost Basis',
      'Price',
      'Invested Value',
      'Gain/Loss',
      '1w %',
      '1m %',
      '3m %',
      '6m %',
      '1y %',
      '5y %',
    ]);
    expect(sheet[0]).toMatchObject({
      Symbol: 'S10',
      Units: 2,
      'Cost Basis': 10,
      Price: 10,
      'Invested Value': 20,
      'Gain/Loss': 10,
      '1w %': null,
      '1m %': null,
      '1y %': 25,
    });
    expect(sheet[1]).toMatchObject({ Symbol: 'CASH', Category: 'cash', Units: null, Price: null, '1y %': null });
  });
});
