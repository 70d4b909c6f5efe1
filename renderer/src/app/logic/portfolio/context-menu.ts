// What the table's item menu shows for the item it was opened on: the labels that follow the
// target and which entries are open. A menu opened on the empty table offers only Paste.
import type { InvestmentItem } from '../models';
import { kCashItemId, kTotalItemId } from '../quotes/quote-entries';

export interface ContextMenuState {
  readonly refreshing: boolean;
  // The items an update from the menu fetches, and the selected items an import takes.
  readonly quoteTargets: number;
  readonly deletable: number;
  readonly quoteUrl: string | null;
}

export interface ContextMenuView {
  readonly updateLabel: string;
  readonly updateDisabled: boolean;
  readonly importDisabled: boolean;
  // The item dialog's second tab: the cash item's statement, else the item's quotes.
  readonly quotesLabel: string;
  // Investment, Delete, Cut and Copy: closed on a system item.
  readonly userActionsDisabled: boolean;
  readonly recalculate: boolean;
  readonly openInBrowserDisabled: boolean;
}

export function contextMenuView(target: InvestmentItem | null, s: ContextMenuState): ContextMenuView | null {
  if (!target) return null;
  return {
    updateLabel: s.quoteTargets > 1 ? 'Update Quotes' : 'Update Quote',
    updateDisabled: s.refreshing || s.quoteTargets === 0,
    importDisabled: s.refreshing || s.deletable === 0,
    quotesLabel: target.id === kCashItemId ? 'Statement' : 'Quotes',
    userActionsDisabled: target.isSystem,
    recalculate: target.id === kTotalItemId,
    openInBrowserDisabled: !s.quoteUrl,
  };
}
