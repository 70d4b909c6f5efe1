import { afterAll, describe, expect, it } from 'vitest';

import type { RecurringTransaction, Transaction } from '../models';
import {
  composeLocalDateTime,
  defaultsForType,
  txFieldError,
  txFieldText,
  evaluateTxField,
  formulaResultLine,
  hasRequiredValues,
  initialQuoteForm,
  initialTxForm,
  quoteDialogResult,
  quoteOptionalHint,
  quotePriceError,
  quotePriceHint,
  recurringToSave,
  transactionDialogResult,
  transactionToSave,
  txDialogTotal,
  type RecurringDialogResult,
  type TransactionDialogResult,
  type TxDialogData,
  type TxForm,
} from './tx-dialog';
import { recurringTransaction, transaction } from '../testing/records';

// Dates of the case tables are built when the file loads, so the zone is pinned first.
const originalTz = process.env['TZ'];
process.env['TZ'] = 'Europe/Zurich';
afterAll(() => {
  process.env['TZ'] = originalTz;
});

const now = new Date('2024-05-15T10:44:31.250Z');

const stock: Transaction = transaction({
  id: '41',
  item_id: '7',
  type: 'buy',
  date: '2024-01-10T14:30:45.000Z',
  quantity: 0.123456789,
  price: 1234.56789,
  amount: 152.5,
  taxes: 0.000123,
  notes: ' keep my blanks ',
  mirror_tx_id: '42',
  recurring_id: '3',
});

function open(data: TxDialogData, locale = 'de-CH'): { opened: TxForm; edit: (patch: Partial<TxForm>) => ReturnType<typeof transactionDialogResult> } {
  const opened = initialTxForm(data, locale, now);
  return { opened, edit: (patch) => transactionDialogResult(data, opened, { ...opened, ...patch }, now, locale) };
}

describe('transaction dialog: untouched values come back as stored', () => {
  const editBuy: TxDialogData = { mode: 'edit', itemId: '7', transaction: stock };

  it('opens with 4-digit texts and the stored time as a local time', () => {
    const { opened } = open(editBuy);
    expect([opened.quantity, opened.price, opened.taxes]).toEqual(['0.1235', '1234.5679', '0.0001']);
    expect(opened.time!.getHours()).toBe(15); // 14:30 UTC in winter Zurich
  });

  it.each([
    ['nothing', {}, { quantity: 0.123456789, price: 1234.56789, taxes: 0.000123, amount: 152.5, date: '2024-01-10T14:30:45.000Z', notes: ' keep my blanks ' }],
    [
      'the notes',
      { notes: 'fees included' },
      { quantity: 0.123456789, price: 1234.56789, amount: 152.5, date: '2024-01-10T14:30:45.000Z', notes: 'fees included' },
    ],
    ['the price', { price: '1234,5' }, { quantity: 0.123456789, price: 1234.5, taxes: 0.000123, amount: null }],
    ['the units', { quantity: '0.123456789' }, { quantity: 0.1235, price: 1234.56789, amount: null }],
    ['the taxes', { taxes: '1.23456' }, { quantity: 0.123456789, taxes: 1.2346, amount: null }],
    ['the time', { time: new Date(2024, 0, 10, 16, 0) }, { date: '2024-01-10T15:00:00.000Z', amount: 152.5, quantity: 0.123456789 }],
    ['the day', { date: new Date(2024, 0, 11) }, { date: '2024-01-11T14:30:00.000Z' }],
  ])('editing %s', (_what, patch, expected) => {
    const r = open(editBuy).edit(patch) as TransactionDialogResult;
    expect(r.kind).toBe('transaction');
    expect(r).toMatchObject({ type: 'buy', ...expected });
  });

  it('switching the type gives up the stored amount', () => {
    const r = open(editBuy).edit({ type: 'sell' })!;
    expect(r).toMatchObject({ type: 'sell', quantity: 0.123456789, amount: null });
  });

  it('an untouched edit saves the record unchanged, links included', () => {
    const r = open(editBuy).edit({}) as TransactionDialogResult;
    expect(transactionToSave(r, '7', stock)).toEqual(stock);
  });

  it('also in a locale whose decimal sign is a comma', () => {
    const r = open(editBuy, 'fr-FR').edit({}) as TransactionDialogResult;
    expect(transactionToSave(r, '7', stock)).toEqual(stock);
    expect(open(editBuy, 'fr-FR').opened.price).toBe('1234,5679');
  });
});

