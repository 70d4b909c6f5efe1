import { describe, expect, it } from 'vitest';

import type { InvestmentItem, Transaction } from '../models';
import { buildTxRows, txFooter } from '../transactions/tx-rows';
import { CellFitter, TextMeasurer } from './portfolio-format';
import { buildRows, itemHolding, type PortfolioRow } from './portfolio-rows';
import { headerCells } from './screen';
import { type RowDrawContext, type RowViewCache, RowViews, drawRow, fmtSharePct } from './row-cells';
import { DEFAULT_COLUMN_WIDTHS } from './table-layout';

const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem => ({
  id,
  symbol: 'ACME',
  name: 'Acme',
  category: 'stock',
  color: null,
  note: null,
  serverId: 's1',
  importServerId: null,
  importSymbol: null,
  currencyConversionEnabled: false,
  currencyConversionItemId: null,
  isSystem: false,
  ...over,
});
const row = (over: Partial<PortfolioRow> = {}): PortfolioRow => ({
  item: item('10'),
  quantity: 12,
  costBasis: 1000,
  price: 1234.5,
  previousPct: 1.25,
  investedValue: 15431.25,
  plusMinusInvestment: -3.5,
  dividendsWhileHeld: 0,
  gainLoss: null,
  gainLossPct: 10,
  timestamp: null,
  loading: false,
  ...over,
});
// Without a drawing context a character measures 8 px.
const fitter = () => new CellFitter(new TextMeasurer(null));
const context = (tableWidth: number): RowDrawContext => ({
  widths: { ...DEFAULT_COLUMN_WIDTHS },
  tableWidth,
  font: '14px Roboto',
  locale: 'en-US',
  previousSpans: new Map([['10', '1d']]),
  gainSpans: new Map(),
  shares: new Map([['10', 42.125]]),
});
const now = new Date('2026-10-25T12:00:00Z');

describe('drawRow', () => {
  it('writes every figure whole in a wide table, with its colour class', () => {
    const v = drawRow(row(), context(4000), now, fitter());
    const texts = Object.fromEntries(Object.entries(v.cells).map(([k, c]) => [k, [c.text, c.cls, c.tooltip]]));
    expect(texts).toEqual({
      name: ['Acme', null, expect.any(String)],
      category: ['', null, ''],
      timestamp: ['—', null, ''],
      previousPct: ['+1.25% (1d)', 'gain-positive', ''],
      price: ['1,234.50', 'gain-positive', ''],
      gainLossPct: ['+10.00%', 'gain-positive', ''],
      quantity: ['12', null, ''],
      investedValue: ['15,431', null, ''],
      plusMinusInvestment: ['-3.50%', 'gain-negative', expect.stringContaining('+/- Investment: -3.50%')],
      totalInvestPct: ['42.13%', null, ''],
    });
    expect(v.id).toBe('10');
  });

  it('never cuts a number: one too wide for its column is "…" with the whole number as tooltip', () => {
    const v = drawRow(row({ investedValue: 123456789012 }), context(300), now, fitter());
    expect(v.cells.investedValue.text).toBe('…');
    expect(v.cells.investedValue.tooltip).toBe('123,456,789,012');
  });

  it('shows a failed price as an error cell and a failed update in the time tooltip', () => {
    const v = drawRow(row({ error: 'HTTP 404', updatedError: 'timeout' }), context(4000), now, fitter());
    expect(v.cells.price).toEqual({ text: ' Error ', cls: 'price-error', tooltip: 'HTTP 404' });
    expect(v.cells.timestamp.tooltip).toBe('Update quote error: timeout');
  });

  it('marks the time of an item without a quote server', () => {
    expect(drawRow(row({ item: item('10', { serverId: null }) }), context(4000), now, fitter()).cells.timestamp.cls).toBe('no-server-updated');
    expect(drawRow(row({ item: item('1', { serverId: null, isSystem: true }) }), context(4000), now, fitter()).cells.timestamp.cls).toBeNull();
  });
});

