// The price chart's datasets and options for the canvas chart library: what each dataset draws, the
// axes, the legend, the tooltip and the drag zoom. Only the library's types are used here, so this
// stays out of the library's lazily loaded chunk; what needs the live chart (hover, zoom, the
// library's own legend items, the marker symbol images) the chart element hands in as hooks.
import type { ActiveElement, Chart, ChartDataset, ChartEvent, ChartOptions, LegendItem, PointStyle, Scale, Tick, TooltipItem } from 'chart.js';

import type { ChartData } from './chart-data';
import { decimateLine } from './decimate';
import { chartFonts, quoteTooltipLines, tooltipTitle, valueAxisLabel } from './controls';
import { itemLegendText } from './legend';
import { visibleVolumeBars, type TransactionMarker, type VolumeBar } from './markers';
import { countInWindow, type ChartPoint } from './series';
import { separateTimeLabels, thinTimeTicks, timeTickLabel } from './ticks';

export type PriceChartType = 'line' | 'bar' | 'bubble';

// Flags the chart sets on its own datasets: every dataset without one is a quote line.
export interface FlaggedDataset {
  itemId?: string;
  txMarker?: boolean;
  breakEvenMarker?: boolean;
  volumeMarker?: boolean;
}

export type PriceChartDataset = ChartDataset<PriceChartType, unknown[]> & FlaggedDataset & Record<string, unknown>;

export const isQuoteDataset = (ds: FlaggedDataset | undefined): boolean => !!ds && !ds.txMarker && !ds.breakEvenMarker && !ds.volumeMarker;

// The interaction mode of hover and tooltip (registered with the library by the chart's set-up): the
// transaction marker under the pointer when there is one, else the points nearest along the time axis.
export const kHoverMode = 'priceChartHover';

export const kChartFontFamily = "'Roboto', sans-serif";

const kGrid = { color: 'rgba(148, 163, 184, 0.14)', lineWidth: 1 };

// Unicode date patterns of the time axis per unit.
const kTimeDisplayFormats = {
  millisecond: 'HH:mm:ss.SSS',
  second: 'HH:mm:ss',
  minute: 'HH:mm',
  hour: 'HH:mm',
  day: 'MMM d',
  week: 'MMM d',
  month: 'MMM yyyy',
  quarter: 'QQQ yyyy',
  year: 'yyyy',
};

// The datasets of one selection, in drawing order: the quote lines, then for one item its volume
// bars, its trade and dividend markers and its break-even line.
export function chartDatasets(data: ChartData): PriceChartDataset[] {
  const datasets: PriceChartDataset[] = [];
  for (const q of data.quotes) {
    datasets.push({
      type: 'line',
      label: q.label,
      itemId: q.itemId,
      // Every point; `data` holds those drawn for the visible window (see fitToWindow).
      allPoints: q.points,
      data: q.points as unknown[],
      borderColor: q.color,
      backgroundColor: q.fill,
      pointRadius: q.pointRadius,
      pointHoverRadius: q.pointRadius > 0 ? q.pointRadius + 1 : 3,
      borderWidth: 2,
      tension: q.stepped ? 0 : 0.1,
      // The curve's tension when a line has fewer points than pixel columns (see fitToWindow).
      smoothTension: q.stepped ? 0 : 0.1,
      stepped: q.stepped ? 'before' : false,
      fill: false,
      normalized: true,
      order: 2,
      yAxisID: 'y',
    });
  }
  if (data.volume && data.volume.bars.length > 0) {
    datasets.push({
      type: 'bar',
      label: data.volume.label,
      volumeMarker: true,
      // Every bar; `data` holds those drawn for the visible window (see fitToWindow).
      allBars: data.volume.bars,
      data: data.volume.bars,
      backgroundColor: data.volume.color,
      borderColor: data.volume.color,
      borderWidth: 1,
      barPercentage: 0.9,
      categoryPercentage: 1,
      maxBarThickness: 10,
      // The only bar dataset: each bar centred on its time, as grouping one dataset would place it,
      // without the library's per-bar search for the bar's group.
      grouped: false,
      normalized: true,
      order: 0,
      yAxisID: 'volume',
    });
  }
  if (data.markers) {
    const bubbles = (label: string, points: TransactionMarker[], axis: string): PriceChartDataset =>
      ({
        type: 'bubble',
        label,
        txMarker: true,
        txType: points[0]?.type,
        data: points,
        backgroundColor: (c: { raw?: TransactionMarker }) => c.raw?.fill,
        borderColor: (c: { raw?: TransactionMarker }) => c.raw?.border,
        radius: (c: { raw?: TransactionMarker }) => c.raw?.r ?? 7,
        hoverRadius: 0,
        hitRadius: 10,
        borderWidth: 2,
        hoverBorderWidth: 2,
        order: 0,
        yAxisID: axis,
      }) as unknown as PriceChartDataset;
    if (data.markers.trades.length > 0) datasets.push(bubbles('Transactions', data.markers.trades, 'y'));
    if (data.markers.dividends.length > 0) datasets.push(bubbles('Dividends', data.markers.dividends, 'marker'));
  }
  if (data.breakEven) {
    const b = data.breakEven;
    datasets.push({
      type: 'line',
      label: 'Break-even',
      breakEvenMarker: true,
      data: [
        { x: b.fromX, y: b.price },
        { x: b.toX, y: b.price },
      ],
      borderColor: b.color,
      backgroundColor: b.color,
      borderDash: [6, 4],
      borderWidth: 1.5,
      pointRadius: 0,
      pointHoverRadius: 0,
      pointHitRadius: 0,
      fill: false,
      order: 1,
      yAxisID: 'y',
    });
  }
  return datasets;
}