describe('transaction dialog: new entries', () => {
  const add: TxDialogData = { mode: 'add', itemId: '7', latestPrice: 25, availableUnits: 10 };

  it('starts at the current hour', () => {
    const { opened } = open(add);
    expect(composeLocalDateTime(opened.date, opened.time, now)).toBe('2024-05-15T10:00:00.000Z');
    expect(opened.type).toBe('buy');
  });

  it.each([
    // units, price, taxes → quantity, price, taxes
    ['500/p', '25', '', 20, 25, 0],
    ['11', '550/u', '', 11, 50, 0],
    ['20', '25', 't*0.0025', 20, 25, 1.25],
    ['1/3', '3', '', 0.3333, 3, 0],
  ])('units %j, price %j, taxes %j', (quantity, price, taxes, q, p, t) => {
    const r = open(add).edit({ quantity, price, taxes })!;
    expect(r).toMatchObject({ kind: 'transaction', type: 'buy', quantity: q, price: p, taxes: t, amount: null, notes: null });
  });

  it('fills the defaults of the opening type and submits them as shown', () => {
    const { opened, edit } = open(add);
    expect([opened.quantity, opened.price]).toEqual(['', '25.00']);
    expect(edit({ quantity: '4' })).toMatchObject({ quantity: 4, price: 25 });
  });

  it.each([
    // type, previous type, price shown → units, price
    ['sell', 'buy', '30', '10', '30'],
    ['sell', 'buy', ' ', '10', '25.00'],
    ['buy', 'sell', '30', '', '30'],
    ['dividend', 'buy', '30', '10', ''],
    ['buy', 'dividend', '0.5', '', '25.00'],
  ] as const)('switching to %s from %s with price %j', (type, previous, price, units, newPrice) => {
    expect(defaultsForType(type, previous, { price }, add, 'en-US')).toEqual({ quantity: units, price: newPrice });
  });

  it.each([
    // field, item, value → text: money and prices with their cents, units with the digits they carry
    ['taxes', '10', 0, '0.00'],
    ['taxes', '10', 2.5, '2.50'],
    ['taxes', '10', 0.125, '0.125'],
    ['price', '10', 15, '15.00'],
    ['price', '10', 12.34567, '12.3457'],
    ['quantity', '10', 10, '10'],
    ['quantity', '10', 0.3333, '0.3333'],
    ['quantity', '1', 15000, '15000.00'], // the cash dialog's units are its amount of money
    ['taxes', '10', null, ''],
  ] as const)('the %s field of item %s shows %j as %j', (field, itemId, value, text) => {
    expect(txFieldText(field, value, itemId, 'en-US')).toBe(text);
  });

  it.each([
    // field, item, type, text → the error under the field (null: none, or the formula's own line)
    ['price', '10', 'buy', 'abc', 'Price must be a number or a formula'],
    ['price', '10', 'dividend', 'abc', 'Dividend / Interest must be a number or a formula'],
    ['price', '10', 'buy', '12,50', null],
    ['price', '10', 'buy', '550/u', null],
    ['price', '10', 'buy', '', null],
    ['quantity', '10', 'buy', '10 Sh', 'Units must be a number or a formula'],
    ['quantity', '10', 'buy', '50+50', null],
    ['quantity', '1', 'buy', '50+50', 'Amount must be a number (no formula here)'],
    ['quantity', '1', 'buy', '1.500,25', null],
    ['taxes', '10', 'sell', '€3', 'Fees / Taxes must be a number or a formula'],
    ['taxes', '10', 'sell', 't*0.01', null],
  ] as const)('the %s field of item %s (%s) holding %j: %j', (field, itemId, type, text, error) => {
    const form = { type, quantity: '1', price: '1', taxes: '', [field]: text };
    expect(txFieldError(field, form, itemId)).toBe(error);
  });

  it('a template whose end date was typed as no date is not submitted as one without an end', () => {
    const { opened, edit } = open(add);
    const recurring = { quantity: '2', price: '12', isRecurring: true };
    expect(hasRequiredValues({ ...opened, ...recurring, endDate: null, endDateText: 'abc' }, '7')).toBe(false);
    expect(edit({ ...recurring, endDate: null, endDateText: 'abc' })).toBeNull();
    expect(edit({ ...recurring, endDate: null, endDateText: '' })).toMatchObject({ kind: 'recurring', end_date: null });
  });

  it('the cash dialog defaults its price to 1', () => {
    expect(defaultsForType('sell', null, { price: '' }, { itemId: '1', latestPrice: 5, availableUnits: null })).toEqual({ quantity: '', price: '1' });
  });

  it('a dividend carries units x per-unit as its amount', () => {
    expect(open(add).edit({ type: 'dividend', quantity: '10', price: '0,35' })).toMatchObject({ type: 'dividend', amount: 3.5, price: 0.35 });
  });

  it('refuses to submit without the required values', () => {
    const { opened, edit } = open(add);
    expect(edit({ price: '' })).toBeNull();
    expect(edit({ price: 'p*2' })).toBeNull(); // the formula fails and stays as typed
    expect(edit({ type: 'dividend', quantity: '', price: '1' })).toBeNull();
    // A buy opens with the latest price and no units: without units it is no buy.
    expect(opened).toMatchObject({ type: 'buy', quantity: '', price: '25.00' });
    expect(edit({})).toBeNull();
    expect(edit({ type: 'sell', quantity: ' ', price: '25' })).toBeNull();
    expect(edit({ quantity: '3' })).toMatchObject({ type: 'buy', quantity: 3, price: 25 });
    expect(hasRequiredValues({ ...opened, price: '1', isRecurring: true, startDate: null }, '7')).toBe(false);
  });

  it('an empty or invalid date or time blocks the submission, new or edited, rather than saving today', () => {
    const invalid = new Date(Number.NaN);
    const cases: Partial<TxForm>[] = [{ date: null }, { time: null }, { date: invalid }, { time: invalid }];
    for (const data of [add, { mode: 'edit', itemId: '7', transaction: stock } as TxDialogData]) {
      for (const patch of cases) expect(open(data).edit({ price: '12', ...patch }), JSON.stringify(patch)).toBeNull();
    }
    // The same dialog on the cash account, and a recurring template, whose own dates count instead.
    expect(open({ mode: 'add', itemId: '1' }).edit({ quantity: '100', date: null })).toBeNull();
    expect(open(add).edit({ quantity: '2', price: '12', isRecurring: true, date: null })).not.toBeNull();
  });

  it('a recurring template takes the start time for its end day', () => {
    const r = open(add).edit({
      quantity: '2',
      price: '25',
      isRecurring: true,
      frequency: 'weekly',
      startDate: new Date(2024, 5, 3),
      startTime: new Date(2024, 5, 3, 9, 15),
      endDate: new Date(2024, 11, 30),
    }) as RecurringDialogResult;
    expect(r).toMatchObject({ kind: 'recurring', frequency: 'weekly', start_date: '2024-06-03T07:15:00.000Z', end_date: '2024-12-30T08:15:00.000Z' });
    expect(recurringToSave(r, '7').last_generated_date).toBeNull();
  });
});

