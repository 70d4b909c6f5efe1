process.env.TZ = 'Europe/Berlin';
import type { LegendItem, Scale, TooltipItem } from 'chart.js';
import { describe, expect, it, vi } from 'vitest';

import { itemFromCore } from '../common/conversions';
import { item as coreItem, transaction } from '../testing/records';
import type { InvestmentItem, Transaction } from '../models';
import { buildChartData } from './chart-data';
import type { TransactionMarker, VolumeBar } from './markers';
import {
  applyChartFonts,
  chartDatasets,
  chartOptions,
  fitToWindow,
  kChartFontFamily,
  kHoverMode,
  type ChartViewHooks,
  type PriceChartDataset,
  type PriceChartType,
} from './options';
import { rangeWindow } from './ranges';
import type { ChartQuoteRow } from './series';

// An item as the core sends it.
const item = (id: string, name: string, color: string | null = null, isSystem = false): InvestmentItem =>
  itemFromCore(coreItem({ id, symbol: name.toUpperCase(), name, category: 'stock', color, isSystem }));
// Daily closes at 22:00 UTC across the end of summer time in Berlin (25 Oct 2026).
const daily = (n: number, price: (i: number) => number, volume: number | null = 1000): ChartQuoteRow[] =>
  Array.from({ length: n }, (_, i) => ({ timestamp: new Date(Date.UTC(2026, 9, 20 + i, 22)).toISOString(), price: price(i), volume }));
const buy: Transaction = transaction({ id: '11', item_id: '7', type: 'buy', date: '2026-10-22T22:00:00.000Z', quantity: 4, price: 101, amount: 404 });
const dividend: Transaction = transaction({
  id: '12',
  item_id: '7',
  type: 'dividend',
  date: '2026-10-26T09:00:00.000Z',
  quantity: null,
  price: null,
  amount: 6,
});

const oneItem = buildChartData({
  items: [item('7', 'Acme', '#d32f2f')],
  histories: [daily(10, (i) => 100 + i)],
  transactions: [buy, dividend],
  holding: { quantity: 4, costBasis: 404 },
  window: rangeWindow('Max', 0),
  locale: 'en-US',
});
const twoItems = buildChartData({
  items: [item('7', 'Acme'), item('8', 'Bolt', '#00aa00')],
  histories: [daily(10, (i) => 100 + i), daily(10, (i) => 50 - i)],
  transactions: [buy],
  holding: { quantity: 4, costBasis: 404 },
  window: rangeWindow('Max', 0),
});

const pick = (ds: PriceChartDataset, keys: string[]) => Object.fromEntries(keys.map((k) => [k, ds[k]]));

