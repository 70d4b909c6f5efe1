// The portfolio table's figures: one row per item from its holding, its latest price and its price
// metrics, the dividend sums, the portfolio shares and the day-over-day and timeframe changes.
import { Timeframe, timeframeNames, type ItemHolding } from '../contract.generated';
import { fifoHolding } from './fifo';
import type { QuoteMetricsRow as CoreMetricsRow } from '../contract.generated';
import type { InvestmentItem, Transaction } from '../models';
import { numberFormat } from './portfolio-format';
import { roundCents } from '../common/decimal';
import { kCashItemId, kTotalItemId, type QuoteEntry } from '../quotes/quote-entries';

export interface PortfolioRow {
  item: InvestmentItem;
  quantity: number | null;
  costBasis: number | null;
  price: number | null;
  previousPct: number | null;
  investedValue: number | null;
  plusMinusInvestment: number | null;
  // The dividends received while units were held that `plusMinusInvestment` counts (0 when none).
  dividendsWhileHeld: number;
  gainLoss: number | null;
  gainLossPct: number | null;
  timestamp: Date | null;
  loading: boolean;
  error?: string;
  updatedError?: string;
}

// A row of `get_quote_metrics_grouped`; every time and price may be null.
// The core's metrics of an item, as the rules read them (any value but the item may be missing).
export type QuoteMetricsRow = Pick<CoreMetricsRow, 'item_id'> & { [K in Exclude<keyof CoreMetricsRow, 'item_id'>]?: CoreMetricsRow[K] | null };

export interface ItemMetrics {
  itemId: string;
  previousPct: number | null;
  timespan: string | null;
  gainLossPct: number | null;
  gainLossTimespan: string | null;
}

export interface CommittedQuote {
  price: number | null;
  timestamp: Date | null;
}

export { Timeframe };
export const TIMEFRAMES = timeframeNames;
// The timeframe the table opens with.
export const kInitialTimeframe: Timeframe = Timeframe['1y'];

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const finiteOrNull = (v: number): number | null => (Number.isFinite(v) ? v : null);
const validTime = (d: Date | null | undefined): d is Date => d instanceof Date && !Number.isNaN(d.getTime());

export function isCash(item: InvestmentItem): boolean {
  return item.id === kCashItemId;
}
export function isTotal(item: InvestmentItem): boolean {
  return item.id === kTotalItemId;
}

// Whether a price record must wait for the metrics to catch up: its time is later than the metrics'
// latest time. A record that carries an error is never held back (its price may never reach the
// store, so the metrics would never catch up).
export function isHeldBack(entry: QuoteEntry | undefined, metricsLatestMs: number | null | undefined): boolean {
  if (!entry || !validTime(entry.timestamp) || !isFiniteNumber(metricsLatestMs)) return false;
  if (typeof entry.error === 'string' && entry.error.trim() !== '') return false;
  return entry.timestamp.getTime() > metricsLatestMs;
}

// The committed quotes after a change of items, prices or metrics times; answers the same map when
// nothing changed.
export function updateCommittedQuotes(
  previous: ReadonlyMap<string, CommittedQuote>,
  items: readonly InvestmentItem[],
  quotes: ReadonlyMap<string, QuoteEntry>,
  metricsLatestMs: ReadonlyMap<string, number | null>,
): ReadonlyMap<string, CommittedQuote> {
  const next = new Map<string, CommittedQuote>();
  let changed = false;
  const ids = new Set(items.map((i) => i.id));
  for (const id of previous.keys()) if (!ids.has(id)) changed = true;
  for (const item of items) {
    const old = previous.get(item.id);
    const entry = quotes.get(item.id);
    if (isHeldBack(entry, metricsLatestMs.get(item.id))) {
      if (old) next.set(item.id, old);
      continue;
    }
    const price = entry?.price ?? null;
    const timestamp = validTime(entry?.timestamp) ? entry.timestamp : null;
    if (old && old.price === price && (old.timestamp?.getTime() ?? null) === (timestamp?.getTime() ?? null)) {
      next.set(item.id, old);
    } else {
      next.set(item.id, { price, timestamp });
      changed = true;
    }
  }
  return changed ? next : previous;
}