describe('transaction dialog: cash account', () => {
  const credit: Transaction = transaction({
    id: '9',
    item_id: '1',
    type: 'credit',
    date: '2024-02-01T12:00:00.000Z',
    quantity: null,
    price: null,
    amount: 100,
    taxes: 0,
    notes: 'Buy Foo',
    mirror_tx_id: '8',
    recurring_id: null,
  });

  it('a credit of 100 gives units 100, price 1, amount 100', () => {
    const r = open({ mode: 'add', itemId: '1' }).edit({ quantity: '100' });
    expect(r).toMatchObject({ type: 'buy', quantity: 100, price: 1, amount: 100 });
  });

  it('does not evaluate a formula in its amount field, which then blocks submitting', () => {
    const form = { ...initialTxForm({ mode: 'add', itemId: '1' }, 'en-US', now), quantity: '50*2' };
    expect(evaluateTxField('quantity', form, '1')).toBeNull();
    expect(transactionDialogResult({ mode: 'add', itemId: '1' }, form, form, now)).toBeNull();
  });

  it('an untouched mirror credit is saved as it is; a changed one stays a credit or becomes a debit', () => {
    const data: TxDialogData = { mode: 'edit', itemId: '1', transaction: credit };
    const same = open(data).edit({}) as TransactionDialogResult;
    expect(transactionToSave(same, '1', credit)).toEqual(credit);
    const more = open(data).edit({ quantity: '120' }) as TransactionDialogResult;
    expect(transactionToSave(more, '1', credit)).toMatchObject({ type: 'credit', quantity: 120, price: 1, amount: 120, mirror_tx_id: '8' });
    const debit = open(data).edit({ type: 'sell' }) as TransactionDialogResult;
    expect(transactionToSave(debit, '1', credit).type).toBe('debit');
  });

  it('an untouched interest row keeps its type', () => {
    const interest: Transaction = transaction({ ...credit, type: 'dividend', quantity: 3, price: 1, amount: 3, mirror_tx_id: null });
    const r = open({ mode: 'edit', itemId: '1', transaction: interest }).edit({}) as TransactionDialogResult;
    expect(transactionToSave(r, '1', interest)).toEqual(interest);
  });
});

