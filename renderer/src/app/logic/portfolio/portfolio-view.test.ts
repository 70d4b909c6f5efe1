import { describe, expect, it } from 'vitest';

import type { InvestmentItem, Transaction } from '../models';
import type { PortfolioRow } from './portfolio-rows';
import {
  type CompactResult,
  type DeleteEffect,
  compactionResultTexts,
  deletableItems,
  deleteEffect,
  deleteMessage,
  filterRows,
  nextSort,
  quoteTargets,
  recentPortfolioLabel,
  sortRows,
} from './portfolio-view';
import type { TransactionType } from '../contract.generated';
import { item as coreItem, transaction } from '../testing/records';

const item = (id: string, name: string, over: Partial<InvestmentItem> = {}): InvestmentItem =>
  coreItem({ id, symbol: `S${id}`, name, category: 'stock', ...over });
const row = (it: InvestmentItem, over: Partial<PortfolioRow> = {}): PortfolioRow => ({
  item: it,
  quantity: null,
  costBasis: null,
  price: null,
  previousPct: null,
  investedValue: null,
  plusMinusInvestment: null,
  dividendsWhileHeld: 0,
  gainLoss: null,
  gainLossPct: null,
  timestamp: null,
  loading: false,
  ...over,
});

describe('search', () => {
  const rows = [
    row(item('10', 'Apple Inc.', { symbol: 'AAPL' })),
    row(item('11', 'Euro Dollar', { symbol: 'EURUSD=X', category: 'currency' })),
    row(item('12', 'World ETF', { symbol: 'IWDA', category: 'etf' })),
    row(item('13', 'Straße AG', { symbol: 'STR' })),
  ];
  it('shows rows that hold every word in symbol, name, category or chip label', () => {
    const cases: [string, string[]][] = [
      ['', ['10', '11', '12', '13']],
      ['   ', ['10', '11', '12', '13']],
      ['aapl', ['10']],
      ['  APPLE   inc ', ['10']],
      ['fx', ['11']],
      ['currency dollar', ['11']],
      ['etf world', ['12']],
      ['stock', ['10', '13']],
      ['STRASSE', []],
      ['straße', ['13']],
      ['apple world', []],
    ];
    for (const [q, want] of cases)
      expect(
        filterRows(rows, q, 'en-US').map((r) => r.item.id),
        q,
      ).toEqual(want);
  });

  it('looks words up in the item as it stands and in the locale asked for', () => {
    const before = row(item('20', 'Iberia Fund', { symbol: 'IBF' }));
    expect(filterRows([before], 'iberia', 'en-US')).toHaveLength(1);
    // An edit replaces the record: the new name is found, the old one no longer.
    const renamed = row({ ...before.item, name: 'Nordic Fund' });
    expect(filterRows([renamed], 'nordic', 'en-US')).toHaveLength(1);
    expect(filterRows([renamed], 'iberia', 'en-US')).toHaveLength(0);
    // The same record under Turkish rules lower-cases "I" to a dotless "ı".
    expect(filterRows([before], 'iberia', 'tr')).toHaveLength(0);
    expect(filterRows([before], 'ıberia', 'tr')).toHaveLength(1);
    expect(filterRows([before], 'iberia', 'en-US')).toHaveLength(1);
  });

  it('gives the rows themselves back for an empty search', () => {
    expect(filterRows(rows, '  ', 'en-US')).toBe(rows);
  });
});