// A dividend's value: amount minus taxes (taxes that are not finite count as 0); null when the
// amount is not a finite number.
export function resolveDividendAmount(tx: Transaction): number | null {
  if (!isFiniteNumber(tx.amount)) return null;
  return tx.amount - (isFiniteNumber(tx.taxes) ? tx.taxes : 0);
}

export interface DividendSums {
  // The dividends without a cash mirror: money that no row of the table holds.
  unbooked: number;
  whileHeld: number;
}

const hasMirror = (tx: Transaction) => typeof tx.mirror_tx_id === 'string' && tx.mirror_tx_id.trim() !== '';

// The dividends of an item not paid into the clearing account by a mirror, and all those received
// while units were held (transactions walked in date order, equal dates in list order).
export function dividendSums(transactions: readonly Transaction[]): DividendSums {
  let unbooked = 0;
  let whileHeld = 0;
  for (const tx of transactions) {
    if (tx.type !== 'dividend') continue;
    const v = resolveDividendAmount(tx);
    if (v !== null && !hasMirror(tx)) unbooked += v;
  }
  const ordered = transactions.map((tx, index) => ({ tx, index })).sort((a, b) => (a.tx.date < b.tx.date ? -1 : a.tx.date > b.tx.date ? 1 : a.index - b.index));
  let units = 0;
  for (const { tx } of ordered) {
    const q = tx.quantity;
    if (tx.type === 'buy' && isFiniteNumber(q) && q > 0) units += q;
    else if (tx.type === 'sell' && isFiniteNumber(q) && q > 0) units = Math.max(0, units - q);
    else if (tx.type === 'dividend' && units > 0) {
      const v = resolveDividendAmount(tx);
      if (v !== null) whileHeld += v;
    }
  }
  return { unbooked, whileHeld };
}

// An item's figures from its whole transaction list in date and id order, as the core's
// `list_item_holdings` answers them for the table. The table takes the core's answer; this is the
// same rule in the page's terms, held to the core's by the shared cases and used by the tests to
// build a row's figures from transactions.
export function itemHolding(transactions: readonly Transaction[]): ItemHolding {
  return { ...fifoHolding(transactions), ...dividendSums(transactions), transactionCount: transactions.length, lastTradePrice: lastTradePrice(transactions) };
}

// The price of the latest buy or sell (date order, equal dates in list order) with units above 0 and
// a finite price of 0 or more: what a holding is worth while the item has no quote.
function lastTradePrice(transactions: readonly Transaction[]): number | null {
  let out: number | null = null;
  let outDate = '';
  for (const tx of transactions) {
    if (tx.type !== 'buy' && tx.type !== 'sell') continue;
    if (!isFiniteNumber(tx.quantity) || !(tx.quantity > 0) || !isFiniteNumber(tx.price) || tx.price < 0) continue;
    if (out === null || tx.date >= outDate) {
      out = tx.price;
      outDate = tx.date;
    }
  }
  return out;
}

// Return on the cost basis including the dividends received while held, in percent.
export function computePlusMinusInvestmentPct(
  item: InvestmentItem,
  quantity: number | null,
  costBasis: number | null,
  investedValue: number | null,
  dividendsWhileHeld: number,
): number | null {
  if (isCash(item) || isTotal(item)) return null;
  if (quantity === null || quantity <= 0 || costBasis === null || costBasis <= 0 || investedValue === null) return null;
  const a = costBasis / quantity;
  if (!Number.isFinite(a) || a <= 0) return null;
  const b = a * quantity;
  if (!Number.isFinite(b) || b <= 0) return null;
  return finiteOrNull(((investedValue + dividendsWhileHeld) / b - 1) * 100);
}

