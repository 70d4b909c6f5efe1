// Everything the price chart draws for one selection, built from the loaded histories.
import type { InvestmentItem, Transaction } from '../models';
import {
  breakEvenLine,
  groupTransactionMarkers,
  kDefaultLineColor,
  toRgba,
  volumeAxisMax,
  volumeBars,
  type BreakEvenLine,
  type TransactionMarkers,
  type VolumeBar,
} from './markers';
import type { RangeWindow } from './ranges';
import { buildComparisonSeries, buildPriceSeries, type ChartPoint, type ChartQuoteRow } from './series';

export const kCashItemId = '1';
// Above this many points a line is drawn without point markers.
const kPointMarkerLimit = 100;

export interface QuoteDataset {
  label: string;
  itemId: string;
  color: string;
  fill: string;
  points: readonly ChartPoint[];
  pointRadius: number;
  // The cash item alone: the value holds until the next point.
  stepped: boolean;
}

export interface VolumeDataset {
  label: string;
  color: string;
  bars: VolumeBar[];
}

export interface ChartData {
  // Several items: the values are percent changes.
  percent: boolean;
  quotes: QuoteDataset[];
  volume: VolumeDataset | null;
  markers: TransactionMarkers | null;
  breakEven: BreakEvenLine | null;
  volumeAxisMax: number | undefined;
  bounds: { minX: number; maxX: number; minY: number; maxY: number } | null;
  hasData: boolean;
}

export const EMPTY_CHART_DATA: ChartData = {
  percent: false,
  quotes: [],
  volume: null,
  markers: null,
  breakEven: null,
  volumeAxisMax: undefined,
  bounds: null,
  hasData: false,
};

export interface ChartBuildInput {
  items: readonly InvestmentItem[];
  // One history per item, in selection order.
  histories: readonly (readonly ChartQuoteRow[])[];
  // The transactions of the single non-system item; ignored otherwise.
  transactions: readonly Transaction[];
  // Quantity and cost basis of the single non-system item, null when unknown.
  holding: { quantity: number; costBasis: number } | null;
  window: RangeWindow;
  locale?: string;
}

// The datasets of a selection: one line per item (prices for one, percent changes for several);
// for one item that is not the cash item its volume bars; for one non-system item its transaction
// markers and break-even line.
export function buildChartData(input: ChartBuildInput): ChartData {
  const { items, histories } = input;
  if (items.length === 0) return EMPTY_CHART_DATA;
  const single = items.length === 1;
  const item = items[0];
  const series = single ? [buildPriceSeries(histories[0] ?? [])] : buildComparisonSeries(items.map((_, i) => histories[i] ?? []));
  const quotes = items.map((it, i): QuoteDataset => {
    const color = it.color || kDefaultLineColor;
    const points = series[i];
    return {
      label: it.name,
      itemId: it.id,
      color,
      fill: `${color}20`,
      points,
      pointRadius: points.length > kPointMarkerLimit ? 0 : 3,
      stepped: single && it.id === kCashItemId,
    };
  });
  let bounds: ChartData['bounds'] = null;
  for (const points of series) {
    for (const p of points) {
      if (!bounds) bounds = { minX: p.x, maxX: p.x, minY: p.y, maxY: p.y };
      else {
        if (p.x < bounds.minX) bounds.minX = p.x;
        if (p.x > bounds.maxX) bounds.maxX = p.x;
        if (p.y < bounds.minY) bounds.minY = p.y;
        if (p.y > bounds.maxY) bounds.maxY = p.y;
      }
    }
  }
  const volume: VolumeDataset | null =
    single && item.id !== kCashItemId
      ? { label: `${item.name} Volume`, color: toRgba(item.color || kDefaultLineColor, 0.3), bars: volumeBars(histories[0] ?? []) }
      : null;
  const singleHolding = single && !item.isSystem;
  const markers = singleHolding ? groupTransactionMarkers(input.transactions, input.window, series[0], item.color, input.locale) : null;
  const breakEven = singleHolding ? breakEvenLine(input.holding, series[0], item.color) : null;
  const hasData =
    quotes.some((q) => q.points.length > 0) ||
    (volume?.bars.length ?? 0) > 0 ||
    (markers ? markers.trades.length + markers.dividends.length > 0 : false) ||
    breakEven !== null;
  return { percent: !single, quotes, volume, markers, breakEven, volumeAxisMax: volumeAxisMax(volume ? [volume.bars] : []), bounds, hasData };
}
