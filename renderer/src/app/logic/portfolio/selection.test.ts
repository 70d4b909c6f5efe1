import { describe, expect, it } from 'vitest';

import { isToggleKey, moveSelection, reconcileSelection, scrollOffsetToShow, selectAllByKey, selectRow, type SelectionState } from './selection';

const shown = ['a', 'b', 'c', 'd', 'e'];
const st = (selected: string[], anchor: string | null): SelectionState => ({ selected: new Set(selected), anchor });
const view = (s: SelectionState) => ({ selected: [...s.selected].sort(), anchor: s.anchor });

describe('selectRow', () => {
  it('applies plain, toggle and shift clicks', () => {
    const cases: { name: string; from: SelectionState; click: string; shift?: boolean; toggle?: boolean; want: [string[], string | null] }[] = [
      { name: 'plain click', from: st(['a'], 'a'), click: 'c', want: [['c'], 'c'] },
      { name: 'plain click on a row of several', from: st(['a', 'c'], 'a'), click: 'c', want: [['c'], 'c'] },
      { name: 'toggle adds', from: st(['a'], 'a'), click: 'c', toggle: true, want: [['a', 'c'], 'c'] },
      { name: 'toggle removes', from: st(['a', 'c'], 'a'), click: 'a', toggle: true, want: [['c'], 'a'] },
      { name: 'shift range keeps the anchor', from: st(['b'], 'b'), click: 'd', shift: true, want: [['b', 'c', 'd'], 'b'] },
      { name: 'shift range upwards', from: st(['d'], 'd'), click: 'b', shift: true, want: [['b', 'c', 'd'], 'd'] },
      { name: 'shift with toggle adds the range', from: st(['a', 'e'], 'c'), click: 'd', shift: true, toggle: true, want: [['a', 'c', 'd', 'e'], 'c'] },
      { name: 'shift without anchor is a plain click', from: st([], null), click: 'c', shift: true, want: [['c'], 'c'] },
      { name: 'shift and toggle without anchor toggles', from: st(['a'], null), click: 'c', shift: true, toggle: true, want: [['a', 'c'], 'c'] },
      { name: 'shift with a hidden anchor changes nothing', from: st(['z'], 'z'), click: 'c', shift: true, want: [['z'], 'z'] },
    ];
    for (const c of cases) {
      const got = selectRow(c.from, shown, c.click, { shift: !!c.shift, toggle: !!c.toggle });
      expect(view(got), c.name).toEqual({ selected: c.want[0], anchor: c.want[1] });
    }
  });

  it('leaves the state untouched for a click on the only selected anchor', () => {
    const s = st(['b'], 'b');
    expect(selectRow(s, shown, 'b', { shift: false, toggle: false })).toBe(s);
  });

  it('counts Ctrl and Meta as the toggle key', () => {
    expect([isToggleKey({ ctrlKey: true }), isToggleKey({ metaKey: true }), isToggleKey({})]).toEqual([true, true, false]);
  });
});

describe('moveSelection', () => {
  it('steps from the anchor or the last added row', () => {
    const cases: { name: string; from: SelectionState; key: string; shift?: boolean; want: [string[], string | null, string] | null }[] = [
      { name: 'down from the anchor', from: st(['b'], 'b'), key: 'ArrowDown', want: [['c'], 'c', 'c'] },
      { name: 'down stays on the last row', from: st(['e'], 'e'), key: 'ArrowDown', want: [['e'], 'e', 'e'] },
      { name: 'down without reference takes the first', from: st([], null), key: 'ArrowDown', want: [['a'], 'a', 'a'] },
      { name: 'up stays on the first', from: st(['a'], 'a'), key: 'ArrowUp', want: [['a'], 'a', 'a'] },
      { name: 'up without reference takes the first', from: st([], null), key: 'ArrowUp', want: [['a'], 'a', 'a'] },
      { name: 'without anchor the last added row leads', from: st(['d', 'b'], null), key: 'ArrowUp', want: [['a'], 'a', 'a'] },
      { name: 'shift adds the next row', from: st(['b'], 'b'), key: 'ArrowDown', shift: true, want: [['b', 'c'], 'b', 'c'] },
      { name: 'shift without anchor moves alone', from: st(['b'], null), key: 'ArrowDown', shift: true, want: [['c'], 'c', 'c'] },
      { name: 'other keys do not count', from: st(['b'], 'b'), key: 'ArrowLeft', want: null },
    ];
    for (const c of cases) {
      const got = moveSelection(c.from, shown, c.key, !!c.shift);
      expect(got && [...view(got.state).selected].length >= 0 ? [view(got.state).selected, got.state.anchor, got.target] : null, c.name).toEqual(c.want);
    }
    expect(moveSelection(st([], null), [], 'ArrowDown', false)).toBeNull();
  });

  it('adds the same row again on a repeated shift press', () => {
    const once = moveSelection(st(['b'], 'b'), shown, 'ArrowDown', true)!;
    const twice = moveSelection(once.state, shown, 'ArrowDown', true)!;
    expect(view(twice.state)).toEqual({ selected: ['b', 'c'], anchor: 'b' });
    expect(twice.state).toBe(once.state);
  });
});