describe('sort', () => {
  const a = row(item('10', 'beta'), { price: 5, timestamp: new Date('2024-01-02T00:00:00Z') });
  const b = row(item('11', 'Alpha'), { price: null });
  const c = row(item('12', 'gamma'), { price: 1, timestamp: new Date('2024-01-01T00:00:00Z') });
  const d = row(item('13', 'delta'), { price: 5 });
  const e = row(item('14', 'épsilon'), { price: null });
  const rows = [a, b, c, d, e];
  const shares = new Map<string, number | null>([
    ['10', 10],
    ['12', 30],
    ['13', null],
  ]);

  it('puts missing values last both ways and keeps ties in item order', () => {
    const cases: [string | null, 'asc' | 'desc', string[]][] = [
      [null, 'desc', ['10', '11', '12', '13', '14']],
      ['price', 'asc', ['12', '10', '13', '11', '14']],
      ['price', 'desc', ['10', '13', '12', '11', '14']],
      ['name', 'asc', ['11', '10', '13', '14', '12']],
      ['name', 'desc', ['12', '14', '13', '10', '11']],
      ['timestamp', 'asc', ['12', '10', '11', '13', '14']],
      ['timestamp', 'desc', ['10', '12', '11', '13', '14']],
      ['totalInvestPct', 'desc', ['12', '10', '11', '13', '14']],
    ];
    for (const [col, dir, want] of cases) {
      expect(
        sortRows(rows, col as 'price', dir, shares).map((r) => r.item.id),
        `${col} ${dir}`,
      ).toEqual(want);
    }
  });

  it('filters the sorted rows into the order of sorting the filtered rows', () => {
    // The table sorts once and filters per keystroke: ties and missing values must land where a
    // sort of the shown rows alone would put them.
    const named = [a, b, c, d, e].map((r, i) => ({ ...r, item: { ...r.item, category: i % 2 ? 'etf' : 'stock' } }));
    for (const col of [null, 'price', 'name', 'timestamp', 'totalInvestPct'] as const) {
      for (const dir of ['asc', 'desc'] as const) {
        for (const q of ['', 'etf', 'stock', 'a', 'zzz']) {
          const ids = (rs: readonly PortfolioRow[]) => rs.map((r) => r.item.id);
          expect(ids(filterRows(sortRows(named, col, dir, shares), q, 'en-US')), `${col} ${dir} "${q}"`).toEqual(
            ids(sortRows(filterRows(named, q, 'en-US'), col, dir, shares)),
          );
        }
      }
    }
  });

  it('sorts a new column ascending and toggles the same one', () => {
    expect(nextSort(null, 'asc', 'price')).toEqual({ sortCol: 'price', sortDir: 'asc' });
    expect(nextSort('price', 'asc', 'price')).toEqual({ sortCol: 'price', sortDir: 'desc' });
    expect(nextSort('price', 'desc', 'price')).toEqual({ sortCol: 'price', sortDir: 'asc' });
    expect(nextSort('price', 'desc', 'name')).toEqual({ sortCol: 'name', sortDir: 'asc' });
  });
});

