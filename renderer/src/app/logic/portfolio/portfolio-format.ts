// How the portfolio table writes its cells, chips and status texts.
import { keptFormat } from '../common/intl-formats';
import type { InvestmentItem } from '../models';
import { kCashItemId, kTotalItemId } from '../quotes/quote-entries';

export const kDash = '\u2014';
export const kEllipsis = '\u2026';

// Formatters are costly to build and a table writes thousands of cells: one per locale and form.
const cached = keptFormat;

export function numberFormat(locale: string | undefined, minDigits: number, maxDigits: number): Intl.NumberFormat {
  return cached(
    `n|${locale ?? ''}|${minDigits}|${maxDigits}`,
    () => new Intl.NumberFormat(locale, { minimumFractionDigits: minDigits, maximumFractionDigits: maxDigits }),
  );
}

// A number with exactly `digits` fraction digits in the locale; "—" when absent or not finite.
export function fmt(value: number | null | undefined, digits: number, locale: string | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return kDash;
  return numberFormat(locale, digits, digits).format(value);
}

// A signed percentage: "+" before positive values, then "%"; "—" when absent.
export function fmtSignedPct(value: number | null | undefined, locale: string | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return kDash;
  return `${value > 0 ? '+' : ''}${fmt(value, 2, locale)}%`;
}

// Held units as they are: a savings plan buys fractions, so up to six fraction digits (as the item
// dialog writes units), trailing zeros dropped; "—" for nothing held.
export function fmtQuantity(item: InvestmentItem, quantity: number | null, locale: string | undefined): string {
  if (item.id === kTotalItemId) return '';
  if (quantity === null || !Number.isFinite(quantity) || quantity < 0.0001) return kDash;
  return numberFormat(locale, 0, 6).format(quantity);
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const calendarDay = (d: Date) => Math.floor(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);

// The "Updated" cell: the time alone today, the weekday within the six days before, else (older, or a
// later day: a weekday there would read as one of the past week) the date.
export function fmtUpdated(time: Date | null | undefined, now: Date, locale: string | undefined): string {
  if (!(time instanceof Date) || Number.isNaN(time.getTime())) return kDash;
  const hhmm = `${pad2(time.getHours())}:${pad2(time.getMinutes())}`;
  const d = calendarDay(now) - calendarDay(time);
  if (d === 0) return hhmm;
  if (d > 0 && d <= 6) {
    const weekday = cached(`w|${locale ?? ''}`, () => new Intl.DateTimeFormat(locale, { weekday: 'short' }));
    return `${weekday.format(time)} ${hhmm}`;
  }
  const dateFormat = cached(`d|${locale ?? ''}`, () => new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }));
  const date = dateFormat.format(time);
  return `${date} ${hhmm}`;
}

// A number's text fitted to `available` pixels, never cut (a cut figure reads as another number):
// the text itself; else the text drawn smaller, down to kMinNumberScale of the font; else "…" alone,
// which no one takes for a figure (the full text then goes to the cell's tooltip).
export interface FittedNumber {
  text: string;
  scale: number; // of the table's font size
}
export const kMinNumberScale = 0.7;

// `bound`, when given, answers at most a text's width or nothing (cheaper than measuring); a text
// whose bound fits is taken without measuring it.
export type WidthBound = (text: string) => number | null;

export function fitNumberText(text: string, available: number, measure: (text: string) => number, bound?: WidthBound): FittedNumber {
  const most = bound?.(text) ?? null;
  if (most !== null && most <= available) return { text, scale: 1 };
  const width = measure(text);
  if (width <= available) return { text, scale: 1 };
  const scale = Math.floor((available / width) * 100) / 100;
  if (scale >= kMinNumberScale) return { text, scale };
  return { text: kEllipsis, scale: 1 };
}

// Pixels a numeric cell keeps free beside its text.
// "timestamp" is the Updated cell's time alone (its padding); with the icon of a failed update it
// takes the default.
export const CELL_RESERVE_PX: Readonly<Record<string, number>> = {
  quantity: 12,
  previousPct: 42,
  price: 8,
  investedValue: 16,
  plusMinusInvestment: 20,
  timestamp: 14,
};
export const kDefaultCellReservePx = 28;

export function fitToColumn(text: string, column: string, columnPx: number, measure: (text: string) => number, bound?: WidthBound): FittedNumber {
  return fitNumberText(text, columnPx - (CELL_RESERVE_PX[column] ?? kDefaultCellReservePx), measure, bound);
}