export interface RowInputs {
  items: readonly InvestmentItem[];
  holdings: ReadonlyMap<string, ItemHolding>;
  quotes: ReadonlyMap<string, QuoteEntry>;
  loading: ReadonlySet<string>;
  fetchErrors: ReadonlyMap<string, string>;
  metricsLatestMs: ReadonlyMap<string, number | null>;
  committed: ReadonlyMap<string, CommittedQuote>;
  previousPct: ReadonlyMap<string, number | null>;
  gainLossPct: ReadonlyMap<string, number | null>;
}

export function buildRow(item: InvestmentItem, input: RowInputs): PortfolioRow {
  const holding = input.holdings.get(item.id);
  const cash = isCash(item);
  const total = isTotal(item);
  const quantity = total ? 1 : cash ? null : holding && holding.quantity > 0 ? holding.quantity : null;

  const entry = input.quotes.get(item.id);
  const pending = isHeldBack(entry, input.metricsLatestMs.get(item.id));
  const committed = input.committed.get(item.id);
  const entryTime = validTime(entry?.timestamp) ? entry.timestamp : null;
  let price: number | null;
  let timestamp: Date | null;
  if (pending) {
    price = committed?.price ?? entry?.price ?? null;
    timestamp = committed?.timestamp ?? entryTime;
  } else {
    price = entry?.price ?? null;
    timestamp = entryTime;
  }
  // Until its first quote, a holding is worth the price of its latest trade; a refresh that failed
  // before any quote was stored leaves it at that worth (the price cell shows the error).
  if ((entry?.price ?? null) === null && !cash && !total && typeof holding?.lastTradePrice === 'number') price = holding.lastTradePrice;

  const costBasis = cash ? price : holding && holding.quantity > 0 ? holding.costBasis : null;
  let investedValue: number | null;
  if (cash) investedValue = price;
  else investedValue = quantity !== null && quantity >= 0.0001 && price !== null ? finiteOrNull(quantity * price) : null;

  const dividends = cash || total ? 0 : (holding?.whileHeld ?? 0);
  const row: PortfolioRow = {
    item,
    quantity,
    costBasis,
    price,
    previousPct: input.previousPct.get(item.id) ?? null,
    investedValue,
    plusMinusInvestment: computePlusMinusInvestmentPct(item, quantity, costBasis, investedValue, dividends),
    dividendsWhileHeld: dividends,
    gainLoss: investedValue !== null && costBasis !== null ? investedValue - costBasis : null,
    gainLossPct: input.gainLossPct.get(item.id) ?? null,
    timestamp,
    loading: input.loading.has(item.id) || pending,
  };
  if (entry && entry.price === null) row.error = entry.error || 'Error';
  const updatedError = input.fetchErrors.get(item.id);
  if (updatedError) row.updatedError = updatedError;
  return row;
}

export function buildRows(input: RowInputs): PortfolioRow[] {
  return input.items.map((item) => buildRow(item, input));
}

export interface PortfolioShares {
  base: number | null;
  byItem: ReadonlyMap<string, number | null>;
}

// Each row's share of the portfolio's value, the dividends an item paid counted with it unless a cash
// mirror put them in the clearing account's balance already (counting them twice would make the
// shares shares of more than the portfolio holds); the total item is 100.
export function portfolioShares(rows: readonly PortfolioRow[], holdings: ReadonlyMap<string, ItemHolding>): PortfolioShares {
  const value = (row: PortfolioRow): number | null => {
    if (row.investedValue === null || isTotal(row.item)) return null;
    if (isCash(row.item)) return row.investedValue;
    if (row.quantity === null || row.quantity <= 0.01) return null;
    return row.investedValue + (holdings.get(row.item.id)?.unbooked ?? 0);
  };
  const values = new Map<string, number | null>();
  let base: number | null = null;
  for (const row of rows) {
    const v = value(row);
    values.set(row.item.id, v);
    if (v !== null) base = (base ?? 0) + v;
  }
  const byItem = new Map<string, number | null>();
  for (const row of rows) {
    if (isTotal(row.item)) byItem.set(row.item.id, 100);
    else {
      const v = values.get(row.item.id) ?? null;
      byItem.set(row.item.id, v === null || base === null ? null : base === 0 ? 0 : finiteOrNull((v / base) * 100));
    }
  }
  return { base, byItem };
}

