import { describe, expect, it } from 'vitest';

import type { InvestmentItem } from '../models';
import {
  chartLooksChanged,
  columnHeader,
  headerCells,
  historicalImportItems,
  otherItemColors,
  pruneSelection,
  screenKeyAction,
  singleUserItem,
  withoutItem,
} from './screen';
import type { SelectionState } from './selection';
import { item as coreItem } from '../testing/records';

const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem => coreItem({ id, symbol: 'X', name: 'X', category: 'stock', ...over });
const st = (selected: string[], anchor: string | null): SelectionState => ({ selected: new Set(selected), anchor });
const view = (s: SelectionState | null) => (s === null ? null : { selected: [...s.selected].sort(), anchor: s.anchor });

describe('headerCells', () => {
  const px = new Map([
    ['name', 200],
    ['gainLossPct', 80],
    ['category', 60],
  ] as const);
  it('draws each column in order with its title, alignment, width and the sort arrow on the sorted one only', () => {
    const cells = headerCells(['gainLossPct', 'name', 'category', 'quantity'], px, { col: 'name', dir: 'desc' }, '5y');
    expect(cells.map((c) => [c.col, c.title, c.numeric, c.px, c.sortIcon])).toEqual([
      ['gainLossPct', '5y Interval %', true, 80, null],
      ['name', 'Name', false, 200, 'arrow_downward'],
      ['category', 'Cat.', false, 60, null],
      ['quantity', 'Units', true, 0, null],
    ]);
    expect(cells[0].text).toBe('5y Interval % ');
  });
  it.each([
    ['asc', 'arrow_upward'],
    ['desc', 'arrow_downward'],
  ] as const)('shows a %s sort as %s, and no arrow without a sort', (dir, icon) => {
    expect(headerCells(['name'], px, { col: 'name', dir }, '1y')[0].sortIcon).toBe(icon);
    expect(headerCells(['name'], px, { col: null, dir }, '1y')[0].sortIcon).toBeNull();
  });
});

// 8 px a character, 12 px of padding and a 14 px sort arrow: " +/- Investment " (drawn with its
// blanks) is 128 px; a cell of 120 px keeps 108 px for it (0.84, rounded down), one of 140 px with
// the arrow 114 px (0.89).
describe('headerCells fitted to their columns', () => {
  const measure = { text: (t: string) => t.length * 8, paddingPx: 12, arrowPx: 14 };
  it.each([
    ['fits whole', 140, null, 1],
    ['drawn smaller to show whole', 120, null, 0.84],
    ['the sort arrow takes its room', 140, 'plusMinusInvestment', 0.89],
    ['too narrow even smaller: the smallest size, cut, the title as tooltip', 90, null, 0.7],
  ] as const)('%s', (_name, width, sorted, scale) => {
    const [cell] = headerCells(['plusMinusInvestment'], new Map([['plusMinusInvestment', width]]), { col: sorted, dir: 'asc' }, '1y', measure);
    expect(cell.scale).toBe(scale);
    expect(cell.title).toMatch(/^\+\/- Investment/);
  });
});

describe('columnHeader', () => {
  it('names the interval column by its timeframe and the others as they stand', () => {
    expect([columnHeader('gainLossPct', '3m'), columnHeader('price', '3m'), columnHeader('totalInvestPct', '1y')]).toEqual([
      '3m Interval % ',
      ' Last/Close ',
      ' Total Invest % ',
    ]);
  });
});

describe('items an action takes', () => {
  const a = item('10');
  const b = item('11');
  const cash = item('1', { isSystem: true });

  it('cut and copy take one selected user item only', () => {
    expect([singleUserItem([a]), singleUserItem([a, b]), singleUserItem([cash]), singleUserItem([])]).toEqual([a, null, null, null]);
  });

  it('the historical import takes the selection, else the context target, else nothing', () => {
    expect(historicalImportItems([a, b], cash)).toEqual([a, b]);
    expect(historicalImportItems([], b)).toEqual([b]);
    expect(historicalImportItems([], null)).toEqual([]);
  });

  it('the item dialog is offered the colours of the other items', () => {
    const items = [item('10', { color: '#ff0000' }), item('11', { color: null }), item('12', { color: '#00ff00' })];
    expect(otherItemColors(items)).toEqual(['#ff0000', '#00ff00']);
    expect(otherItemColors(items, '12')).toEqual(['#ff0000']);
  });

  it('the chart redraws an item only for a change of what it draws', () => {
    const cases: [Partial<InvestmentItem>, boolean][] = [
      [{ name: 'Y' }, true],
      [{ symbol: 'Y' }, true],
      [{ color: '#123456' }, true],
      [{ isSystem: true }, true],
      [{ note: 'a note' }, false],
      [{ category: 'fund' }, false],
    ];
    for (const [change, want] of cases) expect(chartLooksChanged(a, { ...a, ...change }), JSON.stringify(change)).toBe(want);
  });
});

describe('screenKeyAction', () => {
  const all = { deletable: 2, single: true, canPaste: true };
  it('maps keys to actions only when the action can run', () => {
    const cases: [string, { key: string; ctrlKey?: boolean; metaKey?: boolean }, typeof all, string | null][] = [
      ['Delete with deletable items', { key: 'Delete' }, all, 'delete'],
      ['Delete without', { key: 'Delete' }, { ...all, deletable: 0 }, null],
      ['Ctrl+X', { key: 'x', ctrlKey: true }, all, 'cut'],
      ['Cmd+C, upper case', { key: 'C', metaKey: true }, all, 'copy'],
      ['Ctrl+C with several selected', { key: 'c', ctrlKey: true }, { ...all, single: false }, null],
      ['Ctrl+V', { key: 'v', ctrlKey: true }, all, 'paste'],
      ['Ctrl+V with nothing to paste', { key: 'v', ctrlKey: true }, { ...all, canPaste: false }, null],
      ['plain X', { key: 'x' }, all, null],
      ['Ctrl+A', { key: 'a', ctrlKey: true }, all, null],
    ];
    for (const [name, ev, state, want] of cases) expect(screenKeyAction(ev, state), name).toBe(want);
  });
});

describe('selection after items went', () => {
  it('pruneSelection keeps the remaining items and the anchor only when it remains', () => {
    expect(view(pruneSelection(st(['a', 'b', 'c'], 'b'), new Set(['a', 'c'])))).toEqual({ selected: ['a', 'c'], anchor: null });
    expect(view(pruneSelection(st(['a', 'b'], 'a'), new Set(['a'])))).toEqual({ selected: ['a'], anchor: 'a' });
    expect(view(pruneSelection(st(['a'], 'a'), new Set()))).toEqual({ selected: [], anchor: null });
    expect(pruneSelection(st(['a', 'b'], 'a'), new Set(['a', 'b', 'z']))).toBeNull();
  });

  it('withoutItem drops one item and an anchor on it', () => {
    expect(view(withoutItem(st(['a', 'b'], 'b'), 'b'))).toEqual({ selected: ['a'], anchor: null });
    expect(view(withoutItem(st(['a', 'b'], 'a'), 'b'))).toEqual({ selected: ['a'], anchor: 'a' });
    expect(withoutItem(st(['a'], 'a'), 'z')).toBeNull();
  });
});