describe("+/- Investment against the item dialog's Invest. Result", () => {
  // Buys of 10 at 100 with taxes 10, price now 110, one dividend of 20 with taxes 5 while held.
  const txs: Transaction[] = [
    { id: '1', item_id: '10', type: 'buy', date: '2024-01-02', quantity: 10, price: 100, taxes: 10 },
    { id: '2', item_id: '10', type: 'dividend', date: '2024-03-01', amount: 20, taxes: 5 },
  ];

  it('measure two things, each by its own formula and each said so in its tooltip', () => {
    const items = [item('10')];
    const holdings = new Map([['10', itemHolding(txs)]]);
    const quotes = new Map([['10', { price: 110, timestamp: new Date('2024-06-03T16:00:00Z') }]]);
    const [r] = buildRows({
      items,
      holdings,
      quotes,
      loading: new Set(),
      fetchErrors: new Map(),
      metricsLatestMs: new Map(),
      committed: new Map(),
      previousPct: new Map(),
      gainLossPct: new Map(),
    });
    // Table: (1,100 + 15) / 1,010 − 1 = 10.396 %: the value plus dividends against the cost basis.
    const cell = drawRow(r, context(4000), now, fitter()).cells.plusMinusInvestment;
    expect(cell.text).toBe('+10.40%');
    expect(cell.tooltip).toBe(
      [
        '+/- Investment: 10.40%',
        'Value: 1,100.00 + Dividends while held: 15.00',
        'Cost Basis: 1,010.00',
        'Formula: (Value + Dividends - Cost Basis) / Cost Basis × 100',
      ].join('\n'),
    );
    // Dialog: 110 against (1,010 − 15) / 10 = 99.50 per unit: (110 − 99.5) / 99.5 = 10.553 %, the
    // latest price against the break-even price.
    const footer = txFooter(txs, buildTxRows(txs, [], '10'), { price: 110, timestamp: '2024-06-03T16:00:00.000Z' }, 'en-US');
    expect(footer.totals?.invest).toBeCloseTo(10.5528, 4);
    expect(footer.totals?.investTooltip).toContain('Adj. FIFO Cost: 99.5000 (incl. dividends)');
    expect(headerCells(['plusMinusInvestment'], new Map(), { col: null, dir: 'asc' }, '1y')[0].title).toMatch(/^\+\/- Investment: .*dividends.*cost basis$/);
  });
});

describe('RowViews', () => {
  const rows = Array.from({ length: 1000 }, (_, i) => row({ item: item(String(1000 + i), { name: `Item ${i}` }), price: i }));

  it('draws a row only when it is asked for, once per list', () => {
    const cache: RowViewCache = new WeakMap();
    const views = new RowViews(rows, context(4000), now, fitter(), cache);
    expect(views.length).toBe(1000);
    const v = views.at(500);
    expect([v.id, v.cells.name.text, v.cells.price.text]).toEqual(['1500', 'Item 500', '500.00']);
    expect(rows.filter((r) => cache.has(r)).map((r) => r.item.id)).toEqual(['1500']);
    expect(views.at(500)).toBe(v);
  });

  it('takes a row drawn for the same context and day from the cache, and draws it again otherwise', () => {
    const cache: RowViewCache = new WeakMap();
    const ctx = context(4000);
    const first = new RowViews(rows, ctx, now, fitter(), cache).at(3);
    // Another list (a search, a sort) over the same row records.
    expect(new RowViews([rows[3]], ctx, new Date(now.getTime() + 60_000), fitter(), cache).at(0)).toBe(first);
    const narrow = new RowViews(rows, context(300), now, fitter(), cache).at(3);
    expect(narrow).not.toBe(first);
    expect([narrow.cells.price.text, narrow.cells.price.tooltip]).toEqual(['…', '3.00']);
    const nextDay = new RowViews(rows, context(300), new Date(now.getTime() + 86_400_000), fitter(), cache).at(3);
    expect(nextDay).not.toBe(narrow);
  });
});

describe('fmtSharePct', () => {
  it('adds the percent sign to a share only', () => {
    expect([fmtSharePct(12.345, 'en-US'), fmtSharePct(null, 'en-US')]).toEqual(['12.35%', '—']);
  });
});
