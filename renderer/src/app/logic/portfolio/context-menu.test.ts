import { describe, expect, it } from 'vitest';

import type { InvestmentItem } from '../models';
import { item as coreItem } from '../testing/records';
import { type ContextMenuState, contextMenuView } from './context-menu';

const item = (id: string, isSystem = false): InvestmentItem => coreItem({ id, isSystem });
const idle: ContextMenuState = { refreshing: false, quoteTargets: 1, deletable: 1, quoteUrl: 'https://q.example/X' };

describe('contextMenuView', () => {
  it('offers only Paste on the empty table', () => {
    expect(contextMenuView(null, idle)).toBeNull();
  });

  it.each<[string, InvestmentItem, Partial<ContextMenuState>, Record<string, boolean | string>]>([
    [
      'a user item',
      item('10'),
      {},
      {
        updateLabel: 'Update Quote',
        updateDisabled: false,
        importDisabled: false,
        quotesLabel: 'Quotes',
        userActionsDisabled: false,
        recalculate: false,
        openInBrowserDisabled: false,
      },
    ],
    ['several items to update', item('10'), { quoteTargets: 3 }, { updateLabel: 'Update Quotes', updateDisabled: false }],
    ['a running update', item('10'), { refreshing: true, quoteTargets: 3 }, { updateDisabled: true, importDisabled: true }],
    ['an item without a server', item('10'), { quoteTargets: 0, quoteUrl: null }, { updateDisabled: true, openInBrowserDisabled: true }],
    [
      'the cash item',
      item('1', true),
      { quoteTargets: 0, deletable: 0 },
      { quotesLabel: 'Statement', userActionsDisabled: true, importDisabled: true, recalculate: false },
    ],
    ['the total item', item('2', true), { quoteTargets: 0, deletable: 0 }, { quotesLabel: 'Quotes', userActionsDisabled: true, recalculate: true }],
  ])('on %s', (_, target, state, expected) => {
    expect(contextMenuView(target, { ...idle, ...state })).toMatchObject(expected);
  });
});
