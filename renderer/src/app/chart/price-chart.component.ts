// The price chart of the portfolio screen: the selected items' quote histories over a chosen range
// or dragged window, with markers, break-even line, volume bars and performance legend. Loading
// and state live in ChartDataLoader; this element draws and forwards the user's gestures.
import { BreakpointObserver } from '@angular/cdk/layout';
import {
  afterNextRender,
  ChangeDetectionStrategy,
  Component,
  computed,
  DestroyRef,
  effect,
  ElementRef,
  inject,
  input,
  output,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { MatButtonModule } from '@angular/material/button';
import { MatDividerModule } from '@angular/material/divider';
import { MatIconModule } from '@angular/material/icon';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatSelectModule } from '@angular/material/select';
import { MatTooltipModule } from '@angular/material/tooltip';
import type { Chart, ChartEvent, Plugin } from 'chart.js';
import { map } from 'rxjs';

import { BACKEND } from '../core/backend';
import { LaunchReadiness } from '../core/launch-readiness';
import { LocaleService } from '../core/locale.service';
import { nextFrame } from '../core/next-frame';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { ChartDataLoader, type ChartState } from '../logic/chart/data-loader';
import { EMPTY_CHART_DATA, type ChartData } from '../logic/chart/chart-data';
import {
  clampZoomScale,
  contextMenuPosition,
  kMenuWidth,
  markerSymbolSize,
  quotePointDblClick,
  zoomWindowText,
  type ChartDblClick,
  type MenuPlacement,
} from '../logic/chart/controls';
import type { TransactionMarker, VolumeBar } from '../logic/chart/markers';
import {
  applyChartFonts,
  applyScaleLimits,
  chartDatasets,
  chartOptions,
  fitToWindow,
  isQuoteDataset,
  kChartFontFamily,
  kHoverMode,
  type FlaggedDataset,
  type PriceChartDataset,
  type PriceChartType,
} from '../logic/chart/options';
import { ChartRangeStore } from '../logic/chart/range-store';
import { CHART_RANGES, type ChartRange } from '../logic/chart/ranges';
import type { ChartPoint } from '../logic/chart/series';
import type { InvestmentItem } from '../logic/models';
import { hoverCrosshairOverlay, txMarkerOverlay, yearBoundaryOverlay } from './overlays';

export type ChartItemDblClick = ChartDblClick<InvestmentItem>;

const kDblClickNotReady = '[price-chart] dblclick ignored: chart not ready';
const kHoverGrowth = 2;

