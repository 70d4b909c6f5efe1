import { describe, expect, it } from 'vitest';

import { type ToolbarState, toolbarView } from './toolbar';

const idle: ToolbarState = { refreshing: false, selected: 0, deletable: 0, single: false, canPaste: false };

describe('toolbarView', () => {
  it('offers the update, or the cancel of a running one', () => {
    expect([toolbarView(idle).updateLabel, toolbarView(idle).updateTooltip]).toEqual(['Update Quotes', 'Update quote prices']);
    const running = toolbarView({ ...idle, refreshing: true });
    expect([running.updateLabel, running.updateTooltip]).toEqual(['Cancel Update', 'Cancel running quote update']);
  });

  it.each<[string, Partial<ToolbarState>, Partial<Record<keyof ReturnType<typeof toolbarView>, boolean | string>>]>([
    ['nothing selected', {}, { importDisabled: true, editDisabled: true, deleteDisabled: true, cutCopyDisabled: true, pasteDisabled: true }],
    [
      'one user item',
      { selected: 1, deletable: 1, single: true },
      { importDisabled: false, editDisabled: false, deleteDisabled: false, cutCopyDisabled: false, deleteTooltip: 'Delete selected item' },
    ],
    ['a system item alone', { selected: 1 }, { importDisabled: true, editDisabled: false, deleteDisabled: true, cutCopyDisabled: true }],
    [
      'two user items',
      { selected: 2, deletable: 2 },
      { editDisabled: true, deleteDisabled: false, cutCopyDisabled: true, deleteTooltip: 'Delete 2 selected items' },
    ],
    ['an import while quotes update', { selected: 1, deletable: 1, single: true, refreshing: true }, { importDisabled: true, deleteDisabled: false }],
    ['an item to paste', { canPaste: true }, { pasteDisabled: false }],
  ])('with %s', (_, state, expected) => {
    expect(toolbarView({ ...idle, ...state })).toMatchObject(expected);
  });
});