// ---- metrics

export function parseTime(text: string | null | undefined): Date | null {
  if (typeof text !== 'string' || text === '') return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

const dayMs = 86_400_000;

function numberText(value: number, locale: string | undefined, maxFraction: number): string {
  return numberFormat(locale, 0, maxFraction).format(value);
}

// "<count> <unit>", the unit singular when the count reads as one ("1 day", "1.5 hours", "1 year").
function countLabel(value: number, locale: string | undefined, maxFraction: number, one: string, many: string): string {
  const text = numberText(value, locale, maxFraction);
  return `${text} ${text === numberText(1, locale, 0) ? one : many}`;
}

// The label of a timeframe change: "<n> days" below 365 days, else "<y> years".
export function timeframeSpanLabel(from: Date, to: Date, locale: string | undefined): string {
  const n = Math.max(1, Math.round((to.getTime() - from.getTime()) / dayMs));
  if (n < 365) return countLabel(n, locale, 0, 'day', 'days');
  return countLabel(n / 365.25, locale, 1, 'year', 'years');
}

const localMidnightDays = (d: Date) => Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / dayMs);

// The label of a day-over-day change: hours within one local day, else whole local days; null when
// the latest time is earlier than the previous one.
export function previousSpanLabel(previous: Date, latest: Date, locale: string | undefined): string | null {
  const diff = latest.getTime() - previous.getTime();
  if (diff < 0) return null;
  const days = localMidnightDays(latest) - localMidnightDays(previous);
  if (days === 0) return countLabel(diff / 3_600_000, locale, 1, 'hour', 'hours');
  return countLabel(Math.max(1, days), locale, 0, 'day', 'days');
}

export function computeItemMetrics(row: QuoteMetricsRow | undefined, itemId: string, locale: string | undefined): ItemMetrics {
  const empty: ItemMetrics = { itemId, previousPct: null, timespan: null, gainLossPct: null, gainLossTimespan: null };
  if (!row || !isFiniteNumber(row.latest_price) || !row.latest_timestamp) return empty;
  const latest = row.latest_price;
  const latestTime = parseTime(row.latest_timestamp);
  const out = { ...empty };

  const tfPrice = row.timeframe_price;
  const tfTime = parseTime(row.timeframe_timestamp);
  if (isFiniteNumber(tfPrice) && tfPrice > 0 && tfTime && latestTime) {
    const change = ((latest - tfPrice) / tfPrice) * 100;
    if (Number.isFinite(change)) {
      out.gainLossPct = change;
      out.gainLossTimespan = timeframeSpanLabel(tfTime, latestTime, locale);
    }
  }

  if (!isFiniteNumber(row.previous_price) || !row.previous_timestamp) return out;
  const prevTime = parseTime(row.previous_timestamp);
  out.timespan = prevTime && latestTime ? previousSpanLabel(prevTime, latestTime, locale) : null;
  // A change against a negative value (a Total overdrawn by trades) would read backwards: a rise from
  // -16 to 894 as -5,687.50 %. No percentage then, as for a timeframe price at or below 0.
  if (row.previous_price === 0) out.previousPct = latest === 0 ? 0 : null;
  else if (row.previous_price < 0) out.previousPct = null;
  else out.previousPct = finiteOrNull(((latest - row.previous_price) / row.previous_price) * 100);
  return out;
}

// Items that receive metrics: every non-system item and the total item.
export function coversMetrics(item: InvestmentItem): boolean {
  return !item.isSystem || isTotal(item);
}

