// What the price chart hands the canvas library for a window of a long series: no more points than
// the plot can show. The library creates, positions and strokes an element per point it is given, so
// a 20-year daily history (7,305 points) across a thousand pixel columns is mostly work nobody sees.
import { firstIndexWhere } from './series';

// How the window [min, max] cuts `points` (ascending by x) into `columns` pixel columns: `first` and
// `last` are the first and last index inside it, `start` and `end` those widened by the nearest point
// beyond each edge, whose segment the edge cuts; an undefined or non-finite end of the window is the
// series' own end, `from` its resolved start, and each column 1 / `perMs` milliseconds wide. When the
// window holds no more points than columns (or spans no time) `fits` holds its points with the
// nearest beyond each edge, all there is to draw; else null.
export interface WindowCut<P> {
  fits: readonly P[] | null;
  from: number;
  perMs: number;
  columns: number;
  first: number;
  last: number;
  start: number;
  end: number;
}

export function cutWindow<P extends { x: number }>(points: readonly P[], min: number | undefined, max: number | undefined, pixels: number): WindowCut<P> {
  const n = points.length;
  const from = min === undefined || !Number.isFinite(min) ? (points[0]?.x ?? 0) : min;
  const to = max === undefined || !Number.isFinite(max) ? (points[n - 1]?.x ?? 0) : max;
  const first = firstIndexWhere(points, (x) => x >= from);
  const last = firstIndexWhere(points, (x) => x > to) - 1;
  const start = Math.max(0, first - 1);
  const end = Math.min(n - 1, last + 1);
  const columns = Math.max(1, Math.floor(pixels));
  const span = to - from;
  let fits: readonly P[] | null = null;
  if (n === 0) fits = points;
  else if (last - first + 1 <= columns || !(span > 0)) fits = start === 0 && end === n - 1 ? points : points.slice(start, end + 1);
  return { fits, from, perMs: columns / span, columns, first, last, start, end };
}

// The pixel column of time `x` in a cut window; its end falls into the last column.
export const columnOf = (x: number, cut: Pick<WindowCut<unknown>, 'from' | 'perMs' | 'columns'>): number =>
  Math.min(cut.columns - 1, Math.floor((x - cut.from) * cut.perMs));

// The points of a line (ascending by x) worth drawing over the window [min, max] across `columns`
// pixel columns. When the window holds no more points than columns they are all kept. Otherwise each
// column keeps its lowest and its highest point, in time order, so the drawn line reaches every
// extreme the full line reaches at that width; the window's first and last point and the nearest
// point beyond each edge are kept too. The kept points are the given objects themselves (never
// copies or averages), so a tooltip or a double-click on one names a real quote.
export function decimateLine<P extends { x: number; y: number }>(
  points: readonly P[],
  min: number | undefined,
  max: number | undefined,
  columns: number,
): readonly P[] {
  const cut = cutWindow(points, min, max, columns);
  if (cut.fits) return cut.fits;
  const { first, last, start, end, from, perMs } = cut;
  const lastColumn = cut.columns - 1;
  const out: P[] = [];
  if (start < first) out.push(points[start]);
  out.push(points[first]);
  const firstColumn = columnOf(points[first].x, cut);
  let column = firstColumn;
  let low = first;
  let high = first;
  let lowY = points[first].y;
  let highY = lowY;
  // Emits the column's extremes in time order; the window's first point is already out.
  const flush = () => {
    const after = column === firstColumn ? first : -1;
    const [a, b] = low < high ? [low, high] : [high, low];
    if (a > after) out.push(points[a]);
    if (b > after && b !== a) out.push(points[b]);
  };
  for (let i = first + 1; i <= last; i++) {
    const p = points[i];
    // columnOf, written out: this loop runs once per point of the window.
    const c = Math.min(lastColumn, Math.floor((p.x - from) * perMs));
    if (c !== column) {
      flush();
      column = c;
      low = high = i;
      lowY = highY = p.y;
    } else if (p.y < lowY) {
      low = i;
      lowY = p.y;
    } else if (p.y > highY) {
      high = i;
      highY = p.y;
    }
  }
  flush();
  if (out[out.length - 1] !== points[last]) out.push(points[last]);
  if (end > last) out.push(points[end]);
  return out;
}
