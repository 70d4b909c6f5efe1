import { describe, expect, it } from 'vitest';

import type { InvestmentItem } from '../models';
import { CellFitter, TextMeasurer } from './portfolio-format';
import type { PortfolioRow } from './portfolio-rows';
import { type RowDrawContext, type RowViewCache, RowViews, drawRow, fmtSharePct } from './row-cells';
import { DEFAULT_COLUMN_WIDTHS } from './table-layout';
import { item as coreItem } from '../testing/records';

const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem =>
  coreItem({ id, symbol: 'ACME', name: 'Acme', category: 'stock', serverId: 's1', ...over });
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

  // 8 px a character; the time column is 11 % of the table, less 14 px of padding (28 with the icon
  // of a failed update). "Oct 1, 2026 10:00" is 17 characters, 136 px: at 1200 px the column keeps
  // 132 − 14 = 118 px (scale 0.86, rounded down); at 1400 px with the icon 154 − 28 = 126 px (0.92).
  it.each([
    ['fits whole', 1400, '', 1, ''],
    ['drawn smaller to fit whole', 1200, '', 0.86, ''],
    ['too narrow even smaller: cut, whole in the tooltip', 900, '', 0.7, 'Oct 1, 2026 10:00'],
    ['the icon of a failed update takes its room; the tooltip tells the failure', 1400, 'timeout', 0.92, 'Update quote error: timeout'],
  ])('the Updated time %s', (_name, tableWidth, updatedError, scale, tooltip) => {
    const cell = drawRow(row({ timestamp: new Date(2026, 9, 1, 10), updatedError }), context(tableWidth), now, fitter()).cells.timestamp;
    expect(cell).toEqual({ text: 'Oct 1, 2026 10:00', cls: null, tooltip, scale });
  });

  it('marks the time of an item without a quote server', () => {
    expect(drawRow(row({ item: item('10', { serverId: null }) }), context(4000), now, fitter()).cells.timestamp.cls).toBe('no-server-updated');
    expect(drawRow(row({ item: item('1', { serverId: null, isSystem: true }) }), context(4000), now, fitter()).cells.timestamp.cls).toBeNull();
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
