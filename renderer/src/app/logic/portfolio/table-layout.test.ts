import { describe, expect, it, vi } from 'vitest';

import {
  COLUMN_IDS,
  ColumnResizeDrag,
  DEFAULT_COLUMN_WIDTHS,
  normalizeColumnOrder,
  normalizeColumnWidths,
  readTableLayout,
  resizeColumnWidths,
  tableLayoutPatch,
  type ColumnWidths,
} from './table-layout';

const sum = (w: ColumnWidths) => Math.round(COLUMN_IDS.reduce((s, id) => s + w[id], 0) * 1000) / 1000;

describe('column order', () => {
  it('normalises stored orders', () => {
    const cases: [unknown, string[]][] = [
      [
        undefined,
        ['category', 'name', 'timestamp', 'previousPct', 'price', 'gainLossPct', 'quantity', 'investedValue', 'plusMinusInvestment', 'totalInvestPct'],
      ],
      ['name', ['category', 'name', 'timestamp', 'previousPct', 'price', 'gainLossPct', 'quantity', 'investedValue', 'plusMinusInvestment', 'totalInvestPct']],
      [
        ['price', 'name', 'bogus', 'name'],
        ['price', 'gainLossPct', 'name', 'category', 'timestamp', 'previousPct', 'quantity', 'investedValue', 'plusMinusInvestment', 'totalInvestPct'],
      ],
      [
        ['gainLossPct', 'name', 'price'],
        ['name', 'price', 'gainLossPct', 'category', 'timestamp', 'previousPct', 'quantity', 'investedValue', 'plusMinusInvestment', 'totalInvestPct'],
      ],
      [
        ['totalInvestPct', 'price'],
        ['totalInvestPct', 'price', 'gainLossPct', 'category', 'name', 'timestamp', 'previousPct', 'quantity', 'investedValue', 'plusMinusInvestment'],
      ],
    ];
    for (const [stored, want] of cases) expect(normalizeColumnOrder(stored), JSON.stringify(stored)).toEqual(want);
  });
});

describe('column widths', () => {
  // The defaults, which the balancing vectors below were worked out on.
  const reference: ColumnWidths = {
    name: 18,
    category: 8,
    previousPct: 9,
    timestamp: 11,
    price: 8,
    quantity: 7,
    gainLossPct: 11,
    investedValue: 10,
    plusMinusInvestment: 8,
    totalInvestPct: 10,
  };

  it('reads stored widths', () => {
    const tens = Object.fromEntries(COLUMN_IDS.map((id) => [id, 10]));
    const cases: [unknown, Record<string, number>][] = [
      [undefined, reference],
      [Object.fromEntries(COLUMN_IDS.map((id) => [id, 20])), tens],
      [
        { name: 50 },
        {
          name: 36.285,
          category: 6.286,
          timestamp: 8.429,
          previousPct: 7,
          price: 6.286,
          gainLossPct: 8.429,
          quantity: 5.571,
          investedValue: 7.714,
          plusMinusInvestment: 6.286,
          totalInvestPct: 7.714,
        },
      ],
      [{ name: 'wide', category: Number.NaN, price: null }, reference],
    ];
    for (const [stored, want] of cases) {
      const got = normalizeColumnWidths(stored);
      expect(got, JSON.stringify(stored)).toEqual(want);
      expect(sum(got)).toBe(100);
    }
  });

  it('starts from the defaults, which sum to 100', () => {
    expect(normalizeColumnWidths(undefined)).toEqual(DEFAULT_COLUMN_WIDTHS);
    expect(sum({ ...DEFAULT_COLUMN_WIDTHS })).toBe(100);
  });

  it('keeps the fixed column order in the stored map', () => {
    expect(Object.keys(normalizeColumnWidths({ totalInvestPct: 10, name: 18 }))).toEqual([...COLUMN_IDS]);
  });

  it('resizes one column and shares the rest', () => {
    const cases: [string, number, Record<string, number>][] = [
      [
        'name',
        90,
        {
          name: 82,
          category: 2,
          timestamp: 2,
          previousPct: 2,
          price: 2,
          gainLossPct: 2,
          quantity: 2,
          investedValue: 2,
          plusMinusInvestment: 2,
          totalInvestPct: 2,
        },
      ],
      [
        'price',
        20,
        {
          name: 15.651,
          category: 6.957,
          timestamp: 9.565,
          previousPct: 7.826,
          price: 20,
          gainLossPct: 9.565,
          quantity: 6.087,
          investedValue: 8.696,
          plusMinusInvestment: 6.957,
          totalInvestPct: 8.696,
        },
      ],
    ];
    for (const [col, requested, want] of cases.slice(0, 2)) {
      const got = resizeColumnWidths({ ...reference }, col as 'name', requested);
      expect(got, `${col} ${requested}`).toEqual(want);
      expect(sum(got)).toBe(100);
    }
    const narrow = resizeColumnWidths({ ...DEFAULT_COLUMN_WIDTHS }, 'quantity', -5);
    expect(narrow.quantity).toBe(2);
    expect(sum(narrow)).toBe(100);
  });
});

