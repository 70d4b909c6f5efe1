// The item dialog's transactions tab: which records it lists, its rows, filter and sort, the cash
// ledger of the clearing account, first-in-first-out tranches, the per-row results with their
// tooltips and the footer rows.
import type { RecurringTransaction, Transaction } from '../models';
import { isTransactionType, type OtherWord, type RecurringFrequency, type TransactionType } from '../contract.generated';
import { nextDueDate } from './recurring';

export const kClearingAccountId = '1';

const finiteOrNull = (v: number | null | undefined): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// ---- listed records

// The clearing account lists every record except a credit or debit whose mirror is listed too;
// other items list no credits or debits.
export function visibleTransactions(list: readonly Transaction[], itemId: string): Transaction[] {
  const isCashMove = (tx: Transaction) => tx.type === 'credit' || tx.type === 'debit';
  if (itemId !== kClearingAccountId) return list.filter((tx) => !isCashMove(tx));
  const ids = new Set(list.map((tx) => tx.id));
  return list.filter((tx) => !(isCashMove(tx) && tx.mirror_tx_id != null && ids.has(tx.mirror_tx_id)));
}

type AmountFields = Pick<Transaction, 'type' | 'quantity' | 'price' | 'amount' | 'taxes'> & { item_id?: string };

// The money a record moves: a buy its trade value (the amount, else units x price) + taxes, a sell
// that value − taxes, as its cash mirror moves it (an imported trade carries units x price as its
// amount); on the clearing account a buy or sell is its amount when present, as its balance counts
// it. Dividend amount − taxes, else units x price − taxes; credit and debit their amount, else
// units x price (price 1 when missing). Taxes count 0 and other numbers as missing when not finite;
// null when a needed value is missing or the type is another.
export function txAmount(tx: AmountFields): number | null {
  const amount = finiteOrNull(tx.amount);
  const q = finiteOrNull(tx.quantity);
  const p = finiteOrNull(tx.price);
  const taxes = finiteOrNull(tx.taxes) ?? 0;
  const qp = q !== null && p !== null ? q * p : null;
  const cash = tx.item_id === kClearingAccountId;
  const trade = amount ?? qp;
  switch (tx.type) {
    case 'buy':
      if (cash && amount !== null) return amount;
      return trade === null ? null : trade + taxes;
    case 'sell':
      if (cash && amount !== null) return amount;
      return trade === null ? null : trade - taxes;
    case 'dividend':
      return amount !== null ? amount - taxes : qp === null ? null : qp - taxes;
    case 'credit':
    case 'debit':
      return amount ?? (q === null ? null : q * (p ?? 1));
    default:
      return null;
  }
}

// ---- cash ledger

export interface CashLedger {
  // Running balance after each record that has a ledger entry, by record id.
  balances: Map<string, number>;
  // The last balance, 0 without entries.
  total: number;
}

const idNumber = (id: string) => {
  const n = Number(id);
  return Number.isFinite(n) ? n : Number.POSITIVE_INFINITY;
};

