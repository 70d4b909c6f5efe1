// The transaction and quote dialogs: their first field texts, their totals and formulas, and what
// they submit.
//
// Submitting never alters what the user did not touch: a number field whose text still equals its
// first rendering submits the stored value (not the rounded text), a date and time left as opened
// submit the stored time text (seconds and offset included), and a buy or sell whose units, price,
// taxes and type are unchanged keeps its stored amount. Only edited numbers are rounded to 4
// fraction digits.
import type { QuotePoint, QuoteRow } from '../models';
import { formatDecimalField, parseDecimal, round4 } from '../common/decimal';
import { evaluateFormula, isFormula, type FormulaResult } from '../common/formula';
import { optionalDateError, parseDateValue } from '../common/iso-date';
import type { RecurringTransaction, Transaction } from '../models';
import { isRecurringFrequency, isTransactionType, type OtherWord, type RecurringFrequency, type TransactionType } from '../contract.generated';

export const kCashItemId = '1';

// The types the dialog offers (a credit or debit opens as a buy or sell on the cash dialog).
export const kDialogTxTypes = ['buy', 'sell', 'dividend'] as const satisfies readonly TransactionType[];
export type TxType = (typeof kDialogTxTypes)[number];
export type Frequency = RecurringFrequency;

// ---- dates and times

// A dialog's date text as a time: a 10-character date is local midnight of that day, any other text
// a date-time; `now` when it does not parse.
export function parseDialogDate(text: string | null | undefined, now: Date): Date {
  const d = typeof text === 'string' ? parseDateValue(text.length === 10 ? `${text}T00:00:00` : text) : null;
  return d && !Number.isNaN(d.getTime()) ? d : new Date(now.getTime());
}

const validDate = (d: Date | null | undefined): d is Date => d instanceof Date && !Number.isNaN(d.getTime());

// The local calendar day of `date` at the hours and minutes of `time`, seconds 0, as a UTC time text
// with milliseconds; `now` stands in for a missing or invalid part.
export function composeLocalDateTime(date: Date | null | undefined, time: Date | null | undefined, now: Date): string {
  const day = validDate(date) ? date : now;
  const clock = validDate(time) ? time : now;
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), clock.getHours(), clock.getMinutes(), 0, 0).toISOString();
}

// The stored text when the controls still show what they were opened with, else their new time.
function keptDateTime(
  stored: string | null | undefined,
  opened: { date: Date | null; time: Date | null },
  current: { date: Date | null; time: Date | null },
  now: Date,
): string {
  const composed = composeLocalDateTime(current.date, current.time, now);
  if (typeof stored === 'string' && composed === composeLocalDateTime(opened.date, opened.time, now)) return stored;
  return composed;
}

// ---- number fields

// The value a number field submits: the stored value while its text equals its first rendering,
// otherwise the text's value rounded to 4 fraction digits (null when it does not parse).
export function submittedNumber(text: string, firstText: string, stored: number | null | undefined): number | null {
  if (text === firstText) return typeof stored === 'number' && Number.isFinite(stored) ? stored : null;
  return editedNumber(text);
}

// An edited field's value: the text's value rounded to 4 fraction digits, null when it does not parse.
export function editedNumber(text: string): number | null {
  const n = parseDecimal(text);
  return n === null ? null : round4(n);
}

// ---- transaction dialog

export interface TxDialogData {
  mode: 'add' | 'edit';
  itemId: string;
  transaction?: Transaction;
  recurring?: RecurringTransaction;
  latestPrice?: number | null;
  availableUnits?: number | null;
}

// The dialog's controls. Dates and times are the picker values (only their local day, respectively
// their local hours and minutes, count).
export interface TxForm {
  // null: the record's type is a word the dialog does not offer (written by another program); it is
  // kept until a type is chosen.
  type: TxType | null;
  quantity: string;
  price: string;
  taxes: string;
  notes: string;
  date: Date | null;
  time: Date | null;
  isRecurring: boolean;
  frequency: Frequency;
  startDate: Date | null;
  startTime: Date | null;
  endDate: Date | null;
  // The end date's text as typed, when the field was typed in: a text that is no date must not
  // submit a template without an end.
  endDateText?: string;
}

export const isCashDialog = (itemId: string) => itemId === kCashItemId;