describe('stored layout', () => {
  it('reads split, zoom and sort with their fallbacks', () => {
    const cases: [Record<string, unknown>, [number, number, string | null, string]][] = [
      [{}, [55, 100, null, 'asc']],
      [{ portfolioPanelSplitPct: 0, portfolioZoomPct: 110 }, [55, 100, null, 'asc']],
      [{ portfolioPanelSplitPct: 5, portfolioZoomPct: 125 }, [15, 125, null, 'asc']],
      [{ portfolioPanelSplitPct: 95, portfolioZoomPct: 175 }, [85, 175, null, 'asc']],
      [{ portfolioPanelSplitPct: '40', portfolioZoomPct: '150' }, [55, 100, null, 'asc']],
      [{ portfolioPanelSplitPct: 40.5, portfolioSortColumn: 'price', portfolioSortDirection: 'desc' }, [40.5, 100, 'price', 'desc']],
      [{ portfolioSortColumn: 'price', portfolioSortDirection: 'DESC' }, [55, 100, 'price', 'asc']],
      [{ portfolioSortColumn: 'symbol', portfolioSortDirection: 'desc' }, [55, 100, null, 'asc']],
    ];
    for (const [stored, want] of cases) {
      const l = readTableLayout(stored);
      expect([l.splitPct, l.zoomPct, l.sortCol, l.sortDir], JSON.stringify(stored)).toEqual(want);
    }
  });

  it('stores five keys, the sort absent when unsorted', () => {
    const layout = readTableLayout({});
    const patch = tableLayoutPatch({ ...layout, splitPct: 90 });
    expect(Object.keys(patch)).toEqual([
      'portfolioColumnOrder',
      'portfolioColumnWidthsPct',
      'portfolioSortColumn',
      'portfolioSortDirection',
      'portfolioPanelSplitPct',
    ]);
    expect(JSON.parse(JSON.stringify(patch))).toEqual({
      portfolioColumnOrder: layout.order,
      portfolioColumnWidthsPct: layout.widths,
      portfolioPanelSplitPct: 85,
    });
    expect(tableLayoutPatch({ ...layout, sortCol: 'name', sortDir: 'desc' })).toMatchObject({ portfolioSortColumn: 'name', portfolioSortDirection: 'desc' });
  });
});

describe('ColumnResizeDrag', () => {
  it('turns pointer movement into widths and reports whether it moved', () => {
    const shown: number[] = [];
    const ended = vi.fn();
    const drag = new ColumnResizeDrag<'a' | 'b'>(
      (base, col, req) => ({ ...base, [col]: req }),
      (w) => shown.push(w.a),
      ended,
    );
    expect(drag.start(100, 'a', 0, { a: 50, b: 50 })).toBe(false);
    expect(drag.start(100, 'a', 400, { a: 50, b: 50 })).toBe(true);
    drag.move(140);
    drag.move(60);
    drag.end();
    expect(shown).toEqual([60, 40]);
    expect(ended).toHaveBeenCalledWith(true);
    drag.start(100, 'b', 400, { a: 50, b: 50 });
    drag.end();
    expect(ended).toHaveBeenLastCalledWith(false);
    drag.end();
    expect(ended).toHaveBeenCalledTimes(2);
  });
});
