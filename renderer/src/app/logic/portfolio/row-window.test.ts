import { describe, expect, it } from 'vitest';

import { rowWindow, scrollWindow, windowShift } from './row-window';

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

describe('scrollWindow', () => {
  it('draws the overscan for a short scroll and the rows in view alone for a jump, settling later', () => {
    // 20-pixel rows, a 100-pixel viewport (5 rows), 2 rows of overscan, 1000 rows; rows 8..17 drawn.
    const drawn = { start: 8, end: 17 };
    const cases: { name: string; top: number; want: [number, number, boolean] }[] = [
      { name: 'in view among the drawn rows', top: 200, want: [8, 17, false] },
      { name: 'a short scroll within the overscan', top: 240, want: [10, 19, false] },
      { name: 'a scroll a row past the drawn rows', top: 260, want: [13, 18, true] },
      { name: 'a jump down', top: 5_000, want: [250, 255, true] },
      { name: 'a jump back to the top', top: 0, want: [0, 5, true] },
    ];
    for (const c of cases) {
      const w = scrollWindow(drawn, c.top, 100, 20, 1000, 2);
      expect([w.start, w.end, w.settle], c.name).toEqual(c.want);
    }
  });
});

describe('windowShift to a window of another size', () => {
  it('adds before and after a window the new one holds, and redraws no row that stays', () => {
    // The rows in view alone (10..14) grow to the window with overscan (8..17) and back.
    for (const [from, size, to, newSize, redraws] of [
      [10, 5, 8, 9, 4],
      [10, 5, 10, 9, 4],
      [8, 9, 10, 5, 0],
      [8, 9, 30, 5, 5],
    ]) {
      let els = Array.from({ length: size }, (_, k) => ({ row: from + k }));
      const { moveToEnd, moveToFront, addToFront } = windowShift(from, to, size, newSize);
      els = moveToEnd
        ? [...els.slice(moveToEnd), ...els.slice(0, moveToEnd)]
        : moveToFront
          ? [...els.slice(size - moveToFront), ...els.slice(0, size - moveToFront)]
          : els;
      els = [...Array.from({ length: addToFront }, () => ({ row: -1 })), ...els];
      while (els.length > newSize) els.pop();
      while (els.length < newSize) els.push({ row: -1 });
      const redrawn = els.filter((e, k) => e.row !== to + k).length;
      expect(redrawn, `${from}+${size} to ${to}+${newSize}`).toBe(redraws);
    }
  });
});