@Component({
  selector: 'app-price-chart',
  imports: [MatButtonModule, MatDividerModule, MatIconModule, MatProgressSpinnerModule, MatSelectModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './price-chart.component.html',
  styleUrl: './price-chart.component.css',
  host: { '(document:mousedown)': 'onDocumentMouseDown($event)', '(document:mouseup)': 'onDocumentMouseUp()' },
})
export class PriceChartComponent {
  readonly selectedItems = input<readonly InvestmentItem[]>([]);
  readonly zoomScale = input(1);
  readonly itemDblClick = output<ChartItemDblClick>();

  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly localeService = inject(LocaleService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly canvasRef = viewChild.required<ElementRef<HTMLCanvasElement>>('canvas');
  private readonly menuRef = viewChild<ElementRef<HTMLElement>>('menu');

  readonly state = signal<Readonly<ChartState>>({
    activeRange: 'Max',
    isZoomed: false,
    zoomedRange: null,
    hasData: false,
    isLoading: false,
    overlayVisible: false,
    error: null,
    data: EMPTY_CHART_DATA,
  });
  readonly menu = signal<MenuPlacement | null>(null);
  readonly panelOpen = signal(false);
  readonly narrow = toSignal(
    inject(BreakpointObserver)
      .observe('(max-width: 760px)')
      .pipe(map((s) => s.matches)),
    { initialValue: false },
  );
  readonly hasSelection = computed(() => this.selectedItems().length > 0);
  readonly singleItem = computed(() => this.selectedItems().length === 1);
  readonly rangeChoices = computed<readonly ChartRange[]>(() => (this.state().isZoomed ? [...CHART_RANGES, 'Custom'] : CHART_RANGES));
  readonly zoomText = computed(() => {
    const z = this.state().zoomedRange;
    return z ? zoomWindowText(z.min, z.max, this.localeService.current()) : '';
  });
  readonly menuWidth = kMenuWidth;

  private readonly loader: ChartDataLoader;
  private chart: Chart<PriceChartType, unknown[]> | null = null;
  private parts: typeof import('./chart-setup') | null = null;
  private drawn: ChartData | null = null;
  private hovered: TransactionMarker | null = null;
  private ignoreZoomComplete = false;
  private yearLines = 0;
  private draws = 0;
  private fittedFor = '';
  private readonly symbolImages = new Map<string, HTMLCanvasElement>();
  private readonly firstDraw = inject(LaunchReadiness).chartDrawn;

  constructor() {
    const rangeStore = new ChartRangeStore(this.backend);
    this.loader = new ChartDataLoader({ getQuoteHistory: (id, from, to) => this.backend.getQuoteHistory(id, from, to) }, rangeStore, {
      selectedItems: () => untracked(this.selectedItems),
      transactionsOf: (id) => this.portfolio.transactionsOf(id),
      holdingOf: (id) => untracked(this.portfolio.derived).get(id) ?? null,
      locale: () => untracked(() => this.localeService.current()),
      stateChanged: (s) => this.onState(s),
      resetZoomSilently: () => this.resetZoomSilently(),
      nextFrame,
      loadBegan: () => this.firstDraw.loads(this.loader.loadDepth),
      loadEnded: () => this.firstDraw.loads(this.loader.loadDepth),
    });
    void this.loader.init();

    // Selection changes first (they set the one-time suppression), then the quote-refresh mark.
    effect(() => {
      this.selectedItems();
      const lastFetch = this.quotes.lastFetch();
      const ids = this.quotes.lastFetchItemIds();
      untracked(() => {
        void this.loader.selectionChanged();
        void this.loader.quotesChanged(lastFetch, ids);
      });
    });
    effect(() => {
      const scale = clampZoomScale(this.zoomScale());
      untracked(() => {
        this.symbolImages.clear();
        this.applyFonts(scale);
      });
    });
    effect(() => {
      this.localeService.current();
      untracked(() => this.chart?.update('none'));
    });

    // The canvas library is a chunk of its own, fetched when the chart is first shown, so the
    // table's first paint does not wait for it.
    let destroyed = false;
    afterNextRender(() => {
      void import('./chart-setup').then((parts) => {
        if (destroyed) return;
        this.parts = parts;
        this.createChart();
        void document.fonts?.ready.then(() => this.chart?.update('none'));
      });
    });
    inject(DestroyRef).onDestroy(() => {
      destroyed = true;
      this.loader.dispose();
      this.symbolImages.clear();
      this.chart?.destroy();
      this.chart = null;
    });
  }

  // Empties the history cache and draws the selection again, keeping the zoom.
  forceRefreshAfterItemUpdate(): void {
    void this.loader.forceRefreshAfterItemUpdate();
  }

  setRange(choice: string): void {
    this.closeMenu();
    if (this.narrow()) this.panelOpen.set(false);
    if (choice === 'Custom') return;
    if (this.state().isZoomed) this.resetZoom();
    void this.loader.setRange(choice);
  }

  resetZoom(): void {
    const chart = this.chart;
    if (chart) {
      const x = chart.options.scales?.['x'];
      if (x) {
        delete x.min;
        delete x.max;
      }
    }
    this.loader.resetZoom();
    chart?.update('none');
    this.setCursor('default');
    if (this.narrow()) this.panelOpen.set(false);
  }

  togglePanel(): void {
    this.panelOpen.update((v) => !v);
  }

  // ---- context menu and double-click

  onContextMenu(event: MouseEvent): void {
    event.preventDefault();
    const rect = this.host.nativeElement.getBoundingClientRect();
    this.menu.set(
      contextMenuPosition(
        { x: event.clientX - rect.left, y: event.clientY - rect.top },
        { width: rect.width, height: rect.height },
        this.selectedItems().length,
        this.state().isZoomed,
      ),
    );
  }

  onDocumentMouseDown(event: MouseEvent): void {
    if (!this.menu()) return;
    const menu = this.menuRef()?.nativeElement;
    if (menu && event.target instanceof Node && menu.contains(event.target)) return;
    this.closeMenu();
  }

  // A drag too short to zoom ends without a completion; the cursor returns all the same.
  onDocumentMouseUp(): void {
    if (this.chart?.canvas.style.cursor === 'crosshair') this.setCursor(this.hovered ? 'pointer' : 'default');
  }

  menuChoice(kind: 'item' | 'quote' | 'transaction'): void {
    this.closeMenu();
    const item = this.selectedItems()[0];
    if (item) this.emit({ item, kind, at: null });
  }

  menuResetZoom(): void {
    this.closeMenu();
    requestAnimationFrame(() => this.resetZoom());
  }

  onDblClick(event: MouseEvent): void {
    const chart = this.chart;
    if (!chart || !this.drawn) {
      console.warn(kDblClickNotReady);
      return;
    }
    const rect = chart.canvas.getBoundingClientRect();
    const px = event.clientX - rect.left;
    const py = event.clientY - rect.top;
    const area = chart.chartArea;
    if (px < area.left || px > area.right || py < area.top || py > area.bottom) return;
    const marker = this.markerAt(event);
    const first = this.selectedItems()[0];
    if (marker && first) {
      this.emit({ item: first, kind: 'transaction', at: marker.at });
      return;
    }
    const fromTooltip = (chart.tooltip?.getActiveElements() ?? []).filter((a) => this.isQuote(a.datasetIndex));
    const candidates = fromTooltip.length > 0 ? fromTooltip : this.allQuoteElements();
    let best: { datasetIndex: number; index: number; d: number } | null = null;
    for (const c of candidates) {
      const el = chart.getDatasetMeta(c.datasetIndex).data[c.index];
      if (!el) continue;
      const d = Math.hypot(el.x - px, el.y - py);
      if (!best || d < best.d) best = { datasetIndex: c.datasetIndex, index: c.index, d };
    }
    if (!best) return;
    const ds = chart.data.datasets[best.datasetIndex] as PriceChartDataset;
    const point = ds.data[best.index] as ChartPoint;
    const position = this.quoteDatasetPosition(best.datasetIndex);
    const hit = quotePointDblClick({ itemId: ds.itemId, index: position }, point.x, this.selectedItems());
    if (hit) this.emit(hit);
  }

  private emit(event: ChartItemDblClick): void {
    this.host.nativeElement.setAttribute('data-chart-dblclick', JSON.stringify({ itemId: event.item.id, kind: event.kind, at: event.at }));
    this.itemDblClick.emit(event);
  }

  private closeMenu(): void {
    if (this.menu()) this.menu.set(null);
  }

  // ---- loader wiring

  private onState(s: Readonly<ChartState>): void {
    this.state.set(s);
    if (s.data !== this.drawn && this.chart) this.draw(s.data);
  }

  private resetZoomSilently(): void {
    const chart = this.chart;
    if (!chart) return;
    const x = chart.options.scales?.['x'];
    const plugin = chart as unknown as { isZoomedOrPanned?: () => boolean };
    // Nothing to reset: spares a second full draw after each load.
    if (x?.min === undefined && x?.max === undefined && plugin.isZoomedOrPanned?.() === false) return;
    this.ignoreZoomComplete = true;
    chart.resetZoom('none');
    requestAnimationFrame(() => (this.ignoreZoomComplete = false));
  }

  // ---- drawing

  private createChart(): void {
    const { registerChartParts, volumeBarsAsOnePath } = this.parts!;
    const ChartClass = registerChartParts({
      hoverMode: kHoverMode,
      isQuoteLine: (ds) => isQuoteDataset(ds as FlaggedDataset | undefined),
      fontFamily: kChartFontFamily,
    });
    const overlay = {
      hovered: () => this.hovered,
      zoomScale: () => clampZoomScale(this.zoomScale()),
      locale: () => this.localeService.current(),
      percent: () => this.drawn?.percent ?? false,
      yearLinesDrawn: (n: number) => (this.yearLines = n),
    };
    const options = chartOptions({
      locale: () => this.localeService.current(),
      zoomScale: () => this.zoomScale(),
      percent: () => this.drawn?.percent ?? false,
      hovered: () => this.hovered,
      symbolImage: (marker) => this.symbolImage(marker),
      baseLegendItems: (chart) => ChartClass.defaults.plugins.legend.labels.generateLabels(chart),
      pointerMoved: (event, chart) => this.onHover(event, chart),
      zoomStarted: () => {
        this.closeMenu();
        this.setHovered(null);
        this.setCursor('crosshair');
      },
      zoomRejected: () => this.setCursor('default'),
      zoomCompleted: (chart) => this.onZoomComplete(chart),
    });
    const seam: Plugin = { id: 'chart-state-seam', afterDraw: () => this.publishState() };
    const fit: Plugin = { id: 'fit-to-window', beforeUpdate: (chart) => this.fitToWindow(chart) };
    this.chart = new ChartClass(this.canvasRef().nativeElement, {
      type: 'line',
      data: { datasets: [] },
      options,
      plugins: [
        fit,
        volumeBarsAsOnePath((ds) => !!(ds as FlaggedDataset | undefined)?.volumeMarker),
        txMarkerOverlay(overlay),
        yearBoundaryOverlay(overlay),
        hoverCrosshairOverlay(overlay),
        seam,
      ],
    });
    this.chart.canvas.addEventListener('mouseleave', () => this.setHovered(null));
    const data = this.state().data;
    if (data !== this.drawn) this.draw(data);
    this.firstDraw.chartMade();
  }

  private draw(data: ChartData): void {
    const chart = this.chart;
    if (!chart) return;
    this.drawn = data;
    this.hovered = null;
    this.fittedFor = '';
    chart.data.datasets = chartDatasets(data);
    applyScaleLimits(chart.options, data);
    chart.update('none');
  }

  // Before every update: the datasets fitted to the visible window and the plot's width, kept while
  // the window and the width stay, so hover redraws reuse them.
  private fitToWindow(chart: Chart): void {
    const x = chart.options.scales?.['x'];
    const min = typeof x?.min === 'number' ? x.min : undefined;
    const max = typeof x?.max === 'number' ? x.max : undefined;
    const columns = Math.floor(chart.chartArea?.width ?? chart.width);
    const pixels = Math.floor(columns * (chart.currentDevicePixelRatio || 1));
    const key = `${min}|${max}|${columns}|${pixels}`;
    if (key === this.fittedFor) return;
    this.fittedFor = key;
    fitToWindow(chart.data.datasets as PriceChartDataset[], min, max, columns, pixels);
  }

  private onZoomComplete(chart: Chart): void {
    this.setCursor('default');
    if (this.ignoreZoomComplete) {
      this.ignoreZoomComplete = false;
      return;
    }
    const x = chart.scales['x'];
    const [min, max] = [x?.min ?? Number.NaN, x?.max ?? Number.NaN];
    if (!this.loader.zoomCompleted(min, max)) return;
    const opts = chart.options.scales?.['x'];
    // The drag has usually drawn this window already; draw again only when it differs.
    if (opts && opts.min === min && opts.max === max) {
      this.publishState();
      return;
    }
    if (opts) {
      opts.min = min;
      opts.max = max;
    }
    chart.update('none');
  }

  private applyFonts(scale: number): void {
    const chart = this.chart;
    if (!chart) return;
    applyChartFonts(chart.options, scale);
    chart.update('none');
  }

  // A circle in the marker's base colour with its symbol in white, cached per symbol and colour.
  private symbolImage(marker: TransactionMarker): HTMLCanvasElement {
    const key = `${marker.symbol}|${marker.baseColor}`;
    let image = this.symbolImages.get(key);
    if (image) return image;
    const { size, radius, fontPx } = markerSymbolSize(this.zoomScale());
    const ratio = window.devicePixelRatio || 1;
    image = document.createElement('canvas');
    image.width = size * ratio;
    image.height = size * ratio;
    image.style.width = `${size}px`;
    image.style.height = `${size}px`;
    const ctx = image.getContext('2d');
    if (ctx) {
      ctx.scale(ratio, ratio);
      ctx.beginPath();
      ctx.arc(size / 2, size / 2, Math.min(radius, size / 2), 0, Math.PI * 2);
      ctx.fillStyle = marker.baseColor;
      ctx.fill();
      ctx.font = `700 ${fontPx}px Roboto, sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = '#ffffff';
      ctx.fillText(marker.symbol, size / 2, size / 2 + 0.5);
    }
    this.symbolImages.set(key, image);
    return image;
  }

  // ---- hover

  private onHover(event: ChartEvent, chart: Chart): void {
    const native = event.native as MouseEvent | null;
    if (!native || this.isDragging(chart)) return;
    this.setHovered(this.markerAt(native));
  }

  private isDragging(chart: Chart): boolean {
    return (chart as unknown as { isZoomingOrPanning?: () => boolean }).isZoomingOrPanning?.() ?? false;
  }

  private markerAt(event: Event): TransactionMarker | null {
    const chart = this.chart;
    const hit = chart && this.parts ? this.parts.markerAtEvent(chart as unknown as Chart, event) : null;
    return hit && chart ? (chart.data.datasets[hit.datasetIndex].data[hit.index] as TransactionMarker) : null;
  }

  private setHovered(marker: TransactionMarker | null): void {
    if (marker === this.hovered) return;
    if (this.hovered) this.hovered.r = this.hovered.baseR;
    this.hovered = marker;
    if (marker) marker.r = marker.baseR + kHoverGrowth;
    this.setCursor(marker ? 'pointer' : 'default');
    this.chart?.update('none');
  }

  private setCursor(cursor: string): void {
    if (this.chart) this.chart.canvas.style.cursor = cursor;
  }

  // ---- helpers

  private isQuote(datasetIndex: number): boolean {
    return isQuoteDataset(this.chart?.data.datasets[datasetIndex] as FlaggedDataset | undefined);
  }

  private quoteDatasetPosition(datasetIndex: number): number {
    let position = 0;
    for (let i = 0; i < datasetIndex; i++) if (this.isQuote(i)) position += 1;
    return position;
  }

  private allQuoteElements(): { datasetIndex: number; index: number }[] {
    const chart = this.chart;
    if (!chart) return [];
    const out: { datasetIndex: number; index: number }[] = [];
    chart.data.datasets.forEach((_, i) => {
      if (!this.isQuote(i) || !chart.isDatasetVisible(i)) return;
      chart.getDatasetMeta(i).data.forEach((_el, index) => out.push({ datasetIndex: i, index }));
    });
    return out;
  }

  // Read-only state for tests and measurements, written after every draw.
  private publishState(): void {
    const chart = this.chart;
    if (!chart) return;
    const s = this.state();
    const x = chart.scales['x'];
    const datasets = chart.data.datasets as PriceChartDataset[];
    const legend = chart.legend?.legendItems ?? [];
    const quotes = datasets.flatMap((ds, i) => {
      if (!isQuoteDataset(ds)) return [];
      const points = (ds['allPoints'] ?? ds.data) as ChartPoint[];
      const text = legend.find((l) => l.datasetIndex === i)?.text ?? String(ds.label);
      const end = (p: ChartPoint | undefined) => (p ? { x: p.x, time: p.time, y: p.y } : null);
      // `points` counts the series, `drawnPoints` what the canvas was given for the window.
      return [{ legend: text, itemId: ds.itemId, points: points.length, drawnPoints: ds.data.length, first: end(points[0]), last: end(points.at(-1)) }];
    });
    const markers = datasets.flatMap((ds, i) => {
      if (!ds.txMarker) return [];
      const elements = chart.getDatasetMeta(i).data;
      return (ds.data as TransactionMarker[]).map((m, j) => ({ label: m.label, at: m.at, px: elements[j]?.x ?? null, py: elements[j]?.y ?? null }));
    });
    const a = chart.chartArea;
    this.draws += 1;
    const state = {
      activeRange: s.activeRange,
      isZoomed: s.isZoomed,
      xMin: x?.min ?? null,
      xMax: x?.max ?? null,
      hasData: s.hasData,
      error: s.error,
      quotes,
      markers,
      breakEven: this.drawn?.breakEven?.price ?? null,
      hoveredMarker: this.hovered?.label ?? null,
      // The datasets the tooltip lists, by label; empty while it is hidden.
      tooltip: chart.tooltip && chart.tooltip.opacity > 0 ? chart.tooltip.dataPoints.map((p) => String(p.dataset.label)) : [],
      volumeBars: (datasets.find((ds) => ds.volumeMarker)?.['allBars'] as VolumeBar[] | undefined)?.length ?? 0,
      yearLines: this.yearLines,
      area: a ? { left: a.left, right: a.right, top: a.top, bottom: a.bottom } : null,
      draws: this.draws,
    };
    this.host.nativeElement.setAttribute('data-chart-state', JSON.stringify(state));
    performance.mark('chart:drawn');
  }
}
