// What the portfolio screen's toolbar shows for the state of the screen: the quote update button's
// label and tooltip (an update, or the cancel of a running one) and which item actions are open.
import { deleteTooltip } from './portfolio-view';

export interface ToolbarState {
  readonly refreshing: boolean;
  // Selected items: all of them, and those a deletion or import takes (no system item).
  readonly selected: number;
  readonly deletable: number;
  // Whether exactly one user item is selected (cut, copy).
  readonly single: boolean;
  readonly canPaste: boolean;
}

export interface ToolbarView {
  readonly updateLabel: string;
  readonly updateTooltip: string;
  readonly importDisabled: boolean;
  readonly editDisabled: boolean;
  readonly deleteDisabled: boolean;
  readonly deleteTooltip: string;
  readonly cutCopyDisabled: boolean;
  readonly pasteDisabled: boolean;
}

export function toolbarView(s: ToolbarState): ToolbarView {
  return {
    updateLabel: s.refreshing ? 'Cancel Update' : 'Update Quotes',
    updateTooltip: s.refreshing ? 'Cancel running quote update' : 'Update quote prices',
    importDisabled: s.deletable === 0 || s.refreshing,
    editDisabled: s.selected !== 1,
    deleteDisabled: s.deletable === 0,
    deleteTooltip: deleteTooltip(s.deletable),
    cutCopyDisabled: !s.single,
    pasteDisabled: !s.canPaste,
  };
}