describe('chartDatasets', () => {
  it('draws one item as its price line, volume bars, trade and dividend markers and break-even line, in that order', () => {
    const datasets = chartDatasets(oneItem);
    const keys = ['type', 'label', 'yAxisID', 'order', 'itemId', 'volumeMarker', 'txMarker', 'txType', 'breakEvenMarker'];
    expect(datasets.map((ds) => pick(ds, keys))).toEqual([
      {
        type: 'line',
        label: 'Acme',
        yAxisID: 'y',
        order: 2,
        itemId: '7',
        volumeMarker: undefined,
        txMarker: undefined,
        txType: undefined,
        breakEvenMarker: undefined,
      },
      {
        type: 'bar',
        label: 'Acme Volume',
        yAxisID: 'volume',
        order: 0,
        itemId: undefined,
        volumeMarker: true,
        txMarker: undefined,
        txType: undefined,
        breakEvenMarker: undefined,
      },
      {
        type: 'bubble',
        label: 'Transactions',
        yAxisID: 'y',
        order: 0,
        itemId: undefined,
        volumeMarker: undefined,
        txMarker: true,
        txType: 'trade',
        breakEvenMarker: undefined,
      },
      {
        type: 'bubble',
        label: 'Dividends',
        yAxisID: 'marker',
        order: 0,
        itemId: undefined,
        volumeMarker: undefined,
        txMarker: true,
        txType: 'dividend',
        breakEvenMarker: undefined,
      },
      {
        type: 'line',
        label: 'Break-even',
        yAxisID: 'y',
        order: 1,
        itemId: undefined,
        volumeMarker: undefined,
        txMarker: undefined,
        txType: undefined,
        breakEvenMarker: true,
      },
    ]);
    const [line, volume, trades, , breakEven] = datasets;
    expect(pick(line, ['borderColor', 'backgroundColor', 'pointRadius', 'pointHoverRadius', 'tension', 'smoothTension', 'stepped'])).toEqual({
      borderColor: '#d32f2f',
      backgroundColor: '#d32f2f20',
      pointRadius: 3,
      pointHoverRadius: 4,
      tension: 0.1,
      smoothTension: 0.1,
      stepped: false,
    });
    expect(pick(volume, ['backgroundColor', 'borderWidth', 'barPercentage', 'categoryPercentage', 'maxBarThickness'])).toEqual({
      backgroundColor: 'rgba(211, 47, 47, 0.7)',
      borderWidth: 1,
      barPercentage: 0.9,
      categoryPercentage: 1,
      maxBarThickness: 10,
    });
    expect((volume['allBars'] as VolumeBar[]).length).toBe(10);
    // Break-even 404 ÷ 4 = 101, from the first to the last close.
    expect(breakEven.data).toEqual([
      { x: Date.UTC(2026, 9, 20, 22), y: 101 },
      { x: Date.UTC(2026, 9, 29, 22), y: 101 },
    ]);
    expect(pick(breakEven, ['borderDash', 'borderWidth', 'pointRadius', 'borderColor'])).toEqual({
      borderDash: [6, 4],
      borderWidth: 1.5,
      pointRadius: 0,
      borderColor: '#d32f2f',
    });
    // The buy sits on the close of 22 Oct (102); its colours and radius come from the point.
    const marker = trades.data[0] as TransactionMarker;
    expect([marker.label, marker.y]).toEqual(['B', 102]);
    const scriptable = trades as unknown as Record<'backgroundColor' | 'borderColor' | 'radius', (c: { raw?: TransactionMarker }) => unknown>;
    expect([
      scriptable.backgroundColor({ raw: marker }),
      scriptable.borderColor({ raw: marker }),
      scriptable.radius({ raw: marker }),
      scriptable.radius({}),
    ]).toEqual(['rgba(25, 118, 210, 0.25)', 'rgba(25, 118, 210, 0.45)', 7, 7]);
  });

  it.each([
    ['several items: one percent line each, nothing else', twoItems, ['line:Acme', 'line:Bolt']],
    [
      'the cash item alone: a step line and no volume, markers or break-even',
      buildChartData({
        items: [item('1', 'Clearing Account', null, true)],
        histories: [daily(3, () => 5)],
        transactions: [buy],
        holding: null,
        window: rangeWindow('Max', 0),
      }),
      ['line:Clearing Account'],
    ],
    [
      'one item without volumes or transactions: its line only',
      buildChartData({
        items: [item('7', 'Acme')],
        histories: [daily(3, (i) => 10 + i, null)],
        transactions: [],
        holding: null,
        window: rangeWindow('Max', 0),
      }),
      ['line:Acme'],
    ],
  ])('%s', (_name, data, expected) => {
    expect(chartDatasets(data).map((ds) => `${ds.type}:${ds.label}`)).toEqual(expected);
  });

  it('steps the cash line and draws long lines without point markers', () => {
    const cash = buildChartData({
      items: [item('1', 'Cash', null, true)],
      histories: [daily(3, () => 5)],
      transactions: [],
      holding: null,
      window: rangeWindow('Max', 0),
    });
    expect(pick(chartDatasets(cash)[0], ['stepped', 'tension', 'smoothTension'])).toEqual({ stepped: 'before', tension: 0, smoothTension: 0 });
    const long = buildChartData({
      items: [item('7', 'Acme')],
      histories: [daily(101, (i) => 10 + i)],
      transactions: [],
      holding: null,
      window: rangeWindow('Max', 0),
    });
    expect(pick(chartDatasets(long)[0], ['pointRadius', 'pointHoverRadius'])).toEqual({ pointRadius: 0, pointHoverRadius: 3 });
  });
});

