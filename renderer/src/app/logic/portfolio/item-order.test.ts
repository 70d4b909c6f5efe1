import { describe, expect, it } from 'vitest';

import type { InvestmentItem } from '../models';
import { placeItem } from './item-order';

const item = (id: string, name: string, isSystem = false) => ({ id, name, symbol: name.toUpperCase(), isSystem }) as InvestmentItem;
const listed = [item('5', 'Beta'), item('6', 'Delta'), item('1', 'Cash', true), item('2', 'Total', true)];
const names = (l: readonly InvestmentItem[]) => l.map((i) => i.name);

describe('placeItem', () => {
  it.each([
    ['a new item between two by name', item('7', 'Charlie'), ['Beta', 'Charlie', 'Delta', 'Cash', 'Total']],
    ['a new item after every user item stays above the system rows', item('7', 'Zulu'), ['Beta', 'Delta', 'Zulu', 'Cash', 'Total']],
    ['a new item first', item('7', 'Alpha'), ['Alpha', 'Beta', 'Delta', 'Cash', 'Total']],
    ['an equal name after the one listed', item('7', 'Beta'), ['Beta', 'Beta', 'Delta', 'Cash', 'Total']],
    ['a saved item keeps its place', item('5', 'Omega'), ['Omega', 'Delta', 'Cash', 'Total']],
  ])('%s', (_name, added, expected) => {
    expect(names(placeItem(listed, added))).toEqual(expected);
  });

  it('into an empty list, and a system item goes last', () => {
    expect(names(placeItem([], item('7', 'Alpha')))).toEqual(['Alpha']);
    expect(names(placeItem([item('5', 'Beta')], item('2', 'Total', true)))).toEqual(['Beta', 'Total']);
  });
});
