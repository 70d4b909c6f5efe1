// The drawn texts of one portfolio table row: every cell's text, style class and tooltip, numbers
// fitted to their column (whole, smaller, or "…" with the whole number as tooltip; never cut).
import {
  type CellFitter,
  type FittedNumber,
  kDash,
  kEllipsis,
  kMinNumberScale,
  categoryChip,
  fmt,
  fmtQuantity,
  fmtSignedPct,
  fmtUpdated,
  gainClass,
  nameTooltip,
  previousPctClass,
} from './portfolio-format';
import { type PortfolioRow, isTotal } from './portfolio-rows';
import { type ColumnId, type ColumnWidths, columnPx } from './table-layout';

export interface Cell {
  text: string;
  cls: string | null;
  tooltip: string;
  scale?: number; // of the table's font, for a number drawn smaller to fit whole
}

export interface ViewRow {
  id: string;
  row: PortfolioRow;
  chip: { label: string; icon: string; color: string };
  cells: Record<ColumnId, Cell>;
}

// Everything a row's drawn texts depend on besides the row itself.
export interface RowDrawContext {
  widths: ColumnWidths;
  tableWidth: number;
  font: string;
  locale: string | undefined;
  previousSpans: ReadonlyMap<string, string | null | undefined>;
  gainSpans: ReadonlyMap<string, string | null | undefined>;
  shares: ReadonlyMap<string, number | null>;
}

// A share of the total as "12.34%"; a missing share stays as `fmt` writes it.
export function fmtSharePct(value: number | null, locale: string | undefined): string {
  const text = fmt(value, 2, locale);
  return value === null || !Number.isFinite(value) ? text : `${text}%`;
}

// What "+/- Investment" measures, with the figures it used: the value of the units held plus the
// dividends received while holding them, against their cost basis. (The item dialog's "Invest.
// Result" measures another thing: the latest price against the cost per unit less dividends.)
export function plusMinusInvestmentTooltip(row: PortfolioRow, locale: string | undefined): string {
  const pct = row.plusMinusInvestment;
  if (pct === null || row.investedValue === null || row.costBasis === null) return '';
  return [
    `+/- Investment: ${fmt(pct, 2, locale)}%`,
    `Value: ${fmt(row.investedValue, 2, locale)} + Dividends while held: ${fmt(row.dividendsWhileHeld, 2, locale)}`,
    `Cost Basis: ${fmt(row.costBasis, 2, locale)}`,
    'Formula: (Value + Dividends - Cost Basis) / Cost Basis × 100',
  ].join('\n');
}

// A cell with its own tooltip, unless fitting it already put the whole number there.
const withTooltip = (cell: Cell, tooltip: string): Cell => (cell.tooltip === '' ? { ...cell, tooltip } : cell);

// The "Updated" cell: drawn smaller, down to kMinNumberScale of the font, to show the whole time in a
// narrow column; a time that does not fit even then ends in "…" and is written whole in the tooltip,
// unless the tooltip tells a failed update.
function updatedCell(text: string, noServer: boolean, updatedError: string, fit: (text: string) => FittedNumber): Cell {
  const fitted = fit(text);
  const cut = fitted.text === kEllipsis;
  return {
    text,
    cls: noServer ? 'no-server-updated' : null,
    tooltip: updatedError ? `Update quote error: ${updatedError}` : cut ? text : '',
    scale: cut ? kMinNumberScale : fitted.scale,
  };
}

export function drawRow(row: PortfolioRow, context: RowDrawContext, now: Date, fitter: CellFitter): ViewRow {
  const { widths, tableWidth, font, locale, previousSpans, gainSpans, shares } = context;
  const numberCell = (fitted: FittedNumber, whole: string, cls: string | null): Cell => ({
    text: fitted.text,
    cls,
    tooltip: fitted.text === kEllipsis ? whole : '',
    scale: fitted.scale,
  });
  const fit = (text: string, col: ColumnId, cls: string | null = null) => numberCell(fitter.fit(text, col, columnPx(tableWidth, widths, col), font), text, cls);
  const fitChange = (value: number | null, label: string | null | undefined, col: ColumnId, cls: string | null) =>
    numberCell(
      fitter.fitChange(value, label, col, columnPx(tableWidth, widths, col), font, locale),
      typeof value === 'number' && Number.isFinite(value) ? fmtSignedPct(value, locale) : kDash,
      cls,
    );
  const id = row.item.id;
  const updatedError = row.updatedError ?? '';
  const cells: Record<ColumnId, Cell> = {
    name: { text: row.item.name, cls: isTotal(row.item) ? 'total-item-name' : null, tooltip: nameTooltip(row.item) },
    category: { text: '', cls: null, tooltip: '' },
    timestamp: updatedCell(fmtUpdated(row.timestamp, now, locale), !row.item.isSystem && !row.item.serverId, updatedError, (text) =>
      fitter.fit(text, updatedError ? 'timestamp-failed' : 'timestamp', columnPx(tableWidth, widths, 'timestamp'), font),
    ),
    previousPct: fitChange(row.previousPct, previousSpans.get(id), 'previousPct', previousPctClass(row.previousPct)),
    price:
      row.error !== undefined
        ? { text: ' Error ', cls: 'price-error', tooltip: row.error }
        : fit(fmt(row.price, 2, locale), 'price', previousPctClass(row.previousPct)),
    gainLossPct: fitChange(row.gainLossPct, gainSpans.get(id), 'gainLossPct', gainClass(row.gainLossPct)),
    quantity: fit(fmtQuantity(row.item, row.quantity, locale), 'quantity'),
    investedValue: fit(fmt(row.investedValue, 0, locale), 'investedValue'),
    plusMinusInvestment: withTooltip(
      fit(fmtSignedPct(row.plusMinusInvestment, locale), 'plusMinusInvestment', gainClass(row.plusMinusInvestment)),
      plusMinusInvestmentTooltip(row, locale),
    ),
    totalInvestPct: fit(fmtSharePct(shares.get(id) ?? null, locale), 'totalInvestPct'),
  };
  return { id, row, chip: categoryChip(row.item), cells };
}

// The drawn rows of the table in their shown order, each drawn when first asked for: the table draws
// only the rows in view, so a change of the rows or of what they are drawn with costs the rows on
// screen, not every row of the portfolio. A row drawn once for the same row record, context and day is
// taken from `cache` (shared by successive lists).
export type RowViewCache = WeakMap<PortfolioRow, { context: RowDrawContext; day: string; view: ViewRow }>;

export class RowViews {
  private readonly views: (ViewRow | undefined)[];
  private readonly day: string;

  constructor(
    readonly rows: readonly PortfolioRow[],
    private readonly context: RowDrawContext,
    private readonly now: Date,
    private readonly fitter: CellFitter,
    private readonly cache: RowViewCache,
  ) {
    this.views = new Array<ViewRow | undefined>(rows.length);
    this.day = now.toDateString();
  }

  get length(): number {
    return this.rows.length;
  }

  at(index: number): ViewRow {
    let view = this.views[index];
    if (view !== undefined) return view;
    const row = this.rows[index];
    const hit = this.cache.get(row);
    if (hit && hit.context === this.context && hit.day === this.day) {
      view = hit.view;
    } else {
      view = drawRow(row, this.context, this.now, this.fitter);
      this.cache.set(row, { context: this.context, day: this.day, view });
    }
    this.views[index] = view;
    return view;
  }
}
