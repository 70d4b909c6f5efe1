process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import {
  chartFonts,
  clampZoomScale,
  contextMenuPosition,
  crosshairTimeBox,
  crosshairValueBox,
  markerSymbolSize,
  quotePointDblClick,
  quoteTooltipLines,
  tooltipTitle,
  valueAxisLabel,
  yearBoundaries,
  zoomWindowText,
} from './controls';

describe('contextMenuPosition', () => {
  const element = { width: 800, height: 400 };

  it.each([
    ['two items, not zoomed: no menu', { x: 10, y: 10 }, 2, false, null],
    ['no item, not zoomed: no menu', { x: 10, y: 10 }, 0, false, null],
    ['one item: at the pointer', { x: 100, y: 50 }, 1, false, { x: 100, y: 50, height: 150 }],
    ['one item zoomed: taller', { x: 100, y: 50 }, 1, true, { x: 100, y: 50, height: 186 }],
    ['two items zoomed: only "Reset zoom"', { x: 100, y: 50 }, 2, true, { x: 100, y: 50, height: 52 }],
    ['near the right and bottom edges: shifted to 4 px inside', { x: 790, y: 390 }, 1, false, { x: 628, y: 246, height: 150 }],
  ])('%s', (_name, pointer, count, zoomed, expected) => {
    expect(contextMenuPosition(pointer, element, count, zoomed)).toEqual(expected);
  });

  it('never goes beyond the top left corner of a small element', () => {
    expect(contextMenuPosition({ x: 50, y: 30 }, { width: 100, height: 80 }, 1, true)).toEqual({ x: 0, y: 0, height: 186 });
  });
});

describe('zoomWindowText', () => {
  it.each([
    ['en-US', 'Jan 5, 2024 – Mar 10, 2024'],
    ['de-DE', '5. Jan. 2024 – 10. März 2024'],
  ])('%s', (locale, expected) => {
    expect(zoomWindowText(new Date(2024, 0, 5).getTime(), new Date(2024, 2, 10, 23).getTime(), locale)).toBe(expected);
  });
});

describe('zoom scale and fonts', () => {
  it.each([
    [1.3, 1.3],
    [0.5, 1],
    [3, 1.75],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    ['2', 1],
  ])('%j → %d', (input, expected) => {
    expect(clampZoomScale(input)).toBe(expected);
  });

  it('rounds the sizes to whole pixels', () => {
    expect(chartFonts(1.5)).toEqual({ legend: 18, ticks: 17, tooltipBody: 18, tooltipTitle: 18, tooltipFooter: 17 });
    expect(chartFonts(9)).toEqual({ legend: 21, ticks: 19, tooltipBody: 21, tooltipTitle: 21, tooltipFooter: 19 });
  });
});

describe('value and tooltip texts', () => {
  it.each([
    [12.5, true, 'en-US', '12.50%'],
    [-3.14159, true, 'de-DE', '-3,14%'],
    [1234.56789, false, 'en-US', '1,234.5679'],
    [7, false, 'de-DE', '7,00'],
    [Number.NaN, false, 'en-US', ''],
  ])('axis %d (percent %s, %s) → %j', (value, percent, locale, expected) => {
    expect(valueAxisLabel(value, percent, locale)).toBe(expected);
  });

  it('writes a price with its volume, and a point without a price as a percent', () => {
    expect(quoteTooltipLines('Acme', { y: 10, price: 10.5, volume: 12345.6 })).toEqual(['Acme: 10.50', 'Volume: 12,346']);
    expect(quoteTooltipLines('Acme', { y: 10, price: 10.5, volume: null })).toEqual(['Acme: 10.50']);
    expect(quoteTooltipLines('Acme', { y: -4.5 }, 'de-DE')).toEqual(['Acme: -4,50%']);
  });

  it('titles a point with the local date and 24-hour time', () => {
    expect(tooltipTitle(Date.parse('2024-07-01T13:05:00.000Z'), 'en-US')).toBe('Jul 1, 2024, 15:05');
  });
});

describe('yearBoundaries', () => {
  it('lists the local 1 January within the window', () => {
    const min = new Date(2021, 5, 1).getTime();
    expect(yearBoundaries(min, new Date(2023, 0, 1).getTime())).toEqual([new Date(2022, 0, 1).getTime(), new Date(2023, 0, 1).getTime()]);
    expect(yearBoundaries(min, new Date(2021, 11, 31).getTime())).toEqual([]);
    expect(yearBoundaries(min, min - 1)).toEqual([]);
    // Local midnight in Zurich is 23:00 UTC the day before.
    expect(new Date(yearBoundaries(min, new Date(2022, 6, 1).getTime())[0]).toISOString()).toBe('2021-12-31T23:00:00.000Z');
  });
});

describe('quotePointDblClick', () => {
  const selection = [{ id: '7' }, { id: '1' }];

  it.each([
    ['by item id', { itemId: '1', index: 0 }, { item: { id: '1' }, kind: 'transaction', at: '2024-01-02T03:04:05.006Z' }],
    ['by position without an item id', { itemId: null, index: 0 }, { item: { id: '7' }, kind: 'quote', at: '2024-01-02T03:04:05.006Z' }],
    ['an unknown id falls back to the position', { itemId: '99', index: 0 }, { item: { id: '7' }, kind: 'quote', at: '2024-01-02T03:04:05.006Z' }],
    ['no item at all', { itemId: '99', index: 5 }, null],
  ])('%s', (_name, dataset, expected) => {
    expect(quotePointDblClick(dataset, Date.parse('2024-01-02T03:04:05.006Z'), selection)).toEqual(expected);
  });
});

describe('overlay geometry', () => {
  const plot = { left: 60, right: 560, top: 10, bottom: 300 };

  it.each([
    [1, { size: 14, radius: 6, fontPx: 10 }],
    [1.75, { size: 25, radius: 11, fontPx: 18 }],
    [0.2, { size: 14, radius: 6, fontPx: 10 }],
  ])('marker symbol at zoom %d', (scale, expected) => {
    expect(markerSymbolSize(scale)).toEqual(expected);
  });

  it.each([
    ['centred under the point', 300, 400, { x: 250, y: 304, width: 100, height: 18 }],
    ['kept inside the left edge', 70, 400, { x: 60, y: 304, width: 100, height: 18 }],
    ['kept inside the right edge', 550, 400, { x: 460, y: 304, width: 100, height: 18 }],
    ['at least 20 px above the canvas bottom', 300, 310, { x: 250, y: 290, width: 100, height: 18 }],
  ])('time box %s', (_name, x, canvasHeight, expected) => {
    expect(crosshairTimeBox(x, 88, plot, canvasHeight)).toEqual(expected);
  });

  it.each([
    ['centred on the point', 100, 40, { x: 2, y: 91, width: 52, height: 18 }],
    ['kept within the top', 12, 20, { x: 22, y: 10, width: 32, height: 18 }],
    ['kept within the bottom', 299, 20, { x: 22, y: 282, width: 32, height: 18 }],
  ])('value box %s', (_name, y, textWidth, expected) => {
    expect(crosshairValueBox(y, textWidth, plot)).toEqual(expected);
  });
});