describe('texts', () => {
  it('asks before deleting', () => {
    const stock = item('10', 'Apple', { symbol: 'AAPL' });
    const cases: [InvestmentItem[], InvestmentItem[], string][] = [
      [[stock], [], 'Delete "Apple" (AAPL)? This action cannot be undone.'],
      [[stock, item('11', 'B')], [], 'Delete 2 items? This action cannot be undone.'],
      [[stock], [item('12', 'US Fund')], 'Currency item is referenced by "US Fund". Do you really want to delete it?'],
      [
        [stock],
        [item('12', ''), item('13', 'x'), item('14', 'y')],
        'Currency item is referenced by "Unknown item", and 2 more. Do you really want to delete it?',
      ],
    ];
    for (const [doomed, deps, want] of cases) expect(deleteMessage(doomed, deps)).toBe(want);
  });

  // A copy's trades: buy 10 @ 20 + 1 (debit 201), sell 4 @ 30 - 2 (credit 118), a dividend of
  // 15 - 3 (credit 12), a dividend without a mirror; deleting them gives back 201 - 118 - 12 = +71.
  it('says how many transactions go and how the clearing account changes', () => {
    const t = (id: string, type: TransactionType, mirror: string | null, amount: number | null = null): Transaction =>
      transaction({ id, item_id: id.startsWith('c') ? '1' : '10', type, date: '2026-11-05T10:00:00.000Z', amount, mirror_tx_id: mirror });
    const trades = [t('21', 'buy', 'c1'), t('22', 'sell', 'c2'), t('23', 'dividend', 'c3'), t('24', 'dividend', null)];
    const cashRows = [
      t('c1', 'debit', '21', 201),
      t('c2', 'credit', '22', 118),
      t('c3', 'credit', '23', 12),
      t('c4', 'credit', null, 1000),
      t('c5', 'debit', '24', 50), // names a trade that does not name it back: not its mirror
    ];
    const effect = deleteEffect(trades, cashRows);
    expect(effect).toEqual({ transactionCount: 4, mirrorCount: 3, cashChange: 71 });
    const stock = item('10', 'Apple Copy', { symbol: 'AAPL' });
    const cases: [InvestmentItem[], DeleteEffect, string | undefined, string][] = [
      [[stock], effect, 'en-US', 'Delete "Apple Copy" (AAPL) and its 4 transactions; the clearing account changes by +71.00. This action cannot be undone.'],
      [
        [stock],
        { transactionCount: 16, mirrorCount: 16, cashChange: -3607.4 },
        'de-DE',
        'Delete "Apple Copy" (AAPL) and its 16 transactions; the clearing account changes by -3.607,40. This action cannot be undone.',
      ],
      [
        [stock, item('11', 'B')],
        { transactionCount: 1, mirrorCount: 0, cashChange: 0 },
        'en-US',
        'Delete 2 items and their 1 transaction. This action cannot be undone.',
      ],
      [[stock], { transactionCount: 0, mirrorCount: 0, cashChange: 0 }, 'en-US', 'Delete "Apple Copy" (AAPL)? This action cannot be undone.'],
    ];
    for (const [doomed, e, locale, want] of cases) expect(deleteMessage(doomed, [], e, locale)).toBe(want);
  });

  it('labels recent portfolios by file name', () => {
    const cases: [string, string][] = [
      ['/home/u/Finance/main.ztvdb', 'main'],
      ['C:\\Users\\u\\old.v1.ztvdb', 'old.v1'],
      ['/home/u/.hidden', '.hidden'],
      ['/home/u/noext', 'noext'],
      ['plain.ztvdb', 'plain'],
      ['/home/u/dir.d/file', 'file'],
    ];
    for (const [path, want] of cases) expect(recentPortfolioLabel(path), path).toBe(want);
  });

  it('writes compaction results', () => {
    const cases: [CompactResult, [string, string, string | null]][] = [
      [
        { status: 'success', path: ' /p/a.ztvdb ', beforeBytes: 10_485_760, afterBytes: 8_388_608 },
        ['Compact Portfolio', 'Portfolio compaction completed.', 'File: /p/a.ztvdb\nBefore: 10.00 MB\nAfter: 8.00 MB\nReclaimed: 2.00 MB'],
      ],
      [
        { status: 'success', beforeBytes: 1_000_000, afterBytes: 2_000_000 },
        ['Compact Portfolio', 'Portfolio compaction completed.', 'Before: 0.95 MB\nAfter: 1.91 MB\nReclaimed: 0.00 MB'],
      ],
      [{ status: 'success', path: '  ', afterBytes: 12_950_000 }, ['Compact Portfolio', 'Portfolio compaction completed.', 'After: 12.35 MB']],
      [{ status: 'success' }, ['Compact Portfolio', 'Portfolio compaction completed.', null]],
      [{ status: 'cancelled', message: ' stopped ' }, ['Compact Portfolio', 'Portfolio compaction was canceled.', 'stopped']],
      [{ status: 'cancelled' }, ['Compact Portfolio', 'Portfolio compaction was canceled.', null]],
      [{ status: 'error', message: 'disk full' }, ['Compact Portfolio Failed', 'Could not compact the active portfolio file.', 'disk full']],
      [{ status: 'error' }, ['Compact Portfolio Failed', 'Could not compact the active portfolio file.', 'Unknown compaction error.']],
    ];
    for (const [payload, [title, message, details]] of cases) {
      expect(compactionResultTexts(payload), JSON.stringify(payload)).toEqual({ title, message, details });
    }
  });
});

describe('targets', () => {
  const cash = item('1', 'Cash', { isSystem: true });
  const total = item('2', 'Total', { isSystem: true });
  const a = item('10', 'A', { serverId: 'Srv' });
  const b = item('11', 'B', { serverId: null });
  const c = item('12', 'C', { serverId: ' Srv ' });
  const items = [a, b, c, cash, total];

  it('deletes the selected non-system items only', () => {
    expect(deletableItems(items, new Set(['1', '10'])).map((i) => i.id)).toEqual(['10']);
    expect(deletableItems(items, new Set(['1', '2']))).toEqual([]);
    expect(deleteMessage(deletableItems(items, new Set(['1', '10'])), [])).toBe('Delete "A" (S10)? This action cannot be undone.');
  });

  it('updates the selection when the target is one of several selected items', () => {
    const cases: [InvestmentItem | null, string[], string[]][] = [
      [null, ['10'], []],
      [a, ['10'], ['10']],
      [a, ['12'], ['10']],
      [a, ['10', '11', '12', '1'], ['10', '12']],
      [b, ['11'], []],
      [cash, ['1', '10'], ['10']],
      [total, ['2'], []],
    ];
    for (const [target, sel, want] of cases) {
      expect(
        quoteTargets(target, items, new Set(sel)).map((i) => i.id),
        `${target?.id} ${sel.join(',')}`,
      ).toEqual(want);
    }
  });
});