// The stored type word of an edited record when the dialog offers no toggle for it, else null.
export function otherTypeWord(data: Pick<TxDialogData, 'transaction' | 'recurring'>): string | null {
  const type = (data.transaction ?? data.recurring)?.type;
  return type !== undefined && !isTransactionType(type) ? type : null;
}

// The type a record opens with: credit as buy, debit as sell, a dividend on the cash dialog as buy;
// none for a word no type has (stored by another program), buy for a new record.
export function initialTxType(type: TransactionType | OtherWord | undefined, itemId: string): TxType | null {
  if (type === undefined) return 'buy';
  if (!isTransactionType(type)) return null;
  if (type === 'credit') return 'buy';
  if (type === 'debit') return 'sell';
  if (type === 'dividend') return isCashDialog(itemId) ? 'buy' : 'dividend';
  return type;
}

// The frequency a template opens with: its own, monthly for a word no frequency has.
const initialFrequency = (frequency: RecurringFrequency | OtherWord | undefined): Frequency =>
  frequency !== undefined && isRecurringFrequency(frequency) ? frequency : 'monthly';

// The number the units field is filled from: on the cash dialog editing a credit or debit, its
// quantity, else its amount; otherwise the record's quantity.
function unitsSource(data: TxDialogData): number | null | undefined {
  const tx = data.transaction;
  if (tx && isCashDialog(data.itemId) && (tx.type === 'credit' || tx.type === 'debit')) {
    return typeof tx.quantity === 'number' ? tx.quantity : tx.amount;
  }
  return (tx ?? data.recurring)?.quantity;
}

function priceSource(data: TxDialogData): number | null | undefined {
  return isCashDialog(data.itemId) ? 1 : (data.transaction ?? data.recurring)?.price;
}

// The fields a type change sets in add mode (`previous` is the type before, none at start). The
// price stays when switching between buy and sell with a price entered; otherwise it is 1 on the
// cash dialog, else the latest price. A buy starts without units, a sell and a dividend with the
// units held; a dividend's per-unit value starts empty (1 on the cash dialog).
// Fraction digits of the number fields: sums of money (fees and taxes, the cash dialog's amount) and
// prices show their cents and keep up to 4 digits when they carry them; units show the digits they
// carry, up to 4.
const kMoneyDigits = { min: 2, max: 4 };
const kUnitsDigits = { min: 0, max: 4 };

// The text of a price or sum of money field (see kMoneyDigits).
export function moneyFieldText(value: number | null | undefined, locale?: string): string {
  return formatDecimalField(value, locale, kMoneyDigits);
}

// The text of a number field of the transaction dialog (see kMoneyDigits).
export function txFieldText(field: TxFormulaField, value: number | null | undefined, itemId: string, locale?: string): string {
  const units = field === 'quantity' && !isCashDialog(itemId);
  return units ? formatDecimalField(value, locale, kUnitsDigits) : moneyFieldText(value, locale);
}

export function defaultsForType(
  type: TxType,
  previous: TxType | null,
  current: Pick<TxForm, 'price'>,
  data: Pick<TxDialogData, 'itemId' | 'latestPrice' | 'availableUnits'>,
  locale?: string,
): Pick<TxForm, 'quantity' | 'price'> {
  const cash = isCashDialog(data.itemId);
  const tradeSwitch = previous !== null && previous !== 'dividend' && type !== 'dividend' && previous !== type;
  const price = tradeSwitch && current.price.trim() !== '' ? current.price : cash ? '1' : txFieldText('price', data.latestPrice, data.itemId, locale);
  const held = txFieldText('quantity', data.availableUnits, data.itemId, locale);
  if (type === 'buy') return { quantity: '', price };
  if (type === 'sell') return { quantity: held, price };
  return { quantity: held, price: cash ? '1' : '' };
}

