// What the price chart draws beside the quote lines of one item: transaction markers, the
// break-even line and the volume bars.
import { numberFormatOf } from '../common/intl-formats';
import type { Transaction } from '../models';
import { txAmount } from '../transactions/tx-rows';
import type { RangeWindow } from './ranges';
import { cutWindow } from './decimate';
import { rowTimes, type ChartPoint, type ChartQuoteRow } from './series';

export const kDefaultLineColor = '#1976d2';
export const kBuyColor = '#1976d2';
export const kSellColor = '#d32f2f';
export const kDividendColor = '#ffd900';
export const kNegativeDividendColor = '#fb8c00';
export const kMarkerRadius = 7;
export const kMarkerRadiusExpanded = 9;
// Height of a dividend marker on its hidden 0..1 axis.
export const kDividendMarkerY = 0.08;

// A colour written "#" with 3 or 6 hex digits as "rgba(r, g, b, a)" with a = 1 − transparency
// (clamped to 0..1); any other colour text unchanged.
export function toRgba(color: string, transparency: number): string {
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!match) return color;
  let hex = match[1];
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const alpha = Math.min(1, Math.max(0, 1 - transparency));
  return `rgba(${r}, ${g}, ${b}, ${Math.round(alpha * 1e6) / 1e6})`;
}

// The index of the point nearest in time to `atMs`; points without a finite time or price are
// skipped and among equal distances the earliest point wins. -1 when none qualifies.
export function nearestQuoteIndex(points: readonly Pick<ChartPoint, 'x' | 'price'>[], atMs: number): number {
  let best = -1;
  let bestDistance = Number.POSITIVE_INFINITY;
  points.forEach((p, i) => {
    if (!Number.isFinite(p.x) || !Number.isFinite(p.price)) return;
    const distance = Math.abs(p.x - atMs);
    if (distance < bestDistance || (distance === bestDistance && p.x < points[best].x)) {
      best = i;
      bestDistance = distance;
    }
  });
  return best;
}

export type MarkerSymbol = 'B' | 'S' | '$';

export interface TransactionMarker {
  x: number;
  y: number;
  r: number;
  baseR: number;
  label: string;
  tooltip: string;
  symbol: MarkerSymbol;
  // The group's date text as stored.
  at: string;
  type: 'trade' | 'dividend';
  negative: boolean;
  baseColor: string;
  fill: string;
  border: string;
  // Trades only: the line colour of the item.
  curveColor?: string;
}

export interface TransactionMarkers {
  trades: TransactionMarker[];
  dividends: TransactionMarker[];
}

const kKinds: Record<string, { symbol: MarkerSymbol; title: string }> = {
  buy: { symbol: 'B', title: 'Buy' },
  sell: { symbol: 'S', title: 'Sell' },
  dividend: { symbol: '$', title: 'Dividend' },
};

const finite = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

function formatOr(value: number | null | undefined, format: Intl.NumberFormat): string {
  return finite(value) ? format.format(value) : '—';
}