describe('saving an edited template', () => {
  const tpl: RecurringTransaction = recurringTransaction({
    id: '5',
    item_id: '7',
    type: 'buy',
    frequency: 'monthly',
    start_date: '2024-01-31',
    end_date: null,
    quantity: 2,
    price: 10.12345,
    amount: null,
    taxes: 0,
    notes: 'plan',
    last_generated_date: '2024-04-30T00:00:00+00:00',
  });

  it('keeps its start text and last generated date when only the notes change', () => {
    const r = open({ mode: 'edit', itemId: '7', recurring: tpl }).edit({ notes: 'savings plan' }) as RecurringDialogResult;
    expect(r.kind).toBe('recurring');
    expect(recurringToSave(r, '7', tpl)).toEqual({ ...tpl, notes: 'savings plan' });
  });
});

describe('live result line', () => {
  it('shows the value of a formula or its error, nothing for a plain number', () => {
    const form = { type: 'buy' as const, quantity: '500/p', price: '25', taxes: 't*0.0025' };
    expect(formulaResultLine(evaluateTxField('quantity', form, '7'), 'de-CH')).toEqual({ text: '= 20', color: '#388e3c' });
    expect(formulaResultLine(evaluateTxField('price', form, '7'))).toBeNull();
    expect(formulaResultLine(evaluateTxField('taxes', { ...form, quantity: '20' }, '7'), 'en-US')).toEqual({ text: '= 1.25', color: '#388e3c' });
    expect(formulaResultLine(evaluateTxField('quantity', { ...form, price: '' }, '7'))).toEqual({ text: '⚠ Variable "p" is not set', color: '#d32f2f' });
  });
});

describe('txDialogTotal', () => {
  it.each([
    ['buy', '10', '5', '2', 52],
    ['sell', '10', '5', '2', 48],
    ['dividend', '10', '0.5', '1', 4],
    ['buy', '10', '5', 'x', 50],
    ['buy', '', '5', '2', null],
  ] as const)('%s %s x %s with taxes %s', (type, u, p, t, total) => {
    expect(txDialogTotal(type, u, p, t)).toBe(total);
  });
});

