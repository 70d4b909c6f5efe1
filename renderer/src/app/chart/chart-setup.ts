// The parts of the canvas chart library the price chart uses, registered once. Only these are
// bundled: line, bar and bubble charts on a time and a linear axis, legend, tooltip and drag zoom.
import {
  BarController,
  BarElement,
  BubbleController,
  Chart,
  Interaction,
  Legend,
  LinearScale,
  LineController,
  LineElement,
  PointElement,
  TimeScale,
  Tooltip,
} from 'chart.js';
import type { ChartEvent, InteractionItem, Plugin } from 'chart.js';
import { clipArea, getDatasetClipArea, getRelativePosition, unclipArea } from 'chart.js/helpers';
import 'chartjs-adapter-date-fns';
import zoomPlugin from 'chartjs-plugin-zoom';

// Types only: a value from the page's modules would make a chunk that this one and the page share.
import type { FlaggedDataset } from '../logic/chart/options';

export interface ChartLook {
  // The name under which the price chart's interaction mode is registered: the transaction marker
  // under the pointer when there is one, else the points nearest along the time axis, among which
  // a quote line's (the tooltip lists those only; a marker or bar nearer in time than any quote
  // point gives way to the quote points nearest in time).
  hoverMode: string;
  // Whether a dataset is a quote line.
  isQuoteLine(dataset: unknown): boolean;
  fontFamily: string;
}

let registered = false;

// The library with the parts registered; the first call's look is the one kept.
export function registerChartParts({ hoverMode, isQuoteLine, fontFamily }: ChartLook): typeof Chart {
  if (!registered) {
    Chart.register(LineController, BarController, BubbleController, LineElement, PointElement, BarElement, LinearScale, TimeScale, Legend, Tooltip, zoomPlugin);
    const modes = Interaction.modes as unknown as Record<string, (typeof Interaction.modes)['nearest']>;
    modes[hoverMode] = (chart, event, options, useFinalPosition) => {
      const onMarker = markerAtEvent(chart, event);
      if (onMarker) return [onMarker];
      const along = { ...options, intersect: false, axis: 'x' as const };
      const nearest = Interaction.modes.nearest(chart, event, along, useFinalPosition);
      if (nearest.some((item) => isQuoteLine(chart.data.datasets[item.datasetIndex]))) return nearest;
      return Interaction.modes.nearest(quoteLinesOnly(chart, isQuoteLine), event, along, useFinalPosition);
    };
    Chart.defaults.font.family = fontFamily;
    Chart.defaults.font.size = 12;
    registered = true;
  }
  return Chart;
}

// The chart as the interaction modes see it, with the quote lines as its only datasets.
function quoteLinesOnly(chart: Chart, isQuoteLine: (dataset: unknown) => boolean): Chart {
  const metas = () => chart.getSortedVisibleDatasetMetas().filter((meta) => isQuoteLine(chart.data.datasets[meta.index]));
  return Object.create(chart, { getSortedVisibleDatasetMetas: { value: metas } }) as Chart;
}

// The transaction marker whose circle (with its hit radius) holds the pointer, the nearest one when
// several do; null when none does. Quote points and bars under the pointer do not count.
export function markerAtEvent(chart: Chart, event: ChartEvent | Event): InteractionItem | null {
  const { x, y } = getRelativePosition(event, chart);
  let best: InteractionItem | null = null;
  let bestDistance = Number.POSITIVE_INFINITY;
  chart.data.datasets.forEach((ds, datasetIndex) => {
    if (!(ds as FlaggedDataset).txMarker || !chart.isDatasetVisible(datasetIndex)) return;
    chart.getDatasetMeta(datasetIndex).data.forEach((element, index) => {
      if (!(element as unknown as { inRange(x: number, y: number, final: boolean): boolean }).inRange(x, y, false)) return;
      const distance = Math.hypot(element.x - x, element.y - y);
      if (distance < bestDistance) {
        best = { element, datasetIndex, index };
        bestDistance = distance;
      }
    });
  });
  return best;
}

// Draws the bars of the datasets `isVolumeBars` picks as rectangles of one path per colour, in place
// of the library's drawing of each bar (its own path, clip and fill, and a second fill for its
// border): a long history's volume is a bar per pixel column. The bars cover what the library's
// would, border included, within the same clip; the elements keep their places for everything else.
export function volumeBarsAsOnePath(isVolumeBars: (dataset: unknown) => boolean): Plugin {
  return {
    id: 'volume-bars-as-one-path',
    beforeDatasetDraw(chart, { meta, index }) {
      if (meta.type !== 'bar' || !isVolumeBars(chart.data.datasets[index])) return;
      const ctx = chart.ctx;
      const clip = getDatasetClipArea(chart, meta);
      ctx.save();
      if (clip) clipArea(ctx, clip);
      let fill: unknown;
      for (const bar of meta.data as unknown as (BarElement & { base: number; width: number; hidden?: boolean })[]) {
        const { x, y, base, width } = bar;
        if (bar.hidden || !Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(base) || !(width > 0)) continue;
        const color = bar.options.backgroundColor;
        if (color !== fill) {
          if (fill !== undefined) ctx.fill();
          ctx.fillStyle = color;
          fill = color;
          ctx.beginPath();
        }
        ctx.rect(x - width / 2, Math.min(y, base), width, Math.abs(base - y));
      }
      if (fill !== undefined) ctx.fill();
      if (clip) unclipArea(ctx);
      ctx.restore();
      return false;
    },
  };
}