describe('fitToWindow', () => {
  const bars = (n: number): VolumeBar[] => Array.from({ length: n }, (_, i) => ({ x: i * 10, time: '', y: i + 1 }));
  const barSet = (all: VolumeBar[]) => ({ type: 'bar', data: all, allBars: all, volumeMarker: true }) as unknown as PriceChartDataset;
  const lineOf = (n: number) => ({ type: 'line', data: bars(n), tension: 0.1, smoothTension: 0.1 }) as unknown as PriceChartDataset;

  it.each([
    ['fewer bars than columns: all drawn, thickness left to the library', 50, 100, undefined, undefined, 50, undefined],
    ['more bars than columns: one per column, a pixel wide', 1000, 100, undefined, undefined, 100, 1],
    ['a window holding few of many bars: those and one beyond each edge', 1000, 100, 2000, 2490, 52, undefined],
  ])('%s', (_name, n, columns, min, max, drawn, thickness) => {
    const ds = barSet(bars(n));
    ds['barThickness'] = 7;
    fitToWindow([ds], min, max, columns);
    expect([ds.data.length, ds['barThickness']]).toEqual([drawn, thickness]);
  });

  it('straightens a line with more points than columns and bends it again when zoomed in', () => {
    const line = lineOf(500);
    const stepped = { ...lineOf(500), tension: 0, smoothTension: 0 } as PriceChartDataset;
    fitToWindow([line, stepped], undefined, undefined, 200);
    expect([line['tension'], stepped['tension']]).toEqual([0, 0]);
    fitToWindow([line, stepped], 0, 990, 200);
    expect([line['tension'], stepped['tension'], line.data.length]).toEqual([0.1, 0, 500]);
  });
});

// Hooks as a chart element with the given state gives them; the calls are recorded.
function hooksOf(over: Partial<ChartViewHooks> = {}) {
  const calls: string[] = [];
  const hooks: ChartViewHooks = {
    locale: () => 'en-US',
    zoomScale: () => 1,
    percent: () => false,
    hovered: () => null,
    symbolImage: (m) => `image:${m.symbol}` as never,
    baseLegendItems: (chart) => chart.data.datasets.map((ds, i) => ({ text: String(ds.label), datasetIndex: i })),
    pointerMoved: () => calls.push('pointerMoved'),
    zoomStarted: () => calls.push('zoomStarted'),
    zoomRejected: () => calls.push('zoomRejected'),
    zoomCompleted: () => calls.push('zoomCompleted'),
    ...over,
  };
  return { hooks, calls };
}

// The parts of the options the library calls back, with loose types for the tests.
type Callbacks = {
  scales: Record<string, { ticks: { callback(v: number): string }; afterBuildTicks(s: Partial<Scale>): void }>;
  plugins: {
    legend: { labels: { filter(i: LegendItem, d: unknown): boolean; generateLabels(c: unknown): LegendItem[] } };
    tooltip: {
      filter(i: unknown): boolean;
      callbacks: { title(i: unknown[]): string; label(i: unknown): string | string[]; labelPointStyle(i: unknown): unknown };
    };
    zoom: { zoom: { onZoomStart(): boolean; onZoomRejected(): void; onZoomComplete(a: { chart: unknown }): void } };
  };
  onHover(e: unknown, a: unknown[], c: unknown): void;
};
const callbacks = (hooks: ChartViewHooks) => chartOptions(hooks) as unknown as Callbacks;
const tooltipItem = (dataset: PriceChartDataset, raw: unknown) => ({ dataset, raw }) as unknown as TooltipItem<PriceChartType>;