// A change cell fitted to its column: the percentage with its span label when both fit; else the
// percentage alone, since the figure matters and the label only qualifies it; else the percentage
// fitted as any number.
const kReferencePct = '-88.88%';
// As wide as the widest span label ("23.5 hours", "364 days", "12.3 years").
const kReferenceSuffixes = [' (88.8 hours)', ' (88.8 years)'];

export function fitChangeToColumn(
  pct: string,
  label: string | null | undefined,
  column: string,
  columnPx: number,
  measure: (text: string) => number,
  bound?: WidthBound,
): FittedNumber {
  const available = columnPx - (CELL_RESERVE_PX[column] ?? kDefaultCellReservePx);
  if (label) {
    // Whether the label fits is judged with the figure at least as wide as "-88.88%" and the label at
    // least as wide as the widest one, so that the rows of one column show their labels all or none,
    // whatever their own figures and spans. Bounds first: when they fit, the widths do.
    const suffix = ` (${label})`;
    const fits = (width: (text: string) => number) =>
      Math.max(width(pct), measure(kReferencePct)) + Math.max(width(suffix), ...kReferenceSuffixes.map(measure)) <= available;
    if ((bound && fits((t) => bound(t) ?? measure(t))) || fits(measure)) return { text: pct + suffix, scale: 1 };
  }
  return fitNumberText(pct, available, measure, bound);
}

export interface MeasureContext {
  font: string;
  measureText(text: string): { width: number };
}

// Measures texts on one drawing context, setting its font only when it changes, and remembers each
// text's width in the current font (at most `capacity` texts): a column resized, or the table's width
// found at start, fits the same texts again without measuring them. Without a context a character is
// 8 pixels wide.
export class TextMeasurer {
  private font = '';
  private readonly widths = new Map<string, number>();
  // Each character's own width in the current font.
  private readonly charWidths = new Map<string, number>();
  constructor(
    private readonly context: MeasureContext | null,
    private readonly capacity = 20_000,
  ) {}

  measure(text: string, font: string): number {
    if (!this.context) return text.length * 8;
    if (font !== this.font) {
      this.context.font = font;
      this.font = font;
      this.widths.clear();
      this.charWidths.clear();
    }
    let width = this.widths.get(text);
    if (width === undefined) {
      if (this.widths.size >= this.capacity) this.widths.clear();
      width = this.context.measureText(text).width;
      this.widths.set(text, width);
    }
    return width;
  }

  // At most the text's width in `font`, from its characters' own widths with room for the kerning
  // and rounding between them, for texts of Latin characters, spaces and punctuation; nothing for
  // others (scripts shaped across characters) and without a context. A table's figures are mostly
  // judged by this bound alone: a character's width is measured once, a number's would be measured
  // for every number.
  bound(text: string, font: string): number | null {
    if (!this.context || text.length > 64) return null;
    let sum = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (!(c < 0x0300 || (c >= 0x2000 && c <= 0x206f) || c === 0x2212)) return null;
      const ch = text[i];
      let w = font === this.font ? this.charWidths.get(ch) : undefined;
      if (w === undefined) {
        w = this.measure(ch, font);
        this.charWidths.set(ch, w);
      }
      sum += w;
    }
    return sum * 1.1 + 1;
  }
}

// Remembers fitted cell texts by font, column and width, so that redrawing unchanged cells measures
// nothing.
export class CellFitter {
  private readonly cache = new Map<string, FittedNumber>();
  constructor(
    private readonly measurer: TextMeasurer,
    private readonly capacity = 50_000,
  ) {}

  fit(text: string, column: string, columnPx: number, font: string): FittedNumber {
    const key = `${font}\u0000${column}\u0000${columnPx}\u0000${text}`;
    let fitted = this.cache.get(key);
    if (fitted === undefined) {
      if (this.cache.size >= this.capacity) this.cache.clear();
      fitted = fitToColumn(
        text,
        column,
        columnPx,
        (t) => this.measurer.measure(t, font),
        (t) => this.measurer.bound(t, font),
      );
      this.cache.set(key, fitted);
    }
    return fitted;
  }

  // A change cell (see fitChangeToColumn); "—" for an absent value.
  fitChange(
    value: number | null | undefined,
    label: string | null | undefined,
    column: string,
    columnPx: number,
    font: string,
    locale: string | undefined,
  ): FittedNumber {
    if (typeof value !== 'number' || !Number.isFinite(value)) return { text: kDash, scale: 1 };
    const pct = fmtSignedPct(value, locale);
    const key = `${font}\u0000${column}\u0000${columnPx}\u0000${pct}\u0000${label ?? ''}\u0001`;
    let fitted = this.cache.get(key);
    if (fitted === undefined) {
      if (this.cache.size >= this.capacity) this.cache.clear();
      fitted = fitChangeToColumn(
        pct,
        label,
        column,
        columnPx,
        (t) => this.measurer.measure(t, font),
        (t) => this.measurer.bound(t, font),
      );
      this.cache.set(key, fitted);
    }
    return fitted;
  }
}