// "Buy (2 entries) | Units: 1.5 | Price: 10.00 | Amount: 15.00 | Taxes: —" from the group's first
// transaction; " (n entries)" only for groups of more than one. The amount is the one the item's
// transactions tab shows (a trade's value with its taxes, a dividend less its taxes).
// The locale is the display locale (undefined: the system's, as the axis and legend write).
export function markerTooltip(group: readonly Transaction[], locale?: string): string {
  const loc = locale || undefined;
  const first = group[0];
  const title = kKinds[first.type.trim().toLowerCase()]?.title ?? first.type;
  const entries = group.length > 1 ? ` (${group.length} entries)` : '';
  const units = formatOr(first.quantity, numberFormatOf(loc, {}));
  const price = formatOr(first.price, numberFormatOf(loc, { minimumFractionDigits: 2, maximumFractionDigits: 4 }));
  const two = numberFormatOf(loc, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${title}${entries} | Units: ${units} | Price: ${price} | Amount: ${formatOr(txAmount(first), two)} | Taxes: ${formatOr(first.taxes, two)}`;
}

// Buys, sells and dividends dated within the window, grouped by type and exact date text in the
// order of first appearance. A buy or sell group sits at the price of the quote nearest in time and
// is left out when there is no quote; a dividend group sits low on its own 0..1 axis.
export function groupTransactionMarkers(
  transactions: readonly Transaction[],
  window: RangeWindow,
  quotes: readonly Pick<ChartPoint, 'x' | 'price'>[],
  itemColor: string | null,
  locale?: string,
): TransactionMarkers {
  const from = Date.parse(window.from);
  const to = Date.parse(window.to);
  const groups = new Map<string, Transaction[]>();
  for (const tx of transactions) {
    const kind = tx.type.trim().toLowerCase();
    if (!(kind in kKinds)) continue;
    const at = Date.parse(tx.date);
    if (!Number.isFinite(at) || at < from || at > to) continue;
    const key = `${kind}\u0000${tx.date}`;
    const group = groups.get(key);
    if (group) group.push(tx);
    else groups.set(key, [tx]);
  }
  const result: TransactionMarkers = { trades: [], dividends: [] };
  for (const group of groups.values()) {
    const first = group[0];
    const { symbol } = kKinds[first.type.trim().toLowerCase()];
    const x = Date.parse(first.date);
    const label = group.length > 1 ? `${symbol}${group.length}` : symbol;
    const r = label.length > 1 ? kMarkerRadiusExpanded : kMarkerRadius;
    const common = { x, r, baseR: r, label, tooltip: markerTooltip(group, locale), symbol, at: first.date };
    if (symbol === '$') {
      const negative = group.reduce((sum, tx) => sum + (finite(tx.amount) ? tx.amount : 0), 0) < 0;
      const baseColor = negative ? kNegativeDividendColor : kDividendColor;
      result.dividends.push({
        ...common,
        y: kDividendMarkerY,
        type: 'dividend',
        negative,
        baseColor,
        fill: toRgba(baseColor, 0.5),
        border: toRgba(baseColor, 0.35),
      });
      continue;
    }
    const nearest = nearestQuoteIndex(quotes, x);
    if (nearest < 0) continue;
    const baseColor = symbol === 'S' ? kSellColor : kBuyColor;
    result.trades.push({
      ...common,
      y: quotes[nearest].price,
      type: 'trade',
      negative: false,
      baseColor,
      fill: toRgba(baseColor, 0.75),
      border: toRgba(baseColor, 0.55),
      curveColor: itemColor || kDefaultLineColor,
    });
  }
  return result;
}

export interface BreakEvenLine {
  price: number;
  fromX: number;
  toX: number;
  color: string;
}

// The line at cost basis ÷ quantity across the plotted times, drawn only for a position of at least
// 0.0001 units with a positive cost and a price within the plotted values widened by a tenth of
// their size on each side.
export function breakEvenLine(
  holding: { quantity: number; costBasis: number } | null,
  points: readonly Pick<ChartPoint, 'x' | 'y'>[],
  itemColor: string | null,
): BreakEvenLine | null {
  if (!holding || !(holding.quantity >= 0.0001) || !(holding.costBasis > 0)) return null;
  const price = holding.costBasis / holding.quantity;
  let [min, max, fromX, toX] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const p of points) {
    if (Number.isFinite(p.y)) [min, max] = [Math.min(min, p.y), Math.max(max, p.y)];
    if (Number.isFinite(p.x)) [fromX, toX] = [Math.min(fromX, p.x), Math.max(toX, p.x)];
  }
  if (![price, min, max, fromX, toX].every(Number.isFinite)) return null;
  if (price < min - Math.abs(min) * 0.1 || price > max + Math.abs(max) * 0.1) return null;
  return { price, fromX, toX, color: itemColor || kDefaultLineColor };
}

export interface VolumeBar {
  x: number;
  time: string;
  y: number;
}

// The rows with a finite volume above 0, ascending by time.
export function volumeBars(rows: readonly ChartQuoteRow[]): VolumeBar[] {
  const bars: VolumeBar[] = [];
  const times = rowTimes(rows);
  let ordered = true;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const y = row.volume ?? Number.NaN;
    if (!Number.isFinite(y) || !(y > 0)) continue;
    const x = times[i];
    if (!Number.isFinite(x)) continue;
    if (bars.length > 0 && bars[bars.length - 1].x > x) ordered = false;
    bars.push({ x, time: row.timestamp, y });
  }
  return ordered ? bars : bars.sort((a, b) => a.x - b.x);
}

// The volume bars worth drawing over the window [min, max] (undefined: that end of the bars)
// across `pixels` columns. When the window holds no more bars than columns they are drawn as they
// are; otherwise each of `pixels` equal time slices keeps its tallest bar, so the outline is the
// one the full set draws at that width, at a fraction of the drawing work. The nearest bar beyond
// each edge stays, for the part the edge cuts. `bars` must be ascending by time.
export function visibleVolumeBars(bars: readonly VolumeBar[], min: number | undefined, max: number | undefined, pixels: number): readonly VolumeBar[] {
  const cut = cutWindow(bars, min, max, pixels);
  if (cut.fits) return cut.fits;
  const { first, last, start, end, from, perMs } = cut;
  const lastColumn = cut.columns - 1;
  const out: VolumeBar[] = [];
  if (start < first) out.push(bars[start]);
  let column = -1;
  let tallest: VolumeBar | null = null;
  for (let i = first; i <= last; i++) {
    const bar = bars[i];
    // columnOf, written out: this loop runs once per bar of the window.
    const c = Math.min(lastColumn, Math.floor((bar.x - from) * perMs));
    if (c !== column) {
      if (tallest) out.push(tallest);
      column = c;
      tallest = bar;
    } else if (tallest && bar.y > tallest.y) {
      tallest = bar;
    }
  }
  if (tallest) out.push(tallest);
  if (end > last) out.push(bars[end]);
  return out;
}

// Four times the largest volume, so the bars keep to the lowest quarter of the plot; undefined
// (automatic) without any volume.
export function volumeAxisMax(datasets: readonly (readonly { y: number }[])[]): number | undefined {
  let largest = Number.NEGATIVE_INFINITY;
  for (const bars of datasets) for (const bar of bars) if (Number.isFinite(bar.y) && bar.y > largest) largest = bar.y;
  return largest > 0 ? largest * 4 : undefined;
}