describe('chartOptions', () => {
  it('hovers and lists with the chart mode along the time axis, with hidden volume and marker axes', () => {
    const o = chartOptions(hooksOf().hooks) as unknown as {
      interaction: object;
      plugins: { tooltip: { mode: string; boxWidth: number } };
      scales: Record<string, { display?: boolean; min?: number; max?: number }>;
    };
    expect(o.interaction).toEqual({ mode: kHoverMode, axis: 'x', intersect: false });
    expect([o.plugins.tooltip.mode, o.plugins.tooltip.boxWidth]).toEqual([kHoverMode, 10]);
    expect([o.scales['volume'].display, o.scales['volume'].min, o.scales['marker'].max]).toEqual([false, 0, 1]);
  });

  it.each([
    ['one item: a price with 2 to 4 fraction digits', false, 'en-US', 1234.56789, '1,234.5679'],
    ['one item, whole value', false, 'en-US', 12, '12.00'],
    ['several items: a percent with 2 fraction digits', true, 'en-US', 12.5, '12.50%'],
    ['several items in German', true, 'de-DE', -3.456, '-3,46%'],
    ['a non-finite value: no label', true, 'en-US', Number.NaN, ''],
  ])('value axis, %s', (_name, percent, locale, value, expected) => {
    const o = callbacks(hooksOf({ percent: () => percent, locale: () => locale }).hooks);
    expect(o.scales['y'].ticks.callback(value)).toBe(expected);
  });

  it('labels the ticks it keeps after thinning, and a sample tick in the long form', () => {
    const o = callbacks(hooksOf().hooks);
    // Hourly ticks across 25 Oct 2026, when Berlin's clocks go back at 03:00.
    const start = Date.UTC(2026, 9, 24, 22);
    const ticks = Array.from({ length: 25 }, (_, i) => ({ value: start + i * 3_600_000 }));
    const scale = { ticks: [...ticks], min: ticks[0].value, max: ticks[24].value } as Partial<Scale>;
    o.scales['x'].afterBuildTicks(scale);
    const kept = scale.ticks!.map((t) => t.value);
    expect(kept.length).toBeLessThanOrEqual(8);
    expect(kept[0]).toBe(start);
    expect(kept.map((v) => o.scales['x'].ticks.callback(v))[0]).toBe('25-Oct-26');
    expect(kept.slice(1).map((v) => o.scales['x'].ticks.callback(v))).toEqual(
      kept.slice(1).map((v) => new Date(v).toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit', timeZone: 'Europe/Berlin' })),
    );
    expect(o.scales['x'].ticks.callback(Date.UTC(2027, 0, 3, 12))).toBe('03-Jan-27');
  });

  it('keeps the labels of a narrow axis apart, measured in the axis font', () => {
    const o = callbacks(hooksOf().hooks);
    // Daily ticks from 29 May 2026 (Berlin), 1 June a major, on an axis 400 pixels wide whose font
    // draws 6 pixels a character: the long first label and "01-Jun" would meet.
    const ticks = Array.from({ length: 31 }, (_, i) => {
      const value = new Date(2026, 4, 29 + i).getTime();
      return { value, major: new Date(value).getDate() === 1 };
    });
    const fonts: string[] = [];
    const ctx = {
      save: () => undefined,
      restore: () => undefined,
      set font(f: string) {
        fonts.push(f);
      },
      measureText: (text: string) => ({ width: text.length * 6 }),
    };
    const scale = { ticks: [...ticks], min: ticks[0].value, max: ticks[30].value, width: 400, ctx, options: o.scales['x'] } as unknown as Scale;
    o.scales['x'].afterBuildTicks(scale);
    const labels = scale.ticks.map((t) => o.scales['x'].ticks.callback(t.value));
    expect(labels[0]).toBe('01-Jun-26');
    expect(labels).not.toContain('29-May-26');
    expect(fonts).toEqual([`11px ${kChartFontFamily}`]);
  });

  describe('legend', () => {
    const chart = (datasets: PriceChartDataset[], min?: number, max?: number) => ({ data: { datasets }, scales: { x: { min, max } } });

    it('lists the quote lines only, each with its performance over the visible window', () => {
      const o = callbacks(hooksOf().hooks);
      const datasets = chartDatasets(oneItem);
      const shown = datasets.map((_, i) => o.plugins.legend.labels.filter({ datasetIndex: i } as LegendItem, { datasets }));
      expect(shown).toEqual([true, false, false, false, false]);
      const labels = o.plugins.legend.labels.generateLabels(chart(datasets));
      // 100 → 109 over 9 days: +9 %, and (1.09^(365.2425 ÷ 9) − 1) × 100 a year.
      expect(labels.map((l) => l.text)).toEqual(['Acme (9d perf. +9.00%; +3,202.64% p.a.)', 'Acme Volume', 'Transactions', 'Dividends', 'Break-even']);
    });

    it('writes the text again for another window or locale, and the same text for the same ones', () => {
      let locale = 'en-US';
      const o = callbacks(hooksOf({ locale: () => locale }).hooks);
      const datasets = chartDatasets(twoItems);
      const text = (min?: number, max?: number) => o.plugins.legend.labels.generateLabels(chart(datasets, min, max)).map((l) => l.text);
      const first = Date.UTC(2026, 9, 20, 22);
      const window = (min: number, max: number) => text(first + min * 86_400_000, first + max * 86_400_000);
      expect(text()).toEqual(['Acme (9d perf. +9.00%; +3,202.64% p.a.)', 'Bolt (9d perf. -18.00%; -99.97% p.a.)']);
      expect(window(0, 4)).toEqual(['Acme (4d perf. +4.00%; +3,491.91% p.a.)', 'Bolt (4d perf. -8.00%; -99.95% p.a.)']);
      locale = 'de-DE';
      expect(window(0, 4)).toEqual(['Acme (4d perf. +4,00%; +3.491,91% p.a.)', 'Bolt (4d perf. -8,00%; -99,95% p.a.)']);
      expect(window(0, 9)).toEqual(text());
    });
  });

  describe('tooltip', () => {
    const [line, volume, trades, dividends, breakEven] = chartDatasets(oneItem);
    const buyMarker = trades.data[0] as TransactionMarker;
    const dividendMarker = dividends.data[0] as TransactionMarker;
    const point = line.data[2];

    it.each([
      ['nothing hovered: the quote lines only', null, [true, false, false, false, false]],
      ['a marker hovered: that marker only', 'buy', [false, false, true, false, false]],
    ])('lists, %s', (_name, hovered, expected) => {
      const o = callbacks(hooksOf({ hovered: () => (hovered ? buyMarker : null) }).hooks);
      const items = [
        tooltipItem(line, point),
        tooltipItem(volume, volume.data[0]),
        tooltipItem(trades, buyMarker),
        tooltipItem(dividends, dividendMarker),
        tooltipItem(breakEven, breakEven.data[0]),
      ];
      expect(items.map((i) => o.plugins.tooltip.filter(i))).toEqual(expected);
    });

    it.each([
      ['a price point in English', false, 'en-US', line, point, ['Acme: 102.00', 'Volume: 1,000']],
      ['a price point in German', false, 'de-DE', line, point, ['Acme: 102,00', 'Volume: 1.000']],
      ['a point of several items: its percent change', true, 'en-US', chartDatasets(twoItems)[1], chartDatasets(twoItems)[1].data[2], ['Bolt: -4.00%']],
      ['a marker: its tooltip text', false, 'en-US', trades, buyMarker, 'Buy | Units: 4 | Price: 101.00 | Amount: 404.00 | Taxes: —'],
    ])('writes %s', (_name, percent, locale, dataset, raw, expected) => {
      const o = callbacks(hooksOf({ percent: () => percent, locale: () => locale }).hooks);
      expect(o.plugins.tooltip.callbacks.label(tooltipItem(dataset, raw))).toEqual(expected);
    });

    it('titles with the first point in local time and shows markers by their symbol image', () => {
      const o = callbacks(hooksOf().hooks);
      // 22:00 UTC on 24 Oct is midnight in Berlin (summer time), on 26 Oct 23:00 (winter time).
      expect(o.plugins.tooltip.callbacks.title([tooltipItem(line, line.data[4])])).toBe('Oct 25, 2026, 00:00');
      expect(o.plugins.tooltip.callbacks.title([tooltipItem(line, line.data[6])])).toBe('Oct 26, 2026, 23:00');
      expect(o.plugins.tooltip.callbacks.title([])).toBe('');
      expect(o.plugins.tooltip.callbacks.labelPointStyle(tooltipItem(trades, buyMarker))).toEqual({ pointStyle: 'image:B', rotation: 0 });
      expect(o.plugins.tooltip.callbacks.labelPointStyle(tooltipItem(line, point))).toEqual({ pointStyle: 'circle', rotation: 0 });
    });
  });

  it('hands pointer moves and the zoom drag to the chart element', () => {
    const { hooks, calls } = hooksOf();
    const o = callbacks(hooks);
    const completed = vi.fn();
    hooks.zoomCompleted = completed;
    o.onHover({}, [], {});
    expect(o.plugins.zoom.zoom.onZoomStart()).toBe(true);
    o.plugins.zoom.zoom.onZoomRejected();
    const chart = { id: 'c' };
    o.plugins.zoom.zoom.onZoomComplete({ chart });
    expect(calls).toEqual(['pointerMoved', 'zoomStarted', 'zoomRejected']);
    expect(completed).toHaveBeenCalledWith(chart);
  });

  it.each([
    ['zoom 1', 1, { legend: 12, ticks: 11, body: 12, title: 12, footer: 11 }],
    ['zoom 1.5', 1.5, { legend: 18, ticks: 17, body: 18, title: 18, footer: 17 }],
    ['zoom 3, clamped to 1.75', 3, { legend: 21, ticks: 19, body: 21, title: 21, footer: 19 }],
  ])('sets the fonts for %s, when built and when the zoom changes', (_name, scale, expected) => {
    type Fonts = {
      scales: Record<'x' | 'y', { ticks: { font: { size: number; family: string } } }>;
      plugins: { legend: { labels: { font: { size: number } } }; tooltip: Record<'bodyFont' | 'titleFont' | 'footerFont', { size: number; weight?: number }> };
    };
    const sizes = (o: Fonts) => ({
      legend: o.plugins.legend.labels.font.size,
      ticks: o.scales.x.ticks.font.size,
      body: o.plugins.tooltip.bodyFont.size,
      title: o.plugins.tooltip.titleFont.size,
      footer: o.plugins.tooltip.footerFont.size,
    });
    const built = chartOptions(hooksOf({ zoomScale: () => scale }).hooks);
    const fonts = built as unknown as Fonts;
    expect(sizes(fonts)).toEqual(expected);
    expect([fonts.scales.y.ticks.font.size, fonts.scales.x.ticks.font.family, fonts.plugins.tooltip.titleFont.weight]).toEqual([
      expected.ticks,
      "'Roboto', sans-serif",
      600,
    ]);
    const changed = chartOptions(hooksOf().hooks);
    applyChartFonts(changed, scale);
    expect(sizes(changed as unknown as Fonts)).toEqual(expected);
  });
});
