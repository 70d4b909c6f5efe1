// The price chart's drawing hooks, run after the datasets are drawn: marker labels, year lines and
// the crosshair with its axis labels.
import type { Chart, Plugin } from 'chart.js';

import { crosshairTimeBox, crosshairValueBox, tooltipTitle, valueAxisLabel, yearBoundaries } from '../logic/chart/controls';
import type { TransactionMarker } from '../logic/chart/markers';
import { isQuoteDataset, type FlaggedDataset } from '../logic/chart/options';

export interface OverlayContext {
  hovered(): TransactionMarker | null;
  zoomScale(): number;
  locale(): string | undefined;
  percent(): boolean;
  // Called with the number of year lines drawn by each draw.
  yearLinesDrawn(count: number): void;
}

function clipToPlot(chart: Chart): void {
  const a = chart.chartArea;
  chart.ctx.beginPath();
  chart.ctx.rect(a.left, a.top, a.right - a.left, a.bottom - a.top);
  chart.ctx.clip();
}

export function txMarkerOverlay(context: OverlayContext): Plugin {
  return {
    id: 'tx-marker-overlay',
    afterDatasetsDraw(chart) {
      const ctx = chart.ctx;
      ctx.save();
      clipToPlot(chart);
      ctx.font = '700 13px Roboto, sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      const hovered = context.hovered();
      chart.data.datasets.forEach((ds, i) => {
        if (!(ds as FlaggedDataset).txMarker || !chart.isDatasetVisible(i)) return;
        const meta = chart.getDatasetMeta(i);
        meta.data.forEach((el, j) => {
          const m = ds.data[j] as unknown as TransactionMarker;
          if (!m?.label) return;
          const { x, y } = el;
          if (!Number.isFinite(x) || !Number.isFinite(y)) return;
          if (m.type === 'trade') {
            ctx.beginPath();
            ctx.arc(x, y, m.r, 0, Math.PI * 2);
            ctx.fillStyle = m.fill;
            ctx.strokeStyle = m.border;
            ctx.lineWidth = 2;
            ctx.fill();
            ctx.stroke();
            if (hovered === m) {
              ctx.beginPath();
              ctx.arc(x, y, m.r + 3, 0, Math.PI * 2);
              ctx.stroke();
            }
          }
          ctx.lineWidth = 3;
          ctx.strokeStyle = 'rgba(0, 0, 0, 0.55)';
          ctx.strokeText(m.label, x, y + 0.5);
          ctx.fillStyle = '#ffffff';
          ctx.fillText(m.label, x, y + 0.5);
        });
      });
      ctx.restore();
    },
  };
}

export function yearBoundaryOverlay(context: OverlayContext): Plugin {
  return {
    id: 'year-boundary-overlay',
    afterDatasetsDraw(chart) {
      const scale = chart.scales['x'];
      const area = chart.chartArea;
      let count = 0;
      if (scale) {
        const ctx = chart.ctx;
        ctx.save();
        ctx.strokeStyle = 'rgba(55, 65, 81, 0.45)';
        ctx.lineWidth = 1.4;
        for (const ms of yearBoundaries(scale.min, scale.max)) {
          const px = scale.getPixelForValue(ms);
          if (!(px >= area.left && px <= area.right)) continue;
          ctx.beginPath();
          ctx.moveTo(px, area.top);
          ctx.lineTo(px, area.bottom);
          ctx.stroke();
          count += 1;
        }
        ctx.restore();
      }
      context.yearLinesDrawn(count);
    },
  };
}

export function hoverCrosshairOverlay(context: OverlayContext): Plugin {
  return {
    id: 'hover-crosshair-overlay',
    afterDatasetsDraw(chart) {
      const active = chart.tooltip?.getActiveElements() ?? [];
      const hit = active.find((a) => isQuoteDataset(chart.data.datasets[a.datasetIndex] as FlaggedDataset));
      if (!hit) return;
      const el = chart.getDatasetMeta(hit.datasetIndex).data[hit.index];
      const raw = chart.data.datasets[hit.datasetIndex].data[hit.index] as unknown as { x: number; y: number } | undefined;
      if (!el || !raw) return;
      const area = chart.chartArea;
      const { x, y } = el;
      if (!(x >= area.left && x <= area.right && y >= area.top && y <= area.bottom)) return;
      const ctx = chart.ctx;
      ctx.save();
      ctx.setLineDash([5, 4]);
      ctx.lineWidth = 1;
      ctx.strokeStyle = 'rgba(118, 120, 122, 0.75)';
      ctx.beginPath();
      ctx.moveTo(x, area.top);
      ctx.lineTo(x, area.bottom);
      ctx.moveTo(area.left, y);
      ctx.lineTo(area.right, y);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.font = `600 ${Math.round(11 * context.zoomScale())}px Roboto, sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      const drawBox = (text: string, box: { x: number; y: number; width: number; height: number }) => {
        ctx.fillStyle = 'rgba(17, 24, 39, 0.9)';
        ctx.fillRect(box.x, box.y, box.width, box.height);
        ctx.fillStyle = '#ffffff';
        ctx.fillText(text, box.x + box.width / 2, box.y + box.height / 2);
      };
      const time = tooltipTitle(raw.x, context.locale());
      drawBox(time, crosshairTimeBox(x, ctx.measureText(time).width, area, chart.height));
      const value = valueAxisLabel(raw.y, context.percent(), context.locale());
      drawBox(value, crosshairValueBox(y, ctx.measureText(value).width, area));
      ctx.restore();
    },
  };
}
