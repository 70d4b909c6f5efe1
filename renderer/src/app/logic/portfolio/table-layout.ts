// The portfolio table's layout: column order, widths in percent (always summing to 100), sort,
// splitter and zoom, as read from and written to the settings; and the column-resize drag.
import { portfolioColumnNames, type PortfolioColumn, type SortDirection } from '../contract.generated';
import type { AppSettings } from '../models';

// Widths are held for every column in this order, whatever the display order.
export const COLUMN_IDS = portfolioColumnNames;
export type ColumnId = PortfolioColumn;

export const DEFAULT_COLUMN_ORDER: readonly ColumnId[] = [
  'category',
  'name',
  'timestamp',
  'previousPct',
  'price',
  'gainLossPct',
  'quantity',
  'investedValue',
  'plusMinusInvestment',
  'totalInvestPct',
];

export type ColumnWidths = Record<ColumnId, number>;

// The widths a table starts with. Where a change cell does not fit them, its cell fitting drops the
// span label before the figure (`fitChangeToColumn`).
export const DEFAULT_COLUMN_WIDTHS: Readonly<ColumnWidths> = {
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

export const kMinColumnPct = 2;
export const kMaxColumnPct = 100 - kMinColumnPct * 9;
export const kDefaultSplitPct = 55;
export const ZOOM_LEVELS = [100, 125, 150, 175] as const;

export type SortDir = SortDirection;

export function isColumnId(value: unknown): value is ColumnId {
  return typeof value === 'string' && (COLUMN_IDS as readonly string[]).includes(value);
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

// Known ids once each in the stored order, the missing ones appended in the default order, and
// "gainLossPct" directly after "price". Anything but a list leaves the default order.
export function normalizeColumnOrder(stored: unknown): ColumnId[] {
  if (!Array.isArray(stored)) return [...DEFAULT_COLUMN_ORDER];
  const out: ColumnId[] = [];
  for (const id of stored) if (isColumnId(id) && !out.includes(id)) out.push(id);
  for (const id of DEFAULT_COLUMN_ORDER) if (!out.includes(id)) out.push(id);
  const gl = out.indexOf('gainLossPct');
  if (out[out.indexOf('price') + 1] !== 'gainLossPct') {
    out.splice(gl, 1);
    out.splice(out.indexOf('price') + 1, 0, 'gainLossPct');
  }
  return out;
}

// Brings widths to a total of 100 with every column at least 2: a shortfall is spread over the free
// columns by their widths, an excess taken from those above 2 by their amount above 2; the rest of
// the difference, and the rounding to 3 decimals, go to the first free column. `fixed` is held.
export function balanceWidths(widths: Readonly<Record<string, number>>, fixed: ColumnId | null = null): ColumnWidths {
  const w = {} as ColumnWidths;
  for (const id of COLUMN_IDS) {
    const v = widths[id];
    w[id] = typeof v === 'number' && Number.isFinite(v) ? Math.max(kMinColumnPct, v) : 0;
  }
  const free = COLUMN_IDS.filter((id) => id !== fixed);
  const sum = () => COLUMN_IDS.reduce((s, id) => s + w[id], 0);
  let total = sum();
  if (total < 100) {
    const short = 100 - total;
    const freeSum = free.reduce((s, id) => s + w[id], 0);
    for (const id of free) w[id] += freeSum > 0 ? (short * w[id]) / freeSum : short / free.length;
  } else if (total > 100) {
    let excess = total - 100;
    while (excess > 0.0001) {
      const givers = free.filter((id) => w[id] > kMinColumnPct);
      const room = givers.reduce((s, id) => s + (w[id] - kMinColumnPct), 0);
      if (givers.length === 0 || room <= 0) break;
      for (const id of givers) {
        const take = Math.min(w[id] - kMinColumnPct, (excess * (w[id] - kMinColumnPct)) / room);
        w[id] -= take;
      }
      excess = sum() - 100;
    }
  }
  const first = free[0];
  total = sum();
  w[first] = Math.max(kMinColumnPct, w[first] + (100 - total));
  for (const id of COLUMN_IDS) w[id] = round3(w[id]);
  w[first] = round3(w[first] + round3(100 - sum()));
  return w;
}

// Stored widths over the defaults (each finite one raised to at least 2), then balanced.
export function normalizeColumnWidths(stored: unknown, defaults: Readonly<ColumnWidths> = DEFAULT_COLUMN_WIDTHS): ColumnWidths {
  const start: Record<string, number> = { ...defaults };
  if (stored && typeof stored === 'object') {
    for (const id of COLUMN_IDS) {
      const v = (stored as Record<string, unknown>)[id];
      if (typeof v === 'number' && Number.isFinite(v)) start[id] = Math.max(kMinColumnPct, v);
    }
  }
  return balanceWidths(start);
}

// The widths after dragging `column` to `requested` percent: clamped to 2..82, the other columns
// sharing the rest by their base widths.
export function resizeColumnWidths(base: Readonly<ColumnWidths>, column: ColumnId, requested: number): ColumnWidths {
  const norm = normalizeColumnWidths(base);
  const width = Math.min(kMaxColumnPct, Math.max(kMinColumnPct, Number.isFinite(requested) ? requested : norm[column]));
  const others = COLUMN_IDS.filter((id) => id !== column);
  const othersSum = others.reduce((s, id) => s + norm[id], 0);
  const rest = 100 - width;
  const next: Record<string, number> = { [column]: width };
  for (const id of others) next[id] = othersSum > 0 ? (rest * norm[id]) / othersSum : rest / others.length;
  return balanceWidths(next, column);
}

export function columnPx(tableWidthPx: number, widths: Readonly<Partial<ColumnWidths>>, column: ColumnId): number {
  const pct = widths[column];
  return typeof pct === 'number' ? (tableWidthPx * pct) / 100 : 2;
}

export function readSplitPct(stored: unknown): number {
  if (typeof stored !== 'number' || !Number.isFinite(stored) || stored === 0) return kDefaultSplitPct;
  return clampSplit(stored);
}

export function clampSplit(value: number): number {
  return Math.min(85, Math.max(15, value));
}

export function readZoomPct(stored: unknown): number {
  return stored === 125 || stored === 150 || stored === 175 ? stored : 100;
}

export function readSort(column: unknown, direction: unknown): { sortCol: ColumnId | null; sortDir: SortDir } {
  if (!isColumnId(column)) return { sortCol: null, sortDir: 'asc' };
  return { sortCol: column, sortDir: direction === 'desc' ? 'desc' : 'asc' };
}

export interface TableLayout {
  order: readonly ColumnId[];
  widths: ColumnWidths;
  sortCol: ColumnId | null;
  sortDir: SortDir;
  splitPct: number;
  zoomPct: number;
}

export function readTableLayout(s: AppSettings): TableLayout {
  return {
    order: normalizeColumnOrder(s.portfolioColumnOrder),
    widths: normalizeColumnWidths(s.portfolioColumnWidthsPct),
    ...readSort(s.portfolioSortColumn, s.portfolioSortDirection),
    splitPct: readSplitPct(s.portfolioPanelSplitPct),
    zoomPct: readZoomPct(s.portfolioZoomPct),
  };
}

// The settings patch that stores the layout: five keys, sort keys absent when unsorted.
export function tableLayoutPatch(layout: Omit<TableLayout, 'zoomPct'>): Partial<AppSettings> {
  return {
    portfolioColumnOrder: [...layout.order],
    portfolioColumnWidthsPct: { ...normalizeColumnWidths(layout.widths) },
    portfolioSortColumn: layout.sortCol ?? undefined,
    portfolioSortDirection: layout.sortCol ? layout.sortDir : undefined,
    portfolioPanelSplitPct: clampSplit(layout.splitPct),
  };
}

// A drag of a column's resize handle, driven by pointer x positions.
export class ColumnResizeDrag<K extends string> {
  private drag: { column: K; startX: number; baseWidth: number; tableWidth: number; base: Record<K, number> } | null = null;
  private moved = false;

  constructor(
    private readonly resize: (base: Record<K, number>, column: K, requested: number) => Record<K, number>,
    private readonly show: (widths: Record<K, number>) => void,
    private readonly ended: (moved: boolean) => void,
  ) {}

  get active(): boolean {
    return this.drag !== null;
  }

  // Answers whether a drag started (not when the table has no width).
  start(x: number, column: K, tableWidth: number, base: Record<K, number>): boolean {
    if (!(tableWidth > 0)) return false;
    this.drag = { column, startX: x, baseWidth: base[column], tableWidth, base: { ...base } };
    this.moved = false;
    return true;
  }

  move(x: number): void {
    const d = this.drag;
    if (!d) return;
    if (x !== d.startX) this.moved = true;
    this.show(this.resize(d.base, d.column, d.baseWidth + ((x - d.startX) * 100) / d.tableWidth));
  }

  end(): void {
    if (!this.drag) return;
    this.drag = null;
    this.ended(this.moved);
  }
}