// The scale limits a chart's data sets: the hidden volume axis's cap, the value axis shown only with
// a quote line, and the time axis's suggested ends when every point lies at one time (removed
// otherwise, so the data decide them).
export function applyScaleLimits(options: ChartOptions<PriceChartType>, data: ChartData): void {
  const scales = options.scales as Record<string, { max?: number; suggestedMin?: number; suggestedMax?: number } | undefined>;
  const volume = scales['volume'];
  if (volume) {
    if (data.volumeAxisMax === undefined) delete volume.max;
    else volume.max = data.volumeAxisMax;
  }
  const y = scales['y'] as { display?: boolean } | undefined;
  if (y) y.display = data.valueAxis;
  const x = scales['x'];
  if (!x) return;
  if (data.timeAxis) Object.assign(x, data.timeAxis);
  else {
    delete x.suggestedMin;
    delete x.suggestedMax;
  }
}

// Fits the datasets to the visible window [min, max] (undefined: open) across `columns` pixel
// columns of the plot: the volume bars to at most one per column (a 20-year daily history is 7,305
// bars across about a thousand columns), each a pixel wide when the window holds more bars than
// columns; a quote line to its lowest and highest point per column of the canvas's own pixels
// (`lineColumns`, the columns times the device pixel ratio); and a line with more points than
// columns straight, as its curve would be below a pixel but would cost the curve's work and the
// library's fast drawing path.
export function fitToWindow(
  datasets: readonly PriceChartDataset[],
  min: number | undefined,
  max: number | undefined,
  columns: number,
  lineColumns: number = columns,
): void {
  for (const ds of datasets) {
    const bars = ds['allBars'] as readonly VolumeBar[] | undefined;
    const points = ds['allPoints'] as readonly ChartPoint[] | undefined;
    const smooth = ds['smoothTension'];
    if (bars) {
      ds.data = visibleVolumeBars(bars, min, max, columns) as unknown[];
      if (countInWindow(bars, min, max) > columns) ds['barThickness'] = 1;
      else delete ds['barThickness'];
      continue;
    }
    if (points) ds.data = decimateLine(points, min, max, lineColumns) as unknown[];
    if (typeof smooth === 'number') ds['tension'] = countInWindow(points ?? (ds.data as ChartPoint[]), min, max) > columns ? 0 : smooth;
  }
}

// Whether the tooltip lists a point of `ds`: while a marker is hovered only that marker, otherwise
// the quote lines only.
export function tooltipShows(ds: FlaggedDataset, raw: unknown, hovered: TransactionMarker | null): boolean {
  if (hovered) return !!ds.txMarker && raw === hovered;
  return isQuoteDataset(ds);
}