// Records in date-text order, equal dates by their integer id (the core's order).
function byDateThenId<T extends { date: string; id: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => {
    if (a.date !== b.date) return a.date < b.date ? -1 : 1;
    const d = idNumber(a.id) - idNumber(b.id);
    if (d !== 0 && !Number.isNaN(d)) return d;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

// The clearing account's running balance. A record's entry is its finite amount (a dividend's minus
// taxes), else for a buy or sell with finite units, units x price (1 when missing) − taxes; records
// without an entry have no balance. Sells and debits subtract, buys, dividends and credits add;
// a record of another type has no entry.
// Credits and debits whose mirror is listed are left out.
export function cashLedger(transactions: readonly Transaction[]): CashLedger {
  const listed = visibleTransactions(transactions, kClearingAccountId);
  const balances = new Map<string, number>();
  let balance = 0;
  let any = false;
  for (const tx of byDateThenId(listed)) {
    // A word no type has (stored by another program) moves no cash, as the core's balance skips it.
    if (!isTransactionType(tx.type)) continue;
    const amount = finiteOrNull(tx.amount);
    const taxes = finiteOrNull(tx.taxes) ?? 0;
    const q = finiteOrNull(tx.quantity);
    let entry: number | null = null;
    if (amount !== null) entry = tx.type === 'dividend' ? amount - taxes : amount;
    else if ((tx.type === 'buy' || tx.type === 'sell') && q !== null) entry = q * (finiteOrNull(tx.price) ?? 1) - taxes;
    if (entry === null) continue;
    balance += tx.type === 'sell' || tx.type === 'debit' ? -entry : entry;
    balances.set(tx.id, balance);
    any = true;
  }
  return { balances, total: any ? balance : 0 };
}

// ---- rows

export interface TxRow {
  id: string;
  kind: 'transaction' | 'recurring';
  sortDate: string;
  displayDate: string | null;
  type: TransactionType | OtherWord;
  quantity: number | null;
  price: number | null;
  taxes: number | null;
  notes: string | null;
  amount: number | null;
  balance: number | null;
  recurringFrequency: RecurringFrequency | OtherWord | null;
}

// The tab's rows: the listed transactions in their loaded order, then the templates. A template's
// date is its next due date (its start when none, for sorting).
export function buildTxRows(transactions: readonly Transaction[], recurring: readonly RecurringTransaction[], itemId: string): TxRow[] {
  const listed = visibleTransactions(transactions, itemId);
  const ledger = itemId === kClearingAccountId ? cashLedger(listed) : null;
  const rows: TxRow[] = listed.map((tx) => ({
    id: tx.id,
    kind: 'transaction',
    sortDate: tx.date,
    displayDate: tx.date,
    type: tx.type,
    quantity: finiteOrNull(tx.quantity),
    price: finiteOrNull(tx.price),
    taxes: finiteOrNull(tx.taxes),
    notes: tx.notes ?? null,
    amount: txAmount(tx),
    balance: ledger?.balances.get(tx.id) ?? null,
    recurringFrequency: null,
  }));
  for (const tpl of recurring) {
    const due = nextDueDate(tpl);
    rows.push({
      id: tpl.id,
      kind: 'recurring',
      sortDate: due ?? tpl.start_date,
      displayDate: due,
      type: tpl.type,
      quantity: finiteOrNull(tpl.quantity),
      price: finiteOrNull(tpl.price),
      taxes: finiteOrNull(tpl.taxes),
      notes: tpl.notes ?? null,
      amount: txAmount(tpl),
      balance: null,
      recurringFrequency: tpl.frequency,
    });
  }
  return rows;
}

// The type's label: on the clearing account buy "Credit", sell "Debit", dividend "Interest";
// elsewhere "Buy", "Sell", "Dividends"; "Credit" and "Debit" for those types everywhere; another
// word (stored by another program) as it is.
export function txTypeLabel(type: TransactionType | OtherWord, itemId: string): string {
  const cash = itemId === kClearingAccountId;
  switch (type) {
    case 'buy':
      return cash ? 'Credit' : 'Buy';
    case 'sell':
      return cash ? 'Debit' : 'Sell';
    case 'dividend':
      return cash ? 'Interest' : 'Dividends';
    case 'credit':
      return 'Credit';
    case 'debit':
      return 'Debit';
    default:
      return type;
  }
}

// ---- filter

export interface TransactionFilter {
  types: Set<string>;
  words: string[];
}

const kTypeWords: Readonly<Record<string, string>> = {
  buy: 'buy',
  b: 'buy',
  sell: 'sell',
  s: 'sell',
  dividend: 'dividend',
  div: 'dividend',
  d: 'dividend',
  credit: 'credit',
  cr: 'credit',
  '+': 'credit',
  debit: 'debit',
  dr: 'debit',
  '-': 'debit',
};

// The filter text as type words (after an optional "type:") and note words, lower-cased.
export function parseTransactionFilter(text: string): TransactionFilter {
  const types = new Set<string>();
  const words: string[] = [];
  for (const raw of text.toLowerCase().trim().split(/\s+/)) {
    if (raw === '') continue;
    const word = raw.startsWith('type:') ? raw.slice(5) : raw;
    const type = Object.prototype.hasOwnProperty.call(kTypeWords, word) ? kTypeWords[word] : undefined;
    if (type) types.add(type);
    else words.push(word);
  }
  return { types, words };
}

// A row matches when its stored type is one of the type words (if any) and its lower-cased notes
// hold every note word.
export function matchesTransactionFilter(row: Pick<TxRow, 'type' | 'notes'>, filter: TransactionFilter): boolean {
  if (filter.types.size > 0 && !filter.types.has(row.type)) return false;
  const notes = (row.notes ?? '').toLowerCase();
  return filter.words.every((w) => notes.includes(w));
}

export function filterTxRows(rows: readonly TxRow[], text: string): TxRow[] {
  if (text.trim() === '') return [...rows];
  const filter = parseTransactionFilter(text);
  return rows.filter((r) => matchesTransactionFilter(r, filter));
}

// The header's count: "(<total>)", or "(<shown>/<total>)" while the filter text is not blank.
export function txRowCountText(shown: number, total: number, filterText: string): string {
  return filterText.trim() === '' ? `(${total})` : `(${shown}/${total})`;
}

// ---- sort

export type TxSortColumn = 'type' | 'date' | 'notes' | 'quantity' | 'price' | 'taxes' | 'amount' | 'balance';

// Rows sorted by a column: date by its sort text, type and notes as texts (missing notes empty),
// numbers numerically with a missing value below every number; "desc" reverses; equal rows keep
// their order.
export function sortTxRows(rows: readonly TxRow[], col: TxSortColumn, dir: 'asc' | 'desc'): TxRow[] {
  const sign = dir === 'desc' ? -1 : 1;
  const text = (r: TxRow) => (col === 'date' ? r.sortDate : col === 'type' ? r.type : (r.notes ?? ''));
  const cmp = (a: TxRow, b: TxRow): number => {
    if (col === 'date' || col === 'type' || col === 'notes') {
      const x = text(a);
      const y = text(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    const x = a[col];
    const y = b[col];
    if (x === null || y === null) return x === y ? 0 : x === null ? -1 : 1;
    return x - y;
  };
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => sign * cmp(a.row, b.row) || a.i - b.i)
    .map(({ row }) => row);
}

// ---- first in, first out

export interface Tranche {
  quantity: number;
  cost: number;
  // The dividends per held unit credited before this tranche was bought; its credit is
  // quantity x (dividends per unit credited so far − this).
  creditBase: number;
}

export interface TrancheSummary {
  units: number;
  totalCost: number;
  credit: number;
  costPerUnit: number | null; // total cost / units, when both are above 0
  adjustedCostPerUnit: number | null; // (total cost − credit) / units, when both are above 0
}

// A record's held quantity: its quantity when finite and above 0, else 0 (such buys and sells are
// skipped, as the core does).
const heldQuantity = (tx: Pick<Transaction, 'quantity'>) => {
  const q = finiteOrNull(tx.quantity);
  return q !== null && q > 0 ? q : 0;
};

// Tranches built step by step. Buys append (cost units x price + taxes), sells consume the oldest
// first (a tranche partly consumed keeps its cost and credit in proportion), dividends (when counted)
// credit every held tranche by its share (its units / units held) of the dividend's amount. Totals
// are kept as the book goes, so a summary costs nothing; they return to exactly 0 when nothing is
// held.
export class TrancheBook {
  readonly tranches: Tranche[] = [];
  private head = 0;
  private units = 0;
  private cost = 0;
  private creditPerUnit = 0; // dividends per held unit credited so far
  private baseWeight = 0; // sum of quantity x creditBase over the held tranches

  constructor(private readonly withDividends: boolean) {}

  // The tranche a buy appended (for following what is left of it), else null.
  apply(tx: Transaction): Tranche | null {
    const q = heldQuantity(tx);
    if (tx.type === 'buy' && q > 0) {
      const tranche = { quantity: q, cost: q * (finiteOrNull(tx.price) ?? 0) + (finiteOrNull(tx.taxes) ?? 0), creditBase: this.creditPerUnit };
      this.tranches.push(tranche);
      this.units += q;
      this.cost += tranche.cost;
      this.baseWeight += q * tranche.creditBase;
      return tranche;
    }
    if (tx.type === 'sell' && q > 0) this.consume(q);
    else if (tx.type === 'dividend' && this.withDividends) {
      const amount = txAmount(tx);
      if (this.units > 0 && amount !== null) this.creditPerUnit += amount / this.units;
    }
    return null;
  }

  private consume(units: number): void {
    let rest = units;
    while (rest > 0 && this.head < this.tranches.length) {
      const t = this.tranches[this.head];
      if (t.quantity <= rest) {
        rest -= t.quantity;
        this.units -= t.quantity;
        this.cost -= t.cost;
        this.baseWeight -= t.quantity * t.creditBase;
        t.quantity = 0;
        t.cost = 0;
        this.head++;
      } else {
        const keep = (t.quantity - rest) / t.quantity;
        this.units -= rest;
        this.cost -= t.cost * (1 - keep);
        this.baseWeight -= rest * t.creditBase;
        t.quantity -= rest;
        t.cost *= keep;
        rest = 0;
      }
    }
    if (this.head === this.tranches.length) {
      this.units = 0;
      this.cost = 0;
      this.baseWeight = 0;
    }
  }

  // What a sale of `units` would take, first in, first out: the units it finds in the oldest
  // tranches (at most those held), their cost and, with dividends, their credit. Nothing is consumed.
  peekOldest(units: number): { units: number; cost: number; credit: number } {
    let rest = units;
    let taken = 0;
    let cost = 0;
    let credit = 0;
    for (let i = this.head; rest > 0 && i < this.tranches.length; i++) {
      const t = this.tranches[i];
      const take = Math.min(t.quantity, rest);
      taken += take;
      cost += take === t.quantity ? t.cost : t.cost * (take / t.quantity);
      if (this.withDividends) credit += take * (this.creditPerUnit - t.creditBase);
      rest -= take;
    }
    return { units: taken, cost, credit };
  }

  summary(): TrancheSummary {
    const { units, cost: totalCost } = this;
    const credit = this.withDividends ? units * this.creditPerUnit - this.baseWeight : 0;
    const adjusted = totalCost - credit;
    return {
      units,
      totalCost,
      credit,
      costPerUnit: units > 0 && totalCost > 0 ? totalCost / units : null,
      adjustedCostPerUnit: units > 0 && adjusted > 0 ? adjusted / units : null,
    };
  }
}

// Records in date-text order; equal dates keep their order (the core lists by date, then id).
function inDateOrder(transactions: readonly Transaction[]): Transaction[] {
  return transactions
    .map((tx, i) => ({ tx, i }))
    .sort((a, b) => (a.tx.date < b.tx.date ? -1 : a.tx.date > b.tx.date ? 1 : a.i - b.i))
    .map(({ tx }) => tx);
}

// The tranches left by all records, in date order; with dividends, their credit too.
export function fifoTranches(transactions: readonly Transaction[], withDividends: boolean): TrancheSummary {
  const book = new TrancheBook(withDividends);
  for (const tx of inDateOrder(transactions)) book.apply(tx);
  return book.summary();
}

// ---- per-row results

export interface RowResult {
  readonly trans: number | null;
  readonly invest: number | null;
  // Written when first read (a table shows few of them).
  readonly transTooltip: string | null;
  readonly investTooltip: string | null;
  readonly simulated: boolean; // a buy's result: the simulated result of its units still held
}

class ComputedResult implements RowResult {
  trans: number | null = null;
  invest: number | null = null;
  transText: (() => string) | null = null;
  investText: (() => string) | null = null;
  constructor(readonly simulated = false) {}
  get transTooltip(): string | null {
    return this.transText ? this.transText() : null;
  }
  get investTooltip(): string | null {
    return this.investText ? this.investText() : null;
  }
}

export interface NumberTexts {
  pct: (v: number) => string; // 2 fraction digits
  money: (v: number) => string; // exactly 4 fraction digits
  amount2: (v: number) => string; // 2 fraction digits
}

// Number texts of the tooltips in a locale, with grouping.
export function numberTexts(locale?: string): NumberTexts {
  const make = (min: number, max: number) => {
    const f = new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: max });
    return (v: number) => f.format(v);
  };
  return { pct: make(2, 2), money: make(4, 4), amount2: make(2, 2) };
}

const kFormulaLine = 'Formula: (Price - Cost) / Cost × 100';

interface TooltipParts {
  title: 'Transaction Result' | 'Investment Result' | 'Simulated Gain/Loss';
  pct: number;
  price: number;
  priceLabel?: string;
  priceNote: string;
  cost: number;
  costNote?: string;
}

// "<title>: <pct>%", "<price label>: <price> <note>", "<cost label>: <cost> <note>" and the formula.
export function resultTooltip(p: TooltipParts, n: NumberTexts): string {
  const costLabel = p.title === 'Investment Result' ? 'Adj. FIFO Cost' : p.title === 'Simulated Gain/Loss' ? 'Cost' : 'FIFO Cost';
  const withNote = (text: string, note?: string) => (note ? `${text} ${note}` : text);
  return [
    `${p.title}: ${n.pct(p.pct)}%`,
    withNote(`${p.priceLabel ?? 'Price'}: ${n.money(p.price)}`, p.priceNote),
    withNote(`${costLabel}: ${n.money(p.cost)}`, p.costNote),
    kFormulaLine,
  ].join('\n');
}

export function dividendTooltip(pct: number, amount: number, costBasis: number, n: NumberTexts): string {
  return [
    `Transaction Result: ${n.pct(pct)}%`,
    `Dividend Amount: ${n.amount2(amount)}`,
    `Cost Basis: ${n.amount2(costBasis)}`,
    'Formula: Dividend / Cost Basis × 100',
  ].join('\n');
}

const pctOf = (price: number, cost: number) => ((price - cost) / cost) * 100;

// The results of every listed transaction of an item other than the clearing account, by id, over
// the records in date order ("before" meaning earlier in that order):
// - a sell: its price a / q against the cost per unit of the units it sells, the oldest held
//   (Trans.), and that cost less their dividend credit (Invest.); none without an amount, without
//   units, or when fewer units are held;
// - a dividend: its amount against the total FIFO cost before it;
// - a buy: the simulated result of its units still held after every sale, at the latest price.
// Tooltips show the price and the cost each result used.
export function rowResults(transactions: readonly Transaction[], latestPrice: number | null, locale?: string): Map<string, RowResult> {
  let texts: NumberTexts | null = null;
  const n = () => (texts ??= numberTexts(locale));
  const out = new Map<string, RowResult>();
  const plain = new TrancheBook(false);
  const withDiv = new TrancheBook(true);
  const buys: { tx: Transaction; tranche: Tranche | null }[] = [];
  for (const tx of inDateOrder(transactions)) {
    if (tx.type === 'sell') {
      const a = txAmount(tx);
      const q = finiteOrNull(tx.quantity) ?? 0;
      const before = plain.summary();
      const result = new ComputedResult();
      if (a !== null && q > 0 && before.units >= q - q * 1e-9) {
        const price = a / q;
        // The sold units are the oldest held: their cost, not the average of every held unit.
        const sold = plain.peekOldest(q);
        const soldAdjusted = withDiv.peekOldest(q);
        const cost = sold.units > 0 && sold.cost > 0 ? sold.cost / sold.units : null;
        const adjustedCost = soldAdjusted.cost - soldAdjusted.credit;
        const adj = soldAdjusted.units > 0 && adjustedCost > 0 ? adjustedCost / soldAdjusted.units : null;
        if (cost !== null) {
          const pct = (result.trans = pctOf(price, cost));
          result.transText = () => resultTooltip({ title: 'Transaction Result', pct, price, priceNote: '(incl. fees & taxes)', cost }, n());
        }
        if (adj !== null) {
          const pct = (result.invest = pctOf(price, adj));
          result.investText = () =>
            resultTooltip({ title: 'Investment Result', pct, price, priceNote: '(incl. fees & taxes)', cost: adj, costNote: '(incl. dividends)' }, n());
        }
      }
      out.set(tx.id, result);
    } else if (tx.type === 'dividend') {
      const cost = plain.summary().totalCost;
      const amount = txAmount(tx);
      const result = new ComputedResult();
      if (cost > 0 && amount !== null) {
        const pct = (result.trans = (amount / cost) * 100);
        result.transText = () => dividendTooltip(pct, amount, cost, n());
      }
      out.set(tx.id, result);
    } else if (tx.type !== 'buy') out.set(tx.id, new ComputedResult());
    const tranche = plain.apply(tx);
    withDiv.apply(tx);
    if (tx.type === 'buy') buys.push({ tx, tranche });
  }
  for (const { tx, tranche } of buys) {
    const q = finiteOrNull(tx.quantity) ?? 0;
    const amount = txAmount(tx);
    const result = new ComputedResult(true);
    if (latestPrice !== null && Number.isFinite(latestPrice) && tranche && tranche.quantity > q * 1e-9 && q > 0 && amount !== null && amount > 0) {
      const cost = amount / q;
      const pct = (result.trans = pctOf(latestPrice, cost));
      result.transText = () =>
        resultTooltip({ title: 'Simulated Gain/Loss', pct, price: latestPrice, priceNote: '(latest quote)', cost, costNote: '(incl. fees & taxes)' }, n());
    }
    out.set(tx.id, result);
  }
  return out;
}

// ---- footer

export interface SummaryRow {
  units: number;
  price: number | null;
  amount: number;
}

export interface TotalsRow {
  date: string | null;
  units: number;
  latestPrice: number | null;
  amount: number | null;
  trans: number | null;
  invest: number | null;
  transTooltip: string | null;
  investTooltip: string | null;
}

export interface TxFooter {
  average: SummaryRow; // "Ø buy-in FIFO"
  breakEven: SummaryRow; // "Break-even"
  totals: TotalsRow | null; // null when no shown row is a transaction
  hypotheticalSell: boolean; // whether the "Hypothetical Sell" row has content (at least 0.0001 units)
}

export interface LatestQuote {
  price: number | null;
  timestamp: string;
}

export const kMinUnits = 0.0001;

// The footer of an item other than the clearing account. The summary rows come from the tranches
// with dividends of all listed transactions; the totals from the shown rows: units = shown buys'
// quantities − shown sells', valued at the latest quote. Without units above 0 the date is the
// latest shown sale's and there are no results.
export function txFooter(
  transactions: readonly Transaction[],
  shownRows: readonly Pick<TxRow, 'kind' | 'type' | 'quantity' | 'sortDate'>[],
  latestQuote: LatestQuote | null,
  locale?: string,
): TxFooter {
  const fifo = fifoTranches(transactions, true);
  const enough = fifo.units >= kMinUnits;
  const average: SummaryRow = { units: fifo.units, price: enough ? fifo.totalCost / fifo.units : null, amount: fifo.totalCost };
  const breakEven: SummaryRow = {
    units: fifo.units,
    price: enough ? (fifo.totalCost - fifo.credit) / fifo.units : null,
    amount: enough ? fifo.totalCost - fifo.credit : 0,
  };
  const shownTx = shownRows.filter((r) => r.kind === 'transaction');
  if (shownTx.length === 0) return { average, breakEven, totals: null, hypotheticalSell: false };

  let units = 0;
  let lastSale: string | null = null;
  for (const r of shownTx) {
    if (r.type === 'buy') units += r.quantity ?? 0;
    else if (r.type === 'sell') {
      units -= r.quantity ?? 0;
      if (lastSale === null || r.sortDate > lastSale) lastSale = r.sortDate;
    }
  }
  const latest = latestQuote && finiteOrNull(latestQuote.price);
  const totals: TotalsRow = {
    date: null,
    units,
    latestPrice: latest,
    amount: latest === null ? null : units * latest,
    trans: null,
    invest: null,
    transTooltip: null,
    investTooltip: null,
  };
  if (!(units > 0)) {
    totals.date = lastSale;
    return { average, breakEven, totals, hypotheticalSell: false };
  }
  totals.date = latestQuote?.timestamp ?? null;
  const n = numberTexts(locale);
  const avg = fifo.units > 0 ? fifo.totalCost / fifo.units : 0;
  const adj = fifo.units > 0 ? (fifo.totalCost - fifo.credit) / fifo.units : 0;
  if (latest !== null && avg > 0) {
    totals.trans = pctOf(latest, avg);
    totals.transTooltip = resultTooltip(
      { title: 'Transaction Result', pct: totals.trans, price: latest, priceLabel: 'Latest Price', priceNote: '(does not include fees/taxes)', cost: avg },
      n,
    );
  }
  if (latest !== null && adj > 0) {
    totals.invest = pctOf(latest, adj);
    totals.investTooltip = resultTooltip(
      {
        title: 'Investment Result',
        pct: totals.invest,
        price: latest,
        priceLabel: 'Latest Price',
        priceNote: '(does not include fees/taxes)',
        cost: adj,
        costNote: '(incl. dividends)',
      },
      n,
    );
  }
  return { average, breakEven, totals, hypotheticalSell: units >= kMinUnits };
}

// ---- initial selection

// The index of the row whose time is nearest to `at` (the first of equally near ones); null when no
// row has a readable time.
export function nearestRowIndex(rows: readonly { displayDate: string | null }[], at: string): number | null {
  const target = Date.parse(at);
  if (Number.isNaN(target)) return null;
  let best: number | null = null;
  let bestDiff = Number.POSITIVE_INFINITY;
  rows.forEach((r, i) => {
    const t = r.displayDate === null ? Number.NaN : Date.parse(r.displayDate);
    if (Number.isNaN(t)) return;
    const diff = Math.abs(t - target);
    if (diff < bestDiff) {
      best = i;
      bestDiff = diff;
    }
  });
  return best;
}

// ---- deleting

// Records that may be deleted: every one on the clearing account, elsewhere all but credits and
// debits.
export const isDeletableTransaction = (tx: Pick<Transaction, 'type'>, itemId: string) =>
  itemId === kClearingAccountId || (tx.type !== 'credit' && tx.type !== 'debit');

// " This can impact linked entries." when, outside the clearing account, an affected record has a
// mirror; else empty.
export function linkedEntriesWarning(affected: readonly Pick<Transaction, 'mirror_tx_id'>[], itemId: string): string {
  if (itemId === kClearingAccountId) return '';
  return affected.some((tx) => tx.mirror_tx_id != null && tx.mirror_tx_id !== '') ? ' This can impact linked entries.' : '';
}

export const kDeleteFailedTitle = 'Delete Failed';
export const kDeleteFailedMessage = 'The entries could not be deleted.';