describe('selectAllByKey', () => {
  it('Ctrl+A and Cmd+A select every row from the first; other keys and an empty table do nothing', () => {
    for (const ev of [
      { key: 'a', ctrlKey: true },
      { key: 'A', metaKey: true },
    ]) {
      const got = selectAllByKey(ev, ['3', '1', '2']);
      expect([...got!.state.selected]).toEqual(['3', '1', '2']);
      expect([got!.state.anchor, got!.target]).toEqual(['3', '3']);
    }
    expect(selectAllByKey({ key: 'a' }, ['1'])).toBeNull();
    expect(selectAllByKey({ key: 'b', ctrlKey: true }, ['1'])).toBeNull();
    expect(selectAllByKey({ key: 'a', ctrlKey: true }, [])).toBeNull();
  });
});

describe('reconcileSelection', () => {
  const rows = (ids: string[]) => ids.map((id) => ({ id, isSystem: id === '1' || id === '2' }));

  it('keeps a valid selection and repairs one that lost rows', () => {
    const cases: { name: string; from: SelectionState; shown: string[]; want: [string[], string | null]; scroll: string | null }[] = [
      { name: 'nothing selected takes the first row', from: st([], null), shown: ['1', 'a', 'b'], want: [['1'], '1'], scroll: '1' },
      { name: 'all shown stays', from: st(['a', 'b'], 'a'), shown: ['a', 'b', 'c'], want: [['a', 'b'], 'a'], scroll: null },
      {
        name: 'some hidden keeps the shown, the last as anchor',
        from: st(['a', 'c', 'x'], 'x'),
        shown: ['a', 'b', 'c'],
        want: [['a', 'c'], 'c'],
        scroll: null,
      },
      { name: 'all hidden takes the first non-system row', from: st(['x'], 'x'), shown: ['1', '2', 'b', 'c'], want: [['b'], 'b'], scroll: 'b' },
      { name: 'only system rows left', from: st(['x'], 'x'), shown: ['1', '2'], want: [['1'], '1'], scroll: '1' },
      { name: 'no rows empties', from: st(['x'], 'x'), shown: [], want: [[], null], scroll: null },
    ];
    for (const c of cases) {
      const got = reconcileSelection(c.from, rows(c.shown));
      expect([view(got.state).selected, got.state.anchor, got.scrollTo], c.name).toEqual([c.want[0], c.want[1], c.scroll]);
    }
  });
});

describe('scrollOffsetToShow', () => {
  it('scrolls up or down by the difference, or not at all', () => {
    // rows of 28 px, scrolled to 56 (row 2 at the top), 280 px visible (rows 2 to 11)
    const cases: [number, number, number | null][] = [
      [0, 280, 0],
      [1, 280, 28],
      [2, 280, null],
      [11, 280, null],
      [12, 280, 84],
      [11, 270, 66],
    ];
    for (const [index, height, want] of cases) expect(scrollOffsetToShow(index, 28, 56, height), `${index}/${height}`).toBe(want);
  });
});
