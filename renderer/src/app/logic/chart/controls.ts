// Texts and placements of the price chart's controls, axes and tooltips.

import { dateFormatOf, numberFormatOf } from '../common/intl-formats';

export const kMenuWidth = 168;
const kMenuMargin = 4;

export interface MenuPlacement {
  x: number;
  y: number;
  height: number;
}

// Where the chart's context menu opens for a right-click at (x, y) inside an element of the given
// size, or null when no menu opens (neither exactly one item nor a zoomed window). The menu is kept
// 4 px inside the right and bottom edges but never beyond the top left corner.
export function contextMenuPosition(
  pointer: { x: number; y: number },
  element: { width: number; height: number },
  selectedCount: number,
  zoomed: boolean,
): MenuPlacement | null {
  const single = selectedCount === 1;
  if (!single && !zoomed) return null;
  const height = single ? (zoomed ? 186 : 150) : 52;
  const x = Math.max(0, Math.min(pointer.x, element.width - kMenuWidth - kMenuMargin));
  const y = Math.max(0, Math.min(pointer.y, element.height - height - kMenuMargin));
  return { x, y, height };
}

const dayFormat = (locale: string | undefined) => dateFormatOf(locale, { year: 'numeric', month: 'short', day: 'numeric' });

// The zoomed window as "<from> – <to>", each a date in the locale with numeric year, short month
// and numeric day.
export function zoomWindowText(minMs: number, maxMs: number, locale?: string): string {
  const format = dayFormat(locale || undefined);
  return `${format.format(new Date(minMs))} – ${format.format(new Date(maxMs))}`;
}

export const kMinZoomScale = 1;
export const kMaxZoomScale = 1.75;

// The zoom scale the chart uses: clamped to 1..1.75, a non-finite value counting as 1.
export function clampZoomScale(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 1;
  return Math.min(kMaxZoomScale, Math.max(kMinZoomScale, n));
}

export interface ChartFonts {
  legend: number;
  ticks: number;
  tooltipBody: number;
  tooltipTitle: number;
  tooltipFooter: number;
}

// Font sizes in whole pixels for zoom scale `scale` (clamped first).
export function chartFonts(scale: unknown): ChartFonts {
  const s = clampZoomScale(scale);
  return {
    legend: Math.round(12 * s),
    ticks: Math.round(11 * s),
    tooltipBody: Math.round(12 * s),
    tooltipTitle: Math.round(12 * s),
    tooltipFooter: Math.round(11 * s),
  };
}

// A value-axis label: a percent with two fraction digits for several items, a price with 2 to 4
// fraction digits for one; empty for a non-finite value.
export function valueAxisLabel(value: number, percent: boolean, locale?: string): string {
  if (!Number.isFinite(value)) return '';
  const loc = locale || undefined;
  if (percent) return `${numberFormatOf(loc, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)}%`;
  return numberFormatOf(loc, { minimumFractionDigits: 2, maximumFractionDigits: 4 }).format(value);
}

// The tooltip title and crosshair time: the local date and 24-hour time in the locale.
export function tooltipTitle(ms: number, locale?: string): string {
  return dateFormatOf(locale || undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(
    new Date(ms),
  );
}

// A quote point's tooltip lines: "<label>: <price>" (2 to 4 fraction digits) and "Volume: <volume>"
// when the point has a finite volume; a point without a price shows its value as a percent.
export function quoteTooltipLines(label: string, point: { y: number; price?: number; volume?: number | null }, locale?: string): string[] {
  const loc = locale || undefined;
  if (typeof point.price !== 'number' || !Number.isFinite(point.price)) {
    return [`${label}: ${numberFormatOf(loc, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(point.y)}%`];
  }
  const lines = [`${label}: ${numberFormatOf(loc, { minimumFractionDigits: 2, maximumFractionDigits: 4 }).format(point.price)}`];
  if (typeof point.volume === 'number' && Number.isFinite(point.volume)) {
    lines.push(`Volume: ${numberFormatOf(loc, { maximumFractionDigits: 0 }).format(point.volume)}`);
  }
  return lines;
}

// The local 1 January 00:00 of every year whose start lies within [minMs, maxMs].
export function yearBoundaries(minMs: number, maxMs: number): number[] {
  if (!Number.isFinite(minMs) || !Number.isFinite(maxMs) || maxMs < minMs) return [];
  const out: number[] = [];
  for (let year = new Date(minMs).getFullYear(); year <= new Date(maxMs).getFullYear(); year++) {
    const start = new Date(year, 0, 1).getTime();
    if (start >= minMs && start <= maxMs) out.push(start);
  }
  return out;
}

export interface ChartDblClick<Item> {
  item: Item;
  kind: 'item' | 'quote' | 'transaction';
  at: string | null;
}

// The double-click on a quote point at time `x`: the item by the dataset's `itemId`, else by the
// dataset's position in the selection; the cash item (id "1") opens its account statement
// ("transaction"), every other item its quotes. Null when no item matches or the time is invalid.
export function quotePointDblClick<Item extends { id: string }>(
  dataset: { itemId?: string | null; index: number },
  x: number,
  selection: readonly Item[],
): ChartDblClick<Item> | null {
  const item = (dataset.itemId ? selection.find((i) => i.id === dataset.itemId) : undefined) ?? selection[dataset.index];
  if (!item || !Number.isFinite(x)) return null;
  return { item, kind: item.id === '1' ? 'transaction' : 'quote', at: new Date(x).toISOString() };
}

// The tooltip's marker symbol image at zoom scale `scale` (clamped): square side, circle radius and
// font size in whole pixels.
export function markerSymbolSize(scale: unknown): { size: number; radius: number; fontPx: number } {
  const s = clampZoomScale(scale);
  const size = Math.max(1, Math.round(14 * s));
  return { size, radius: Math.max(4, Math.round((size * 6) / 14)), fontPx: Math.round(10 * s) };
}

export interface PlotArea {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface LabelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

const kCrosshairBoxHeight = 18;

// The crosshair's time box: 12 px wider than its text, centred under the point but within the
// plot's left and right edges, 4 px below the plot and at least 20 px above the canvas bottom.
export function crosshairTimeBox(pointX: number, textWidth: number, plot: PlotArea, canvasHeight: number): LabelBox {
  const width = textWidth + 12;
  const x = Math.min(Math.max(pointX - width / 2, plot.left), plot.right - width);
  const y = Math.min(plot.bottom + 4, canvasHeight - 20);
  return { x, y, width, height: kCrosshairBoxHeight };
}

// The crosshair's value box left of the plot (its left edge at least 2 px), centred on the point
// but within the plot's top and bottom.
export function crosshairValueBox(pointY: number, textWidth: number, plot: PlotArea): LabelBox {
  const width = textWidth + 12;
  const y = Math.min(Math.max(pointY - kCrosshairBoxHeight / 2, plot.top), plot.bottom - kCrosshairBoxHeight);
  return { x: Math.max(2, plot.left - width - 6), y, width, height: kCrosshairBoxHeight };
}
