// Row selection of the interface's tables: pointer and keyboard rules over the rows in display order.

export interface SelectionState {
  // Selected ids in the order they were added; the last one is the last added.
  selected: ReadonlySet<string>;
  anchor: string | null;
}

export interface PointerModifiers {
  shift: boolean;
  toggle: boolean;
}

export const emptySelection: SelectionState = { selected: new Set(), anchor: null };

// Ctrl+A or Cmd+A: every row selected, the first the anchor (and the row to scroll to); null for
// another key or an empty table.
export function selectAllByKey(
  ev: { key: string; ctrlKey?: boolean; metaKey?: boolean },
  ids: readonly string[],
): { state: SelectionState; target: string } | null {
  if (!isToggleKey(ev) || ev.key.toLowerCase() !== 'a' || ids.length === 0) return null;
  return { state: { selected: new Set(ids), anchor: ids[0] }, target: ids[0] };
}

// Ctrl and Meta (Cmd) both toggle.
export function isToggleKey(ev: { ctrlKey?: boolean; metaKey?: boolean }): boolean {
  return !!ev.ctrlKey || !!ev.metaKey;
}

export function sameSelection(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}

// The selection after a click on `clicked`; answers `state` itself when nothing changes.
export function selectRow(state: SelectionState, shown: readonly string[], clicked: string, mods: PointerModifiers): SelectionState {
  if (!mods.shift && !mods.toggle && state.anchor === clicked && state.selected.size === 1 && state.selected.has(clicked)) {
    return state;
  }
  if (mods.shift && state.anchor !== null) {
    const from = shown.indexOf(state.anchor);
    const to = shown.indexOf(clicked);
    if (from < 0 || to < 0) return state;
    const range = shown.slice(Math.min(from, to), Math.max(from, to) + 1);
    const selected = mods.toggle ? new Set([...state.selected, ...range]) : new Set(range);
    return { selected, anchor: state.anchor };
  }
  if (mods.toggle) {
    const selected = new Set(state.selected);
    if (selected.has(clicked)) selected.delete(clicked);
    else selected.add(clicked);
    return { selected, anchor: clicked };
  }
  return { selected: new Set([clicked]), anchor: clicked };
}

// One arrow-key step; answers null when the key does not count or no rows are shown, else the new
// state and the row to scroll into view.
export function moveSelection(state: SelectionState, shown: readonly string[], key: string, shift: boolean): { state: SelectionState; target: string } | null {
  if ((key !== 'ArrowDown' && key !== 'ArrowUp') || shown.length === 0) return null;
  const lastAdded = [...state.selected].at(-1) ?? null;
  const reference = state.anchor ?? lastAdded;
  const at = reference === null ? -1 : shown.indexOf(reference);
  let index: number;
  if (key === 'ArrowDown') index = at < 0 ? 0 : Math.min(at + 1, shown.length - 1);
  else index = at < 0 ? 0 : Math.max(at - 1, 0);
  const target = shown[index];
  if (shift && state.anchor !== null) {
    if (state.selected.has(target)) return { state, target };
    return { state: { selected: new Set([...state.selected, target]), anchor: state.anchor }, target };
  }
  return { state: { selected: new Set([target]), anchor: target }, target };
}

export interface ShownRow {
  id: string;
  isSystem: boolean;
}

// The selection once the shown rows changed: the first row when nothing is selected; the shown
// selected rows (the last as anchor) when some left; else the first non-system row, else the first
// row. `scrollTo` names a row to scroll into view when one was chosen here.
export function reconcileSelection(state: SelectionState, shown: readonly ShownRow[]): { state: SelectionState; scrollTo: string | null } {
  if (shown.length === 0) {
    return { state: state.selected.size === 0 && state.anchor === null ? state : emptySelection, scrollTo: null };
  }
  if (state.selected.size === 0) {
    const first = shown[0].id;
    return { state: { selected: new Set([first]), anchor: first }, scrollTo: first };
  }
  const kept = shown.filter((r) => state.selected.has(r.id)).map((r) => r.id);
  if (kept.length === state.selected.size) return { state, scrollTo: null };
  if (kept.length > 0) return { state: { selected: new Set(kept), anchor: kept.at(-1)! }, scrollTo: null };
  const pick = (shown.find((r) => !r.isSystem) ?? shown[0]).id;
  return { state: { selected: new Set([pick]), anchor: pick }, scrollTo: pick };
}

// The scroll offset that brings a row fully into view (moving as little as possible), or null when
// it is already fully visible.
export function scrollOffsetToShow(index: number, rowHeight: number, scrollTop: number, viewportHeight: number): number | null {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewportHeight) return bottom - viewportHeight;
  return null;
}
