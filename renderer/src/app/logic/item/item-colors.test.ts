import { describe, expect, it } from 'vitest';

import { ITEM_COLORS, PICKER_COLORS, customColorText, itemTabs, nextColor, normalizeItemTabIndex, safeColor } from './item-colors';
import { itemFromCore } from '../common/conversions';
import { item as coreItem } from '../testing/records';

describe('nextColor', () => {
  it('hands out the first free palette colour', () => {
    expect(nextColor([])).toBe('#1976d2');
    expect(nextColor(['#1976d2', null, '#f57c00'])).toBe('#388e3c');
    expect(nextColor(ITEM_COLORS.slice(0, 14))).toBe('#283593');
  });

  it('picks from the palette at random when every colour is used', () => {
    expect(nextColor(ITEM_COLORS, () => 0)).toBe('#1976d2');
    expect(nextColor(ITEM_COLORS, () => 0.99999)).toBe('#283593');
    expect(nextColor([...ITEM_COLORS, '#000000'], () => 0.5)).toBe(ITEM_COLORS[7]);
  });

  it('palettes have their sizes and no repeats', () => {
    expect(new Set(ITEM_COLORS).size).toBe(15);
    expect(new Set(PICKER_COLORS).size).toBe(49);
  });
});

describe('customColorText', () => {
  it.each([
    [' #A1b2C3 ', '#A1b2C3'],
    ['#abc', null],
    ['a1b2c3', null],
    ['#a1b2c3d', null],
    ['#g1b2c3', null],
  ])('%j → %j', (text, out) => {
    expect(customColorText(text)).toBe(out);
  });
});

describe('normalizeItemTabIndex', () => {
  it.each([
    // item id, asked index, shown index
    [undefined, 2, 0], // a new item always opens on General
    ['7', 2, 2],
    ['7', 1, 1],
    ['7', 5, 2],
    ['7', -1, 0],
    ['7', Number.NaN, 0],
    ['7', null, 0],
    ['2', 2, 1], // total item: transactions disabled, Quotes instead
    ['2', 1, 1],
    ['1', 2, 1], // clearing account: General and Statement
    ['1', 1, 1],
    ['1', 0, 0],
  ])('item %s asked for %s shows %d', (id, asked, shown) => {
    expect(normalizeItemTabIndex(asked, itemTabs(id))).toBe(shown);
  });

  it('without a Quotes tab and without transactions only General is left', () => {
    expect(normalizeItemTabIndex(1, { isEdit: true, hasQuotesTab: false, canEditTransactions: false })).toBe(0);
  });
});

describe('safeColor', () => {
  it.each(['#1976d2', '#FFF', '#1976d2cc', 'rgb(25, 118, 210)', 'hsla(210 79% 46% / 0.5)', 'teal'])('keeps the colour %s', (c) => {
    expect(safeColor(c)).toBe(c);
  });

  it.each([
    'url(http://127.0.0.1:9/x.png)',
    'red; background-image: url(https://evil.test/a)',
    'rgb(1,2,3) url(x)',
    'var(--x)',
    'image-set("https://evil.test/a" 1x)',
    '#12345',
    '',
    42,
    null,
  ])('refuses %j', (c) => {
    expect(safeColor(c)).toBeNull();
  });

  it('keeps an item whose stored colour is not a colour, without that colour', () => {
    const item = itemFromCore(coreItem({ id: '3', name: 'X', symbol: 'X', color: 'url(https://evil.test/beacon)' }));
    expect(item.color).toBeNull();
    expect(item.name).toBe('X');
  });
});