// The controls as the dialog opens (also the "first rendering" the submission compares with).
export function initialTxForm(data: TxDialogData, locale: string | undefined, now: Date): TxForm {
  const record = data.transaction ?? data.recurring;
  const fmt = (field: TxFormulaField, v: number | null | undefined) => txFieldText(field, v, data.itemId, locale);
  const at = data.transaction ? parseDialogDate(data.transaction.date, now) : new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours());
  const hourStart = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours());
  const start = data.recurring ? parseDialogDate(data.recurring.start_date, now) : hourStart;
  const end = data.recurring?.end_date ? parseDialogDate(data.recurring.end_date, now) : null;
  const type = initialTxType(record?.type, data.itemId);
  const defaults = record || type === null ? null : defaultsForType(type, null, { price: '' }, data, locale);
  return {
    type,
    quantity: defaults ? defaults.quantity : fmt('quantity', unitsSource(data)),
    price: defaults ? defaults.price : fmt('price', priceSource(data)),
    taxes: fmt('taxes', record?.taxes),
    notes: record?.notes ?? '',
    date: at,
    time: new Date(at.getTime()),
    isRecurring: data.recurring !== undefined,
    frequency: initialFrequency(data.recurring?.frequency),
    startDate: start,
    startTime: new Date(start.getTime()),
    endDate: end,
  };
}

// "Total": dividend units x per-unit − taxes; buy units x price + taxes; sell units x price − taxes.
// Null when units or price do not parse (taxes count 0 when they do not parse), and for a type the
// dialog does not offer, which moves no money.
export function txDialogTotal(type: TxType | null, quantity: string, price: string, taxes: string): number | null {
  if (type === null) return null;
  const u = parseDecimal(quantity);
  const p = parseDecimal(price);
  if (u === null || p === null) return null;
  const t = parseDecimal(taxes) ?? 0;
  return type === 'buy' ? u * p + t : u * p - t;
}

export type TxFormulaField = 'quantity' | 'price' | 'taxes';

// The live result of a field: null when the trimmed text is empty or no formula (and for the units
// of the cash dialog); else the formula's value or error with u = units, p = price, t = total.
export function evaluateTxField(field: TxFormulaField, form: Pick<TxForm, 'type' | TxFormulaField>, itemId: string): FormulaResult | null {
  const text = form[field].trim();
  if (text === '' || !isFormula(text)) return null;
  if (field === 'quantity' && isCashDialog(itemId)) return null;
  return evaluateFormula(text, {
    u: parseDecimal(form.quantity),
    p: parseDecimal(form.price),
    t: txDialogTotal(form.type, form.quantity, form.price, form.taxes),
  });
}

// The texts after evaluating and applying the units, price and fees formulas in that order; a
// formula that fails stays as typed.
export function applyTxFormulas<F extends Pick<TxForm, 'type' | TxFormulaField>>(form: F, itemId: string, locale?: string): F {
  let out = form;
  for (const field of ['quantity', 'price', 'taxes'] as const) {
    const r = evaluateTxField(field, out, itemId);
    if (r && r.error === undefined) out = { ...out, [field]: txFieldText(field, r.value, itemId, locale) };
  }
  return out;
}

// What is wrong with a number field, shown under it (a formula's own result line is shown instead):
// a text that is neither a number nor, where formulas are read, a formula. Null for an empty field.
export function txFieldError(field: TxFormulaField, form: Pick<TxForm, 'type' | TxFormulaField>, itemId: string): string | null {
  const text = form[field].trim();
  if (text === '' || parseDecimal(text) !== null) return null;
  const cash = isCashDialog(itemId);
  if (isFormula(text) && !(field === 'quantity' && cash)) return null;
  if (field === 'taxes') return 'Fees / Taxes must be a number or a formula';
  if (field === 'price') return form.type === 'dividend' ? 'Dividend / Interest must be a number or a formula' : 'Price must be a number or a formula';
  return cash ? 'Amount must be a number (no formula here)' : 'Units must be a number or a formula';
}

// Whether the dialog may be submitted: a valid date and time (the start date and time while
// recurring, and an end date that is empty or reads), so that a cleared date never moves a record
// to today; then the units on the cash
// dialog, otherwise units and price (per-unit value for a dividend) must parse.
export function hasRequiredValues(form: TxForm, itemId: string): boolean {
  if (form.isRecurring && (!validDate(form.startDate) || !validDate(form.startTime))) return false;
  if (form.isRecurring && optionalDateError(form.endDateText, form.endDate) !== null) return false;
  if (!form.isRecurring && (!validDate(form.date) || !validDate(form.time))) return false;
  if (isCashDialog(itemId)) return parseDecimal(form.quantity) !== null;
  return parseDecimal(form.quantity) !== null && parseDecimal(form.price) !== null;
}

interface TxValues {
  type: TransactionType | OtherWord;
  quantity: number | null;
  price: number | null;
  amount: number | null;
  taxes: number;
  notes: string | null;
}