// A listed point's tooltip lines: a marker's tooltip text; a quote point's price (and volume), or its
// percent change when the chart shows several items.
export function tooltipLines(ds: PriceChartDataset, raw: unknown, percent: boolean, locale: string | undefined): string | string[] {
  if (ds.txMarker) return (raw as TransactionMarker).tooltip;
  const p = raw as ChartPoint;
  return quoteTooltipLines(String(ds.label), { y: p.y, price: percent ? undefined : p.price, volume: p.volume }, locale);
}

// The font sizes for zoom scale `scale` (clamped), set into the options' legend, tooltip and the
// time and value axes.
export function applyChartFonts(options: ChartOptions<PriceChartType>, scale: unknown): void {
  const fonts = chartFonts(scale);
  const o = options as ChartOptions<'line'>;
  const family = kChartFontFamily;
  if (o.plugins?.legend?.labels) o.plugins.legend.labels.font = { family, size: fonts.legend };
  if (o.plugins?.tooltip) {
    o.plugins.tooltip.bodyFont = { family, size: fonts.tooltipBody };
    o.plugins.tooltip.titleFont = { family, size: fonts.tooltipTitle, weight: 600 };
    o.plugins.tooltip.footerFont = { family, size: fonts.tooltipFooter };
  }
  for (const axis of ['x', 'y'] as const) {
    const ticks = o.scales?.[axis]?.ticks;
    if (ticks) ticks.font = { family, size: fonts.ticks };
  }
}

interface FontSpec {
  style?: string;
  weight?: string | number | null;
  size?: number;
  family?: string;
}

// A resolved font of the options as the canvas writes it, the way the library draws its texts.
function canvasFont(font: FontSpec | undefined): string {
  const f = font ?? {};
  return `${f.style ? `${f.style} ` : ''}${f.weight ? `${f.weight} ` : ''}${f.size ?? 12}px ${f.family ?? kChartFontFamily}`;
}

// What the options ask of the chart element while the chart lives.
export interface ChartViewHooks {
  locale(): string | undefined;
  zoomScale(): number;
  // Several items: the values are percent changes.
  percent(): boolean;
  hovered(): TransactionMarker | null;
  // The tooltip's symbol of a marker.
  symbolImage(marker: TransactionMarker): PointStyle;
  // The library's own legend items of `chart`, before their texts are written.
  baseLegendItems(chart: Chart): LegendItem[];
  pointerMoved(event: ChartEvent, chart: Chart): void;
  // A zoom drag began (the drag goes on), was too short, or ended on the window the chart now shows.
  zoomStarted(): void;
  zoomRejected(): void;
  zoomCompleted(chart: Chart): void;
}