export function previousPctClass(value: number | null | undefined): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return value > 0 ? 'gain-positive' : value < 0 ? 'gain-negative' : 'gain-zero';
}

export function gainClass(value: number | null | undefined): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return null;
  return value > 0 ? 'gain-positive' : 'gain-negative';
}

export interface ChipMeta {
  label: string;
  icon: string;
  color: string;
}

export const CATEGORY_META: Readonly<Record<string, ChipMeta>> = {
  stock: { label: 'Stock', icon: 'show_chart', color: '#1976d2' },
  etf: { label: 'ETF', icon: 'account_balance', color: '#00796b' },
  fund: { label: 'Fund', icon: 'pie_chart', color: '#7b1fa2' },
  bond: { label: 'Bond', icon: 'savings', color: '#e65100' },
  currency: { label: 'FX', icon: 'currency_exchange', color: '#388e3c' },
  option: { label: 'Option', icon: 'candlestick_chart', color: '#d84315' },
  index: { label: 'Index', icon: 'multiline_chart', color: '#3949ab' },
  portfolio: { label: 'Portfolio', icon: 'folder', color: '#455a64' },
};

// The category chip of an item: cash and total have their own; other items take their category's
// label and icon and their own colour when they have one.
export function categoryChip(item: InvestmentItem): ChipMeta {
  if (item.id === kCashItemId) {
    const meta = CATEGORY_META[item.category];
    return { label: 'Cash', icon: 'account_balance_wallet', color: item.color || meta?.color || '#78909c' };
  }
  if (item.id === kTotalItemId) return { label: 'Total', icon: 'summarize', color: '#000000' };
  const meta = Object.prototype.hasOwnProperty.call(CATEGORY_META, item.category)
    ? CATEGORY_META[item.category]
    : { label: item.category, icon: 'help_outline', color: '#78909c' };
  return { ...meta, color: item.color || meta.color };
}

export function nameTooltip(item: InvestmentItem): string {
  return item.note ? `${item.name}\n${item.note}` : item.name;
}

// ---- status texts

export function progressLabel(completed: number, total: number): string {
  return `Downloading ${completed} / ${total}\u2026`;
}

export function lastFetchLabel(lastFetch: Date, issues: number, locale: string | undefined): string {
  const base = `Last updated: ${lastFetch.toLocaleTimeString(locale)}`;
  return issues > 0 ? `${base} (! ${issues} issues)` : base;
}

// The dialog that lists why the items of the last refresh failed: one line per failed row,
// "<name> (<symbol>): <reason>", in table order; `only` narrows it to one row.
export function refreshIssuesNotice(
  rows: readonly { item: InvestmentItem; error?: string }[],
  only: string | null = null,
): { title: string; message: string; details: string } | null {
  const failed = rows.filter((r) => r.error !== undefined && (only === null || r.item.id === only));
  if (failed.length === 0) return null;
  const line = (r: (typeof failed)[number]) => `${r.item.name}${r.item.symbol ? ` (${r.item.symbol})` : ''}: ${r.error}`;
  return {
    title: 'Quote Update Issues',
    message:
      failed.length === 1
        ? 'This item could not be updated; it keeps its previous quote.'
        : `${failed.length} items could not be updated; they keep their previous quotes.`,
    details: failed.map(line).join('\n'),
  };
}

export function itemCountLabel(shown: number, total: number, searchText: string): string {
  return searchText.trim() === '' ? `${total} Items` : `${shown}/${total} Items`;
}

// The selection sum's text and accessible label, from the already fitted value and share texts.
export function selectionSumTexts(count: number, value: string, share: string): { text: string; label: string } {
  return { text: ` Selection invest (${count}): ${value} (${share}) `, label: `Selection invest ${count} items ${value} (${share})` };
}

// The application-log line written when an item becomes selected by the program (not by pointer
// or keyboard).
export function selectionLogLine(
  item: { name: string; symbol: string },
  price: number | null,
  investedValue: number | null,
  quoteCount: number | null,
  transactionCount: number,
  locale: string | undefined,
): string {
  const upTo = (v: number | null, digits: number) =>
    typeof v === 'number' && Number.isFinite(v) ? new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(v) : kDash;
  return (
    `selected item ${item.name}[${item.symbol}], last-price=${upTo(price, 6)}, ` +
    `invested-value=${upTo(investedValue, 2)}, #quotes=${quoteCount ?? kDash}, #transactions=${transactionCount}`
  );
}