export type TransactionDialogResult = { kind: 'transaction'; date: string } & TxValues;
export type RecurringDialogResult = { kind: 'recurring'; frequency: Frequency; start_date: string; end_date: string | null } & TxValues;
export type TxDialogResult = TransactionDialogResult | RecurringDialogResult;

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The dialog's result for the controls `form` (after formulas were applied) of a dialog that opened
// as `opened`; null when the required values are missing.
export function transactionDialogResult(data: TxDialogData, opened: TxForm, form: TxForm, now: Date, locale?: string): TxDialogResult | null {
  const f = applyTxFormulas(form, data.itemId, locale);
  if (!hasRequiredValues(f, data.itemId)) return null;
  const cash = isCashDialog(data.itemId);
  const record = data.transaction ?? data.recurring;

  const typeKept = record !== undefined && f.type === opened.type;
  let type: TransactionType | OtherWord = f.type === null ? (record?.type ?? 'buy') : f.type === 'dividend' && cash ? 'buy' : f.type;
  // An untouched type submits what is stored (an interest row of the cash account stays one, and a
  // word the dialog does not offer, written by another program, is not turned into a buy).
  if (typeKept && (record.type === 'buy' || record.type === 'sell' || record.type === 'dividend' || !isTransactionType(record.type))) {
    type = record.type;
  }

  const untouched = typeKept && f.quantity === opened.quantity && f.price === opened.price && f.taxes === opened.taxes;
  let quantity: number | null;
  let price: number | null;
  let amount: number | null;
  let taxes: number;
  if (untouched) {
    quantity = num(record.quantity);
    price = num(record.price);
    amount = num(record.amount);
    taxes = num(record.taxes) ?? 0;
  } else {
    // Without a stored record every field is read from its text.
    const value = (text: string, first: string, stored: number | null | undefined) => (record ? submittedNumber(text, first, stored) : editedNumber(text));
    quantity = value(f.quantity, opened.quantity, unitsSource(data));
    price = cash ? 1 : value(f.price, opened.price, priceSource(data));
    taxes = value(f.taxes, opened.taxes, record?.taxes) ?? 0;
    if (cash && f.type !== 'dividend') amount = round4((quantity ?? 0) * (price ?? 1));
    else if (f.type === 'dividend' && !cash) {
      amount = quantity !== null && price !== null ? round4(quantity * price) : num(record?.amount);
    } else amount = null;
  }
  const notes = f.notes === opened.notes && record ? (record.notes ?? null) : f.notes.trim() || null;
  const values: TxValues = { type, quantity, price, amount, taxes, notes };

  if (f.isRecurring) {
    const tpl = data.recurring;
    const start_date = keptDateTime(tpl?.start_date, { date: opened.startDate, time: opened.startTime }, { date: f.startDate, time: f.startTime }, now);
    const end_date = validDate(f.endDate)
      ? keptDateTime(tpl?.end_date, { date: opened.endDate, time: opened.startTime }, { date: f.endDate, time: f.startTime }, now)
      : null;
    return { kind: 'recurring', frequency: f.frequency, start_date, end_date, ...values };
  }
  const date = keptDateTime(data.transaction?.date, { date: opened.date, time: opened.time }, { date: f.date, time: f.time }, now);
  return { kind: 'transaction', date, ...values };
}

// The record to save for a transaction result on item `itemId`, editing `edited` (none when
// adding). An edited transaction keeps its id, mirror and recurring links. On the clearing account an
// edited credit or debit stays one: "debit" when the result says sell, else "credit".
export function transactionToSave(result: TransactionDialogResult, itemId: string, edited?: Transaction): Transaction {
  let type = result.type;
  if (itemId === kCashItemId && edited && (edited.type === 'credit' || edited.type === 'debit')) {
    type = result.type === 'sell' ? 'debit' : 'credit';
  }
  return {
    id: edited?.id ?? '',
    item_id: itemId,
    type,
    date: result.date,
    quantity: result.quantity,
    price: result.price,
    amount: result.amount,
    taxes: result.taxes ?? 0,
    notes: result.notes,
    mirror_tx_id: edited?.mirror_tx_id ?? null,
    recurring_id: edited?.recurring_id ?? null,
  };
}