// The chart's options. They keep two caches of their own: the labels of the time axis's last
// built ticks, and each quote line's legend text, which is asked for on every draw (hover
// included) but changes only with the data, the visible window and the locale.
export function chartOptions(hooks: ChartViewHooks): ChartOptions<PriceChartType> {
  let tickLabels = new Map<number, string>();
  const legendTexts = new WeakMap<object, { key: string; text: string }>();
  const legendText = (ds: PriceChartDataset, min: number | undefined, max: number | undefined): string => {
    const locale = hooks.locale();
    const key = `${min}|${max}|${locale}`;
    const cached = legendTexts.get(ds);
    if (cached?.key === key) return cached.text;
    const text = itemLegendText(String(ds.label), ds['itemId'], (ds['allPoints'] ?? ds.data) as ChartPoint[], min, max, locale);
    legendTexts.set(ds, { key, text });
    return text;
  };
  const options = {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    parsing: false,
    layout: { padding: { top: 8, bottom: 8, left: 16, right: 16 } },
    interaction: { mode: kHoverMode as 'nearest', axis: 'x', intersect: false },
    onHover: (event: ChartEvent, _elements: ActiveElement[], chart: Chart) => hooks.pointerMoved(event, chart),
    scales: {
      x: {
        type: 'time',
        time: { displayFormats: kTimeDisplayFormats },
        grid: kGrid,
        ticks: {
          major: { enabled: true },
          autoSkip: false,
          maxRotation: 0,
          // The scale also asks for sample labels to size its ticks: those get the long form.
          callback: (value: number | string) => tickLabels.get(Number(value)) ?? timeTickLabel([{ value: Number(value) }], [true], 0, hooks.locale()),
        },
        afterBuildTicks: (scale: Scale) => {
          const ticks: Tick[] = scale.ticks;
          const locale = hooks.locale();
          const thinned = thinTimeTicks(ticks, scale.min, scale.max);
          // Labels are measured in the axis's font; a scale not yet on a canvas keeps the thinned ticks.
          const ctx = scale.ctx as CanvasRenderingContext2D | undefined;
          let shown = thinned;
          if (ctx && scale.width > 0) {
            ctx.save();
            ctx.font = canvasFont((scale.options as { ticks?: { font?: FontSpec } }).ticks?.font);
            const span = { min: scale.min, max: scale.max, width: scale.width };
            shown = separateTimeLabels(ticks, thinned, span, (label) => ctx.measureText(label).width, locale);
            ctx.restore();
          }
          const labels = new Map<number, string>();
          ticks.forEach((t, i) => {
            if (shown[i]) labels.set(t.value, timeTickLabel(ticks, shown, i, locale));
          });
          tickLabels = labels;
          scale.ticks = ticks.filter((_, i) => shown[i]);
        },
      },
      y: {
        type: 'linear',
        position: 'left',
        grid: kGrid,
        ticks: { callback: (value: number | string) => valueAxisLabel(Number(value), hooks.percent(), hooks.locale()) },
      },
      volume: { type: 'linear', axis: 'y', display: false, min: 0, beginAtZero: true },
      marker: { type: 'linear', axis: 'y', display: false, min: 0, max: 1 },
    },
    plugins: {
      legend: {
        position: 'top',
        labels: {
          usePointStyle: true,
          pointStyle: 'circle',
          filter: (item: LegendItem, data: { datasets: unknown[] }) => isQuoteDataset(data.datasets[item.datasetIndex ?? -1] as FlaggedDataset | undefined),
          generateLabels: (chart: Chart) => {
            const x = chart.scales['x'];
            return hooks.baseLegendItems(chart).map((l) => {
              const ds = chart.data.datasets[l.datasetIndex ?? -1] as PriceChartDataset | undefined;
              if (!ds || !isQuoteDataset(ds)) return l;
              return { ...l, text: legendText(ds, x?.min, x?.max) };
            });
          },
        },
      },
      tooltip: {
        mode: kHoverMode as 'nearest',
        axis: 'x',
        intersect: false,
        usePointStyle: true,
        boxWidth: 10,
        boxHeight: 10,
        filter: (item: TooltipItem<PriceChartType>) => tooltipShows(item.dataset as FlaggedDataset, item.raw, hooks.hovered()),
        callbacks: {
          title: (items: TooltipItem<PriceChartType>[]) => (items.length > 0 ? tooltipTitle((items[0].raw as { x: number }).x, hooks.locale()) : ''),
          label: (item: TooltipItem<PriceChartType>) => tooltipLines(item.dataset as PriceChartDataset, item.raw, hooks.percent(), hooks.locale()),
          labelPointStyle: (item: TooltipItem<PriceChartType>) => {
            if ((item.dataset as FlaggedDataset).txMarker) return { pointStyle: hooks.symbolImage(item.raw as TransactionMarker), rotation: 0 };
            return { pointStyle: 'circle' as const, rotation: 0 };
          },
        },
      },
      zoom: {
        zoom: {
          mode: 'x',
          wheel: { enabled: false },
          pinch: { enabled: false },
          drag: { enabled: true, threshold: 10, backgroundColor: 'rgba(25, 118, 210, 0.1)', borderColor: 'rgba(25, 118, 210, 0.55)', borderWidth: 1 },
          onZoomStart: () => {
            hooks.zoomStarted();
            return true;
          },
          onZoomRejected: () => hooks.zoomRejected(),
          onZoomComplete: ({ chart }: { chart: Chart }) => hooks.zoomCompleted(chart),
        },
        pan: { enabled: false },
      },
    },
  } as ChartOptions<PriceChartType>;
  applyChartFonts(options, hooks.zoomScale());
  return options;
}
