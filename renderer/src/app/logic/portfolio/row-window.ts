// The window of a long list that is drawn: the rows under the scrolled viewport and a few on either
// side, and how the drawn row elements are carried from one window to the next.

export interface RowWindow {
  start: number; // first drawn row
  end: number; // one past the last drawn row
}

// The rows to draw for a viewport scrolled to `scrollTop`, `overscan` rows beyond each edge. A
// scroll offset beyond the end (the rows just became fewer, the browser has not yet clamped it) is
// taken as the end.
export function rowWindow(scrollTop: number, viewportHeight: number, rowHeight: number, count: number, overscan: number): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const top = Math.max(0, Math.min(scrollTop, count * rowHeight - viewportHeight));
  const first = Math.floor(top / rowHeight);
  const last = Math.ceil((top + Math.max(0, viewportHeight)) / rowHeight);
  return { start: Math.max(0, first - overscan), end: Math.min(count, Math.max(last, first + 1) + overscan) };
}

// The window a scroll draws at once: the rows under the viewport with the overscan while the rows in
// view are among those drawn (a short scroll: only the rows that came near are drawn), else the rows
// in view alone (a jump: the overscan would double the frame's work), and then `settle` asks for the
// overscan to be drawn once the scrolling pauses.
export function scrollWindow(
  drawn: RowWindow,
  scrollTop: number,
  viewportHeight: number,
  rowHeight: number,
  count: number,
  overscan: number,
): RowWindow & { settle: boolean } {
  const inView = rowWindow(scrollTop, viewportHeight, rowHeight, count, 0);
  if (inView.start >= drawn.start && inView.end <= drawn.end) return { ...rowWindow(scrollTop, viewportHeight, rowHeight, count, overscan), settle: false };
  return { ...inView, settle: true };
}

// How the `size` drawn elements of a window starting at `from` serve the window of `newSize` rows
// starting at `to`: when the new window holds the old one whole, `addToFront` elements are added
// before the drawn ones (the rest after them) and none moves; otherwise, when at least half of the
// rows stay, the elements of the rows that left are moved to the side that came into view
// (`moveToEnd` from the front, or `moveToFront` from the back), keeping the others in place and in
// order; otherwise every element stays where it is and shows another row (moving an element costs
// about as much as drawing it again). Elements are then added or dropped at the end to `newSize`.
export function windowShift(from: number, to: number, size: number, newSize = size): { moveToEnd: number; moveToFront: number; addToFront: number } {
  const d = to - from;
  if (d < 0 && size > 0 && to + newSize >= from + size) return { moveToEnd: 0, moveToFront: 0, addToFront: -d };
  if (d === 0 || 2 * Math.abs(d) > size) return { moveToEnd: 0, moveToFront: 0, addToFront: 0 };
  return d > 0 ? { moveToEnd: d, moveToFront: 0, addToFront: 0 } : { moveToEnd: 0, moveToFront: -d, addToFront: 0 };
}