export function computeMetrics(items: readonly InvestmentItem[], rows: readonly QuoteMetricsRow[], locale: string | undefined): ItemMetrics[] {
  const byId = new Map(rows.map((r) => [String(r.item_id), r] as const));
  return items.filter(coversMetrics).map((i) => computeItemMetrics(byId.get(i.id), i.id, locale));
}

// The key of a metrics request: "<timeframe>::<ids>", the covered ids sorted as text and joined by "|".
export function metricsRequestKey(timeframe: string, items: readonly InvestmentItem[]): string {
  const ids = items
    .filter(coversMetrics)
    .map((i) => i.id)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return `${timeframe}::${ids.join('|')}`;
}

// ---- selection sums and the export sheet

export function selectionSums(
  rows: readonly PortfolioRow[],
  selected: ReadonlySet<string>,
  shares: ReadonlyMap<string, number | null>,
): { investedValue: number | null; totalInvestPct: number | null } {
  let invested: number | null = null;
  let share: number | null = null;
  for (const row of rows) {
    if (!selected.has(row.item.id)) continue;
    if (isFiniteNumber(row.investedValue)) invested = (invested ?? 0) + row.investedValue;
    const s = shares.get(row.item.id);
    if (isFiniteNumber(s)) share = (share ?? 0) + s;
  }
  return { investedValue: invested, totalInvestPct: share };
}

export const EXPORT_TIMEFRAMES: readonly Timeframe[] = [Timeframe['1w'], Timeframe['1m'], Timeframe['3m'], Timeframe['6m'], Timeframe['1y'], Timeframe['5y']];

export function exportChangePct(row: QuoteMetricsRow | undefined): number | null {
  // As the table's timeframe change: no percentage against a base at or below 0.
  if (!row || !isFiniteNumber(row.latest_price) || !isFiniteNumber(row.timeframe_price) || row.timeframe_price <= 0) {
    return null;
  }
  return finiteOrNull(((row.latest_price - row.timeframe_price) / row.timeframe_price) * 100);
}

// The "Portfolio" sheet: one record per row, in row order, keys in sheet column order.
export function portfolioExcelRows(
  rows: readonly PortfolioRow[],
  metricsByTimeframe: Readonly<Record<string, readonly QuoteMetricsRow[]>>,
): Record<string, unknown>[] {
  const lookup = new Map<string, Map<string, QuoteMetricsRow>>();
  for (const tf of EXPORT_TIMEFRAMES) {
    lookup.set(tf, new Map((metricsByTimeframe[tf] ?? []).map((r) => [String(r.item_id), r] as const)));
  }
  return rows.map((row) => {
    const record: Record<string, unknown> = {
      Symbol: row.item.symbol ?? null,
      Name: row.item.name ?? null,
      Category: row.item.category ?? null,
      Units: row.quantity,
      // Sums of money to the cent, as the table shows them (a sum of doubles is not).
      'Cost Basis': roundCents(row.costBasis),
      Price: row.price,
      'Invested Value': roundCents(row.investedValue),
      'Gain/Loss': roundCents(row.gainLoss),
    };
    for (const tf of EXPORT_TIMEFRAMES) record[`${tf} %`] = exportChangePct(lookup.get(tf)!.get(row.item.id));
    return record;
  });
}

// Asks the metrics of every export timeframe, then builds the sheet.
export async function buildPortfolioExcelRows(
  rows: readonly PortfolioRow[],
  getQuoteMetricsGrouped: (timeframe: string) => Promise<readonly QuoteMetricsRow[]>,
): Promise<Record<string, unknown>[]> {
  const byTf: Record<string, readonly QuoteMetricsRow[]> = {};
  for (const tf of EXPORT_TIMEFRAMES) byTf[tf] = await getQuoteMetricsGrouped(tf);
  return portfolioExcelRows(rows, byTf);
}
