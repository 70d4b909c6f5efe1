// The portfolio screen's small decisions: column headers, which items an action takes, what a key
// does, and how the selection follows items that went away.
import type { InvestmentItem } from '../models';
import { fitNumberText, kEllipsis, kMinNumberScale } from './portfolio-format';
import type { Timeframe } from './portfolio-rows';
import { type SelectionState, isToggleKey } from './selection';
import type { ColumnId, SortDir } from './table-layout';

export const kColumnHeaders: Readonly<Record<ColumnId, string>> = {
  name: ' Name ',
  category: ' Cat. ',
  timestamp: ' Updated ',
  previousPct: ' Last % ',
  price: ' Last/Close ',
  gainLossPct: ' Interval % ',
  quantity: ' Units ',
  investedValue: ' Invested Value ',
  plusMinusInvestment: ' +/- Investment ',
  totalInvestPct: ' Total Invest % ',
};

// Header tooltips that say what a column measures, where its name alone does not.
const kColumnTitles: Partial<Record<ColumnId, string>> = {
  plusMinusInvestment: '+/- Investment: the value of the units held plus the dividends received while holding them, against their cost basis',
};

// The interval column names its timeframe ("1y Interval %").
export function columnHeader(col: ColumnId, timeframe: Timeframe): string {
  return col === 'gainLossPct' ? `${timeframe}${kColumnHeaders.gainLossPct}` : kColumnHeaders[col];
}

// One cell of the table's header as drawn: its text (the title without the padding), whether its
// figures are right-aligned, its width in pixels and the arrow of the sort it carries, if any.
export interface HeaderCell {
  readonly col: ColumnId;
  readonly text: string;
  readonly title: string;
  readonly numeric: boolean;
  readonly px: number;
  readonly sortIcon: 'arrow_upward' | 'arrow_downward' | null;
  // Of the header's font: below 1 for a text drawn smaller to show whole in a narrow column.
  readonly scale: number;
}

// How a header cell is measured: a text's width in pixels at the header's font, and the pixels a
// cell keeps beside its text (its padding; the sort arrow when shown).
export interface HeaderMeasure {
  text(text: string): number;
  readonly paddingPx: number;
  readonly arrowPx: number;
}

// The header's cells in display order; `px` holds each shown column's width (a column missing from
// it is drawn 0 wide). With `measure`, a title wider than its cell is drawn smaller, down to
// kMinNumberScale of the font; one that does not fit even then is cut and read whole in the
// cell's tooltip (every cell carries its title as tooltip).
export function headerCells(
  columns: readonly ColumnId[],
  px: ReadonlyMap<ColumnId, number>,
  sort: { col: ColumnId | null; dir: SortDir },
  timeframe: Timeframe,
  measure?: HeaderMeasure,
): HeaderCell[] {
  return columns.map((col) => {
    const text = columnHeader(col, timeframe);
    const width = px.get(col) ?? 0;
    const sortIcon = sort.col === col ? (sort.dir === 'asc' ? 'arrow_upward' : 'arrow_downward') : null;
    let scale = 1;
    if (measure) {
      const available = width - measure.paddingPx - (sortIcon ? measure.arrowPx : 0);
      const fitted = fitNumberText(text, available, (t) => measure.text(t));
      scale = fitted.text === kEllipsis ? kMinNumberScale : fitted.scale;
    }
    return { col, text, title: kColumnTitles[col] ?? text.trim(), numeric: col !== 'name' && col !== 'category', px: width, sortIcon, scale };
  });
}

// The one selected item a single-item action (cut, copy) takes: none when several or a system item
// are selected.
export function singleUserItem(selected: readonly InvestmentItem[]): InvestmentItem | null {
  return selected.length === 1 && !selected[0].isSystem ? selected[0] : null;
}

// The items a historical import takes: the selection, else the item the context menu was opened on.
export function historicalImportItems(selected: readonly InvestmentItem[], contextTarget: InvestmentItem | null): InvestmentItem[] {
  return selected.length > 0 ? [...selected] : contextTarget ? [contextTarget] : [];
}

// The colours other items use, offered as taken in the item dialog.
export function otherItemColors(items: readonly InvestmentItem[], exceptId: string | null = null): string[] {
  return items
    .filter((i) => i.id !== exceptId)
    .map((i) => i.color)
    .filter((c): c is string => !!c);
}

// Whether an edit changed what the chart draws of an item (its legend and line).
export function chartLooksChanged(before: InvestmentItem, after: InvestmentItem): boolean {
  return after.name !== before.name || after.symbol !== before.symbol || after.color !== before.color || after.isSystem !== before.isSystem;
}

export type ScreenKeyAction = 'delete' | 'cut' | 'copy' | 'paste';

export interface ScreenKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

// What a key pressed on the screen (outside a text field) does: Delete removes the selected user
// items; Ctrl/Cmd with X or C cuts or copies the single selected user item, with V pastes.
export function screenKeyAction(ev: ScreenKey, state: { deletable: number; single: boolean; canPaste: boolean }): ScreenKeyAction | null {
  if (ev.key === 'Delete') return state.deletable > 0 ? 'delete' : null;
  if (!isToggleKey(ev)) return null;
  const key = ev.key.toLowerCase();
  if (key === 'x' && state.single) return 'cut';
  if (key === 'c' && state.single) return 'copy';
  if (key === 'v' && state.canPaste) return 'paste';
  return null;
}

// The selection without the items that are gone; null when nothing of it went.
export function pruneSelection(state: SelectionState, remaining: ReadonlySet<string>): SelectionState | null {
  const kept = [...state.selected].filter((id) => remaining.has(id));
  if (kept.length === state.selected.size) return null;
  return { selected: new Set(kept), anchor: state.anchor && remaining.has(state.anchor) ? state.anchor : null };
}

// The selection without one item; null when it was not selected.
export function withoutItem(state: SelectionState, id: string): SelectionState | null {
  if (!state.selected.has(id)) return null;
  const selected = new Set(state.selected);
  selected.delete(id);
  return { selected, anchor: state.anchor === id ? null : state.anchor };
}