describe('quote dialog', () => {
  const stored = { timestamp: '2024-01-15T14:32:17.000Z', price: 101.123456, open: 100.1234567891234, low: null, high: 102, volume: 1500 };

  it('an untouched quote, or one with only its volume changed, keeps its time and values', () => {
    const opened = initialQuoteForm(stored, 'de-DE', now);
    expect([opened.price, opened.open, opened.volume]).toEqual(['101,1235', '100,123456789123', '1500']);
    expect(quoteDialogResult(stored, opened, opened, now)).toEqual({ ...stored });
    expect(quoteDialogResult(stored, opened, { ...opened, volume: '1600,5' }, now)).toEqual({ ...stored, volume: 1600.5 });
  });

  it('a time set to 16:00 in Zurich saves 15:00:00Z; an edited price is rounded', () => {
    const opened = initialQuoteForm(stored, 'en-US', now);
    expect(opened.time!.getHours()).toBe(15);
    const r = quoteDialogResult(stored, opened, { ...opened, time: new Date(2024, 0, 15, 16, 0), price: '99.123456' }, now);
    expect(r).toMatchObject({ timestamp: '2024-01-15T15:00:00.000Z', price: 99.1235 });
  });

  it('an empty or invalid date or time blocks the submission instead of storing the quote at today', () => {
    const invalid = new Date(Number.NaN);
    for (const quote of [stored, undefined]) {
      const opened = initialQuoteForm(quote, 'en-US', now);
      for (const patch of [{ date: null }, { time: null }, { date: invalid }, { time: invalid }]) {
        expect(quoteDialogResult(quote, opened, { ...opened, price: '25', ...patch }, now), JSON.stringify(patch)).toBeNull();
      }
    }
  });

  it.each([
    // stored price, locale → the price field as the dialog opens: cents, and up to 4 digits it carries
    [10.5, 'en-US', '10.50'],
    [12, 'de-DE', '12,00'],
    [0.123456, 'en-US', '0.1235'],
    [1234.5678, 'de-DE', '1234,5678'],
  ] as const)('a stored price %j opens in %s as %j', (price, locale, text) => {
    expect(initialQuoteForm({ ...stored, price }, locale, now).price).toBe(text);
  });

  it.each([
    // price text, field left → text under the price
    ['abc', false, 'Price must be a number'],
    ['50+50', true, 'Price must be a number'],
    ['', false, null],
    [' ', true, 'Enter a price'],
    ['12,5', true, null],
  ] as const)('a price of %j (left: %s) says %j', (text, left, hint) => {
    expect(quotePriceHint(text, left)).toBe(hint);
  });

  it.each([
    ['', null],
    ['1.234,5', null],
    ['n/a', 'Not a number: saved empty'],
    ['1e3', 'Not a number: saved empty'],
  ] as const)('an optional figure of %j says %j', (text, hint) => {
    expect(quoteOptionalHint(text)).toBe(hint);
  });

  it('a price that is no number blocks the submission', () => {
    const opened = initialQuoteForm(stored, 'en-US', now);
    expect(quotePriceError('abc')).toBe('Price must be a number');
    expect(quotePriceError(' ')).toBe('required');
    expect(quotePriceError('1,5')).toBeNull();
    expect(quoteDialogResult(stored, opened, { ...opened, price: 'abc' }, now)).toBeNull();
  });

  it('a new quote starts on the quarter hour; optional text that is no number is null', () => {
    const opened = initialQuoteForm(undefined, 'en-US', now);
    expect(opened.time!.getMinutes()).toBe(30);
    expect(opened.price).toBe('');
    const r = quoteDialogResult(undefined, opened, { ...opened, price: '5', open: 'n/a', volume: '1e3' }, now);
    expect(r).toEqual({ timestamp: '2024-05-15T10:30:00.000Z', price: 5, open: null, low: null, high: null, volume: null });
  });

  it('keeps the offset valid at the entered moment across a daylight-saving change', () => {
    const summer = { timestamp: '2024-03-30T10:00:00.000Z', price: 1 };
    const opened = initialQuoteForm(summer, 'en-US', now);
    const r = quoteDialogResult(summer, opened, { ...opened, date: new Date(2024, 2, 31) }, now)!;
    expect(r.timestamp).toBe('2024-03-31T09:00:00.000Z');
  });
});
