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
import 'chartjs-adapter-date-fns';
import zoomPlugin from 'chartjs-plugin-zoom';

// The interaction of hover and tooltip: the transaction marker under the pointer when there is
// one, else the points nearest along the time axis.
export const kHoverMode = 'priceChartHover';

interface MarkerFlag {
  txMarker?: boolean;
}

let registered = false;

export function registerChartParts(): typeof Chart {
  if (!registered) {
    Chart.register(LineController, BarController, BubbleController, LineElement, PointElement, BarElement, LinearScale, TimeScale, Legend, Tooltip, zoomPlugin);
    const modes = Interaction.modes as unknown as Record<string, (typeof Interaction.modes)['nearest']>;
    modes[kHoverMode] = (chart, event, options, useFinalPosition) => {
      const onMarker = Interaction.modes.nearest(chart, event, { ...options, intersect: true, axis: 'xy' }, useFinalPosition).filter(
        (hit) => (chart.data.datasets[hit.datasetIndex] as MarkerFlag).txMarker,
      );
      if (onMarker.length > 0) return [onMarker[0]];
      return Interaction.modes.nearest(chart, event, { ...options, intersect: false, axis: 'x' }, useFinalPosition);
    };
    Chart.defaults.font.family = "'Roboto', sans-serif";
    Chart.defaults.font.size = 12;
    registered = true;
  }
  return Chart;
}
