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
import { kHistoryStart, type RangeWindow } from './ranges';
import { buildComparisonSeries, buildPriceSeries, heldValueRows, type ChartPoint, type ChartQuoteRow } from './series';
import { kTotalItemId } from '../quotes/quote-entries';

export const kCashItemId = '1';
// Half the time axis's span around a chart whose points all lie at one time.
const kSingleTimeHalfSpanMs = 12 * 3_600_000;

// The two system items' histories are values held from one row to the next (a balance, a total),
// not prices quoted at their times.
export function holdsValue(itemId: string): boolean {
  return itemId === kCashItemId || itemId === kTotalItemId;
}

// The history window asked of the core for an item: a held value, and every item of a comparison of
// several, needs its rows before the window too, as the value at the window's start is that of the
// last row at or before it.
export function historyWindowOf(itemId: string, window: RangeWindow, several = false): RangeWindow {
  return several || holdsValue(itemId) ? { from: kHistoryStart, to: window.to } : window;
}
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
  // The time axis's suggested ends when every point lies at one time (the library would otherwise
  // span 2 ms and write the same minute at both ends); null otherwise.
  timeAxis: { suggestedMin: number; suggestedMax: number } | null;
  // Whether a quote line has points: without one the value axis is not drawn, so that markers (a
  // dividend near the time axis) are not read against values no line has.
  valueAxis: boolean;
  hasData: boolean;
}

export const EMPTY_CHART_DATA: ChartData = {
  percent: false,
  quotes: [],
  volume: null,
  markers: null,
  breakEven: null,
  volumeAxisMax: undefined,
  timeAxis: null,
  valueAxis: true,
  hasData: false,
};

export interface ChartBuildInput {
  items: readonly InvestmentItem[];
  // One history per item, in selection order, each asked for the window historyWindowOf gives.
  histories: readonly (readonly ChartQuoteRow[])[];
  // The transactions of the single non-system item; ignored otherwise.
  transactions: readonly Transaction[];
  // Quantity and cost basis of the single non-system item, null when unknown.
  holding: { quantity: number; costBasis: number } | null;
  window: RangeWindow;
  // The time up to which a held value's last row is drawn; absent: its last row ends the line.
  now?: number;
  locale?: string;
}

// The datasets of a selection: one line per item (prices for one, percent changes for several);
// for one item that is not the cash item its volume bars; for one non-system item its transaction
// markers and break-even line. The system items' values are drawn as held through the window (from
// the value held at its start up to `now`).
export function buildChartData(input: ChartBuildInput): ChartData {
  const { items } = input;
  if (items.length === 0) return EMPTY_CHART_DATA;
  const fromMs = Date.parse(input.window.from);
  const histories = items.map((it, i) => {
    const rows = input.histories[i] ?? [];
    return holdsValue(it.id) ? heldValueRows(rows, fromMs, input.now) : rows;
  });
  const single = items.length === 1;
  const item = items[0];
  const series = single ? [buildPriceSeries(histories[0])] : buildComparisonSeries(histories, fromMs);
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
  const volume: VolumeDataset | null =
    single && item.id !== kCashItemId
      ? { label: `${item.name} Volume`, color: toRgba(item.color || kDefaultLineColor, 0.3), bars: volumeBars(histories[0]) }
      : null;
  const singleHolding = single && !item.isSystem;
  const markers = singleHolding ? groupTransactionMarkers(input.transactions, input.window, series[0], item.color, input.locale) : null;
  const breakEven = singleHolding ? breakEvenLine(input.holding, series[0], item.color) : null;
  // Every point at one time (quote points and markers): that time, when no point differs.
  let oneTime: number | null = null;
  let differs = false;
  const times = [...series.flat(), ...(markers ? [...markers.trades, ...markers.dividends] : [])];
  for (const p of times) {
    if (oneTime === null) oneTime = p.x;
    else if (p.x !== oneTime) {
      differs = true;
      break;
    }
  }
  const hasData =
    quotes.some((q) => q.points.length > 0) ||
    (volume?.bars.length ?? 0) > 0 ||
    (markers ? markers.trades.length + markers.dividends.length > 0 : false) ||
    breakEven !== null;
  const timeAxis = oneTime !== null && !differs ? { suggestedMin: oneTime - kSingleTimeHalfSpanMs, suggestedMax: oneTime + kSingleTimeHalfSpanMs } : null;
  const valueAxis = quotes.some((q) => q.points.length > 0);
  return { percent: !single, quotes, volume, markers, breakEven, volumeAxisMax: volumeAxisMax(volume ? [volume.bars] : []), timeAxis, valueAxis, hasData };
}