// The template to save for a recurring result; an edited template keeps its id and its last
// generated date (a new one has none), so that saving does not generate past occurrences again.
export function recurringToSave(result: RecurringDialogResult, itemId: string, edited?: RecurringTransaction): RecurringTransaction {
  return {
    id: edited?.id ?? '',
    item_id: itemId,
    type: result.type,
    frequency: result.frequency,
    start_date: result.start_date,
    end_date: result.end_date,
    quantity: result.quantity,
    price: result.price,
    amount: result.amount,
    taxes: result.taxes ?? 0,
    notes: result.notes,
    last_generated_date: edited?.last_generated_date ?? null,
  };
}

// ---- quote dialog

export type StoredQuote = QuotePoint;

export interface QuoteForm {
  date: Date | null;
  time: Date | null;
  price: string;
  open: string;
  low: string;
  high: string;
  volume: string;
}

export type QuoteDialogResult = Omit<QuoteRow, 'id' | 'item_id'>;

export const kPriceNotANumber = 'Price must be a number';
const kOptionalDigits = { min: 0, max: 12 };

// The controls as the quote dialog opens: an edited quote's time and values (price with its cents
// and up to 4 fraction digits, the others with 0 to 12); a new quote at now with the minutes rounded down to a
// quarter hour.
export function initialQuoteForm(quote: StoredQuote | undefined, locale: string | undefined, now: Date): QuoteForm {
  let at: Date;
  if (quote) at = parseDialogDate(quote.timestamp, now);
  else {
    at = new Date(now.getTime());
    at.setMinutes(at.getMinutes() - (at.getMinutes() % 15), 0, 0);
  }
  const opt = (v: number | null | undefined) => formatDecimalField(v, locale, kOptionalDigits);
  return {
    date: at,
    time: new Date(at.getTime()),
    price: quote ? moneyFieldText(quote.price, locale) : '',
    open: opt(quote?.open),
    low: opt(quote?.low),
    high: opt(quote?.high),
    volume: opt(quote?.volume),
  };
}

// The price field's error: required when blank, "Price must be a number" when it does not parse.
export function quotePriceError(text: string): 'required' | typeof kPriceNotANumber | null {
  if (text.trim() === '') return 'required';
  return parseDecimal(text) === null ? kPriceNotANumber : null;
}

// The text under the price field: why the quote cannot be submitted; a blank price is named only
// once the field was left (a new quote opens blank).
export function quotePriceHint(text: string, left: boolean): string | null {
  const error = quotePriceError(text);
  if (error === 'required') return left ? 'Enter a price' : null;
  return error;
}

// The text under an optional figure of the quote dialog that does not read: it is saved empty.
export function quoteOptionalHint(text: string): string | null {
  return text.trim() === '' || parseDecimal(text) !== null ? null : 'Not a number: saved empty';
}

// The submitted quote, or null while the date or time is empty or invalid or the price does not
// parse (the submit button is then disabled): a cleared date must not store the quote at today,
// where it would replace the day's quote.
// Untouched fields and an untouched time submit the stored values; an edited price is rounded to 4
// fraction digits, edited optional values are taken as parsed (null when they do not parse).
export function quoteDialogResult(stored: StoredQuote | undefined, opened: QuoteForm, form: QuoteForm, now: Date): QuoteDialogResult | null {
  if (!validDate(form.date) || !validDate(form.time)) return null;
  if (quotePriceError(form.price) !== null) return null;
  const price = submittedNumber(form.price, opened.price, stored?.price);
  if (price === null) return null;
  const optional = (key: 'open' | 'low' | 'high' | 'volume') => (form[key] === opened[key] && stored ? num(stored[key]) : parseDecimal(form[key]));
  return {
    timestamp: keptDateTime(stored?.timestamp, opened, form, now),
    price,
    open: optional('open'),
    low: optional('low'),
    high: optional('high'),
    volume: optional('volume'),
  };
}

// The line under a number field: "⚠ <error>" in red or "= <value>" (0 to 4 fraction digits in the
// locale) in green; null when there is nothing to show.
// The colour of a field's error text.
export const kErrorColor = '#d32f2f';

export function formulaResultLine(result: FormulaResult | null, locale?: string): { text: string; color: string } | null {
  if (!result) return null;
  if (result.error !== undefined) return { text: `⚠ ${result.error}`, color: kErrorColor };
  const value = new Intl.NumberFormat(locale, { minimumFractionDigits: 0, maximumFractionDigits: 4 }).format(result.value);
  return { text: `= ${value}`, color: '#388e3c' };
}
