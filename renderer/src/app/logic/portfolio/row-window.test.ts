import { describe, expect, it } from 'vitest';

import { rowWindow, windowShift } from './row-window';

describe('rowWindow', () => {
  it('draws the rows under the viewport and the overscan, clamped to the list', () => {
    // 20-pixel rows, a 100-pixel viewport (5 rows), 2 rows of overscan.
    const cases: { name: string; top: number; count: number; want: [number, number] }[] = [
      { name: 'top of a long list', top: 0, count: 1000, want: [0, 7] },
      { name: 'scrolled by whole rows', top: 200, count: 1000, want: [8, 17] },
      { name: 'scrolled into a row: the partly shown rows count', top: 210, count: 1000, want: [8, 18] },
      { name: 'bottom of the list', top: 19_900, count: 1000, want: [993, 1000] },
      { name: 'an offset past the end after the rows became fewer', top: 19_900, count: 12, want: [5, 12] },
      { name: 'fewer rows than the viewport holds', top: 0, count: 3, want: [0, 3] },
      { name: 'no rows', top: 0, count: 0, want: [0, 0] },
    ];
    for (const c of cases) {
      const w = rowWindow(c.top, 100, 20, c.count, 2);
      expect([w.start, w.end], c.name).toEqual(c.want);
    }
  });

  it('draws one row while the viewport has no height yet', () => {
    expect(rowWindow(0, 0, 20, 50, 0)).toEqual({ start: 0, end: 1 });
  });
});

describe('windowShift', () => {
  it('moves the elements of the rows that left to the side that came into view while most rows stay', () => {
    // Elements in order show rows from..from+size-1; after the shift they must show to..to+size-1,
    // each element that shows another row being drawn again.
    const size = 8;
    for (const [from, to, redraws] of [
      [10, 13, 3],
      [10, 7, 3],
      [10, 14, 4],
      [10, 10, 0],
      [10, 15, 8],
      [10, 30, 8],
      [30, 10, 8],
    ]) {
      let els = Array.from({ length: size }, (_, k) => ({ row: from + k }));
      const { moveToEnd, moveToFront } = windowShift(from, to, size);
      els = moveToEnd
        ? [...els.slice(moveToEnd), ...els.slice(0, moveToEnd)]
        : moveToFront
          ? [...els.slice(size - moveToFront), ...els.slice(0, size - moveToFront)]
          : els;
      const redrawn = els.filter((e, k) => e.row !== to + k).length;
      expect(redrawn, `${from} to ${to}`).toBe(redraws);
    }
  });
});
