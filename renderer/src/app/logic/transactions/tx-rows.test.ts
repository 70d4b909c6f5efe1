import { readFileSync } from 'node:fs';
import { afterAll, describe, expect, it } from 'vitest';

import { fifoHolding } from '../portfolio/fifo';
import type { RecurringTransaction, Transaction } from '../models';
import {
  buildTxRows,
  cashLedger,
  fifoTranches,
  filterTxRows,
  linkedEntriesWarning,
  rowResults,
  sortTxRows,
  txAmount,
  txFooter,
  txRowCountText,
  txTypeLabel,
  visibleTransactions,
} from './tx-rows';
import {
  initialTxForm,
  initialTxType,
  otherTypeWord,
  transactionDialogResult,
  transactionToSave,
  txDialogTotal,
  type TransactionDialogResult,
} from './tx-dialog';
import { nextDueDate } from './recurring';
import { isRecurringFrequency, isTransactionType, type OtherWord, type TransactionType } from '../contract.generated';
import { recurringTransaction, transaction } from '../testing/records';

const originalTz = process.env['TZ'];
process.env['TZ'] = 'Europe/Zurich';
afterAll(() => {
  process.env['TZ'] = originalTz;
});

const tx = (id: string, type: TransactionType | OtherWord, date: string, fields: Partial<Transaction> = {}): Transaction =>
  transaction({ id, item_id: '7', type, date: `${date}T12:00:00.000Z`, taxes: 0, ...fields });

// Buy, buy, dividend, partial sell, oversell.
const b1 = tx('1', 'buy', '2024-01-10', { quantity: 10, price: 10, taxes: 5, notes: 'Initial fee waived', mirror_tx_id: '100' });
const b2 = tx('2', 'buy', '2024-02-10', { quantity: 10, price: 12, notes: 'Top-up' });
const d1 = tx('3', 'dividend', '2024-03-10', { amount: 22.5, taxes: 2.5, notes: 'Q1 dividend' });
const s1 = tx('4', 'sell', '2024-04-10', { quantity: 15, price: 14, taxes: 10, notes: 'Partial exit fee' });
const s2 = tx('5', 'sell', '2024-05-10', { quantity: 10, price: 15, notes: 'Oversold' });
const fixture = [b1, b2, d1, s1, s2];
const latest = { price: 16, timestamp: '2024-06-01T15:30:00.000Z' };

describe('txAmount', () => {
  it.each<[TransactionType, Partial<Transaction>, number | null]>([
    ['buy', { quantity: 10, price: 5, taxes: 2 }, 52],
    // An imported trade carries units x price as its amount; its fees still count, as in its mirror.
    ['buy', { quantity: 10, price: 5, taxes: 2, amount: 50 }, 52],
    ['sell', { quantity: 15, price: 150, taxes: 7, amount: 2250 }, 2243],
    // On the clearing account a credit or debit entered as a buy or sell counts its amount.
    ['buy', { item_id: '1', quantity: 100, price: 1, taxes: 2, amount: 100 }, 100],
    ['sell', { item_id: '1', quantity: 12.5, price: 1, amount: 12.5 }, 12.5],
    ['sell', { quantity: 10, price: 5, taxes: 2 }, 48],
    ['dividend', { amount: 30, taxes: 5 }, 25],
    ['dividend', { quantity: 10, price: 0.5, taxes: 1 }, 4],
    ['credit', { quantity: 7 }, 7],
    ['debit', { quantity: 2, price: 3 }, 6],
    ['credit', { amount: 12 }, 12],
    ['buy', { quantity: 10, price: 5, taxes: Number.NaN }, 50],
    ['buy', { price: 5 }, null],
    ['sell', { quantity: Number.POSITIVE_INFINITY, price: 5 }, null],
  ])('%s %j → %s', (type, fields, amount) => {
    expect(txAmount({ type, ...fields })).toBe(amount);
  });
});

describe('rows of the tab', () => {
  it('other items drop credits and debits; the clearing account hides mirrors of its own listed records', () => {
    const own = tx('20', 'buy', '2024-01-01', { item_id: '1', quantity: 5, mirror_tx_id: '21' });
    const mirrorOfOwn = tx('21', 'debit', '2024-01-01', { item_id: '1', amount: 5, mirror_tx_id: '20' });
    const mirrorOfStock = tx('22', 'credit', '2024-01-02', { item_id: '1', amount: 50, mirror_tx_id: '4' });
    expect(visibleTransactions([b1, mirrorOfStock], '7').map((t) => t.id)).toEqual(['1']);
    expect(visibleTransactions([own, mirrorOfOwn, mirrorOfStock], '1').map((t) => t.id)).toEqual(['20', '22']);
  });

  it('templates follow the transactions with their next due date', () => {
    const tpl: RecurringTransaction = recurringTransaction({
      id: '8',
      item_id: '7',
      type: 'buy',
      frequency: 'monthly',
      start_date: '2024-01-31',
      quantity: 1,
      price: 10,
      taxes: 1,
      last_generated_date: '2024-01-31T00:00:00+00:00',
    });
    const ended: RecurringTransaction = recurringTransaction({ ...tpl, id: '9', end_date: '2024-02-01' });
    const rows = buildTxRows([b1], [tpl, ended], '7');
    expect(rows.map((r) => [r.kind, r.id, r.sortDate, r.displayDate, r.amount])).toEqual([
      ['transaction', '1', '2024-01-10T12:00:00.000Z', '2024-01-10T12:00:00.000Z', 105],
      ['recurring', '8', '2024-02-29', '2024-02-29', 11],
      ['recurring', '9', '2024-01-31', null, 11],
    ]);
  });

  it.each([
    ['buy fee', ['1']],
    ['s', ['4', '5']],
    ['type:div', ['3']],
    ['fee', ['1', '4']],
    ['b  s', ['1', '2', '4', '5']],
    ['FEE exit', ['4']],
    ['+', []],
    ['  ', ['1', '2', '3', '4', '5']],
  ])('the filter %j shows %j', (text, ids) => {
    expect(filterTxRows(buildTxRows(fixture, [], '7'), text).map((r) => r.id)).toEqual(ids);
  });

  it('counts shown rows only while filtering', () => {
    expect(txRowCountText(2, 5, ' sell ')).toBe('(2/5)');
    expect(txRowCountText(5, 5, '')).toBe('(5)');
  });

  it('sorts numbers with missing values lowest and keeps ties in their order', () => {
    const rows = buildTxRows([b1, d1, b2, tx('6', 'buy', '2024-01-10', { quantity: 10, price: 1 })], [], '7');
    expect(sortTxRows(rows, 'quantity', 'asc').map((r) => r.id)).toEqual(['3', '1', '2', '6']);
    expect(sortTxRows(rows, 'quantity', 'desc').map((r) => r.id)).toEqual(['1', '2', '6', '3']);
    expect(sortTxRows(rows, 'date', 'asc').map((r) => r.id)).toEqual(['1', '6', '2', '3']);
    expect(sortTxRows(rows, 'notes', 'asc').map((r) => r.id)).toEqual(['6', '1', '3', '2']);
  });
});

describe('cash ledger', () => {
  it('runs in date order with equal dates by integer id', () => {
    const c10 = tx('10', 'debit', '2024-03-01', { item_id: '1', amount: 30 });
    const c9 = tx('9', 'credit', '2024-03-01', { item_id: '1', amount: 100 });
    const interest = tx('11', 'dividend', '2024-03-02', { item_id: '1', amount: 5, taxes: 1 });
    const buy = tx('12', 'buy', '2024-03-03', { item_id: '1', quantity: 20, taxes: 2 });
    const noEntry = tx('13', 'credit', '2024-03-04', { item_id: '1' });
    const ledger = cashLedger([c10, c9, interest, buy, noEntry]);
    expect([...ledger.balances]).toEqual([
      ['9', 100],
      ['10', 70],
      ['11', 74],
      ['12', 92],
    ]);
    expect(ledger.total).toBe(92);
    expect(buildTxRows([c10, c9, noEntry], [], '1').map((r) => r.balance)).toEqual([70, 100, null]);
    expect(cashLedger([]).total).toBe(0);
  });
});

describe('first in, first out', () => {
  interface Vector {
    name: string;
    transactions: Partial<Transaction>[];
    quantity: number;
    costBasis: number;
  }
  const vectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/fifo.json', import.meta.url), 'utf8')) as { cases: Vector[] };

  it.each(vectors.cases.map((c) => [c.name, c] as const))('agrees with the core on %s', (_name, c) => {
    const txs = c.transactions.map((t, i) => ({ id: String(i + 1), item_id: '7', ...t }) as Transaction);
    for (const withDividends of [false, true]) {
      const t = fifoTranches(txs, withDividends);
      expect(t.units).toBeCloseTo(c.quantity, 9);
      expect(t.totalCost).toBeCloseTo(c.costBasis, 9);
    }
    const footer = txFooter(txs, [], null);
    expect(footer.average.units).toBeCloseTo(fifoHolding(txs).quantity, 9);
    expect(footer.average.amount).toBeCloseTo(fifoHolding(txs).costBasis, 9);
  });

  it('credits dividends to the held tranches and consumes credit in proportion', () => {
    expect(fifoTranches([b1, b2, d1], true)).toMatchObject({ units: 20, totalCost: 225, credit: 20, costPerUnit: 11.25, adjustedCostPerUnit: 10.25 });
    expect(fifoTranches([b1, b2, d1, s1], true)).toMatchObject({ units: 5, totalCost: 60, credit: 5 });
    expect(fifoTranches([b1, b2, d1, s1], false)).toMatchObject({ units: 5, totalCost: 60, credit: 0 });
  });
});

describe('row results', () => {
  const results = rowResults(fixture, latest.price, 'en-US');

  it('gives each sale, dividend and held buy its result', () => {
    const pct = (id: string) => [results.get(id)!.trans, results.get(id)!.invest];
    expect(pct('1')).toEqual([null, null]); // sold entirely
    expect(pct('2')).toEqual([null, null]); // sold by the oversell
    expect(results.get('3')!.trans).toBeCloseTo((20 / 225) * 100, 9);
    // The 15 units sold are the first lot's 10 (105) and 5 of the second (60): 11 a unit, less the
    // dividend credit of 1 a unit on each of them.
    expect(results.get('4')!.trans).toBeCloseTo(((200 / 15 - 11) / 11) * 100, 9);
    expect(results.get('4')!.invest).toBeCloseTo(((200 / 15 - 10) / 10) * 100, 9);
    expect(pct('5')).toEqual([null, null]); // more units than held
  });

  it('explains each result with the price and cost it used', () => {
    expect(results.get('4')!.transTooltip).toBe(
      'Transaction Result: 21.21%\nPrice: 13.3333 (incl. fees & taxes)\nFIFO Cost: 11.0000\nFormula: (Price - Cost) / Cost × 100',
    );
    expect(results.get('4')!.investTooltip).toBe(
      'Investment Result: 33.33%\nPrice: 13.3333 (incl. fees & taxes)\nAdj. FIFO Cost: 10.0000 (incl. dividends)\nFormula: (Price - Cost) / Cost × 100',
    );
    expect(results.get('3')!.transTooltip).toBe('Transaction Result: 8.89%\nDividend Amount: 20.00\nCost Basis: 225.00\nFormula: Dividend / Cost Basis × 100');
    expect(results.get('5')!.transTooltip).toBeNull();
  });

  it('a partly sold buy shows the simulated result of its rest at the latest price', () => {
    const partly = rowResults([b1, b2, d1, s1], latest.price, 'en-US');
    expect(partly.get('1')!.trans).toBeNull();
    expect(partly.get('2')).toMatchObject({ trans: ((16 - 12) / 12) * 100, simulated: true });
    expect(partly.get('2')!.transTooltip).toBe(
      'Simulated Gain/Loss: 33.33%\nPrice: 16.0000 (latest quote)\nCost: 12.0000 (incl. fees & taxes)\nFormula: (Price - Cost) / Cost × 100',
    );
    expect(rowResults([b1, b2, d1, s1], null).get('2')!.trans).toBeNull();
  });

  // A sale's cost is that of the units it sells, the oldest lots first, never the average of all
  // held lots. The first sale is at Auckland's local midnight of 5 April 2026 (NZDT), the second at
  // 00:30 the next day (NZST).
  it.each([
    {
      name: 'a partial sale after a price rise, at local midnight of the change day',
      txs: [
        tx('1', 'buy', '2026-02-09', { quantity: 10, price: 100, taxes: 5 }),
        tx('2', 'buy', '2026-03-09', { quantity: 10, price: 120, taxes: 5 }),
        { ...tx('3', 'sell', '2026-04-04', { quantity: 15, price: 150, taxes: 7 }), date: '2026-04-04T11:00:00.000Z' },
        { ...tx('4', 'sell', '2026-04-05', { quantity: 5, price: 160 }), date: '2026-04-05T12:30:00.000Z' },
      ],
      // 10 at 100.5 and 5 at 120.5 = 1607.5 for 15; then the second lot's last 5 at 120.5.
      expected: { '3': [2243 / 15, 1607.5 / 15, 1607.5 / 15], '4': [160, 120.5, 120.5] },
    },
    {
      name: 'a dividend credits only the lot held when it came',
      txs: [
        tx('1', 'buy', '2026-02-01', { quantity: 10, price: 10 }),
        tx('2', 'dividend', '2026-03-01', { amount: 10 }),
        tx('3', 'buy', '2026-05-01', { quantity: 10, price: 12 }),
        tx('4', 'sell', '2026-06-01', { quantity: 10, price: 15 }),
      ],
      expected: { '4': [15, 10, 9] },
    },
  ])('$name', ({ txs, expected }) => {
    const out = rowResults(txs, null, 'en-US');
    for (const [id, [price, cost, adjusted]] of Object.entries(expected)) {
      expect(out.get(id)!.trans).toBeCloseTo(((price - cost) / cost) * 100, 9);
      expect(out.get(id)!.invest).toBeCloseTo(((price - adjusted) / adjusted) * 100, 9);
    }
  });

  it('a dividend before any buy and a sale before any buy have no result', () => {
    const early = rowResults([tx('31', 'dividend', '2024-01-01', { amount: 5 }), tx('32', 'sell', '2024-01-02', { quantity: 1, price: 5 }), b2], 16);
    expect(early.get('31')!.trans).toBeNull();
    expect(early.get('32')!.trans).toBeNull();
    expect(early.get('2')!.trans).toBeCloseTo((4 / 12) * 100, 9);
  });
});

describe('footer', () => {
  it('after the oversell nothing is held', () => {
    const f = txFooter(fixture, buildTxRows(fixture, [], '7'), latest, 'en-US');
    expect(f.average).toEqual({ units: 0, price: null, amount: 0 });
    expect(f.breakEven).toEqual({ units: 0, price: null, amount: 0 });
    expect(f.totals).toMatchObject({ units: -5, date: s2.date, trans: null, invest: null });
    expect(f.hypotheticalSell).toBe(false);
  });

  it('with units held: average, break-even, totals at the latest quote and a hypothetical sale', () => {
    const listed = [b1, b2, d1, s1];
    const f = txFooter(listed, buildTxRows(listed, [], '7'), latest, 'en-US');
    expect(f.average).toEqual({ units: 5, price: 12, amount: 60 });
    expect(f.breakEven).toEqual({ units: 5, price: 11, amount: 55 });
    expect(f.totals).toMatchObject({ units: 5, latestPrice: 16, amount: 80, date: latest.timestamp });
    expect(f.totals!.trans).toBeCloseTo((4 / 12) * 100, 9);
    expect(f.totals!.invest).toBeCloseTo((5 / 11) * 100, 9);
    expect(f.totals!.transTooltip).toBe(
      'Transaction Result: 33.33%\nLatest Price: 16.0000 (does not include fees/taxes)\nFIFO Cost: 12.0000\nFormula: (Price - Cost) / Cost × 100',
    );
    expect(f.hypotheticalSell).toBe(true);
  });

  it('with the filter "sell" counts only the shown sales', () => {
    const listed = [b1, b2, d1, s1];
    const f = txFooter(listed, filterTxRows(buildTxRows(listed, [], '7'), 'sell'), latest);
    expect(f.totals).toMatchObject({ units: -15, date: s1.date, trans: null, invest: null, amount: -240 });
    expect(f.hypotheticalSell).toBe(false);
    expect(txFooter(listed, [], latest).totals).toBeNull();
  });
});

describe('deleting', () => {
  it('warns about linked entries only outside the clearing account', () => {
    expect(linkedEntriesWarning([b2, b1], '7')).toBe(' This can impact linked entries.');
    expect(linkedEntriesWarning([b2], '7')).toBe('');
    expect(linkedEntriesWarning([b1], '1')).toBe('');
  });
});

// A word the core read from a row another program wrote (the bridge hands it over as plain text).
const storedWord = (text: string) => text as OtherWord;

describe('a type or frequency word no kind has', () => {
  const transfer = tx('6', storedWord('transfer'), '2024-01-12', { quantity: 4, price: 6, notes: 'moved in' });
  const plan: RecurringTransaction = recurringTransaction({
    id: '9',
    item_id: '7',
    type: 'buy',
    frequency: storedWord('fortnightly'),
    start_date: '2024-01-01',
    quantity: 1,
    price: 5,
    taxes: 0,
  });

  it('is listed as stored, moves no money and is due at its start only', () => {
    const rows = buildTxRows([b1, transfer], [plan], '7');
    expect(rows.map((r) => [r.id, r.type, r.amount, r.recurringFrequency, r.displayDate])).toEqual([
      ['1', 'buy', 105, null, b1.date],
      ['6', 'transfer', null, null, transfer.date],
      ['9', 'buy', 5, 'fortnightly', '2024-01-01'],
    ]);
    expect(nextDueDate({ ...plan, last_generated_date: '2024-01-01T00:00:00+00:00' })).toBeNull();
    expect(txTypeLabel(transfer.type, '7')).toBe('transfer');
    expect(cashLedger([b1, { ...transfer, item_id: '1', amount: 300 }]).balances.has('6')).toBe(false);
  });

  it('narrows with the generated guards, and a dialog opens it with words it offers', () => {
    expect([transfer.type, 'buy', 'Buy'].map((w) => isTransactionType(w))).toEqual([false, true, false]);
    expect([plan.frequency, 'weekly'].map((w) => isRecurringFrequency(w))).toEqual([false, true]);
    expect(initialTxType(transfer.type, '7')).toBeNull();
    expect([otherTypeWord({ transaction: transfer }), otherTypeWord({ transaction: b1 })]).toEqual(['transfer', null]);
    const form = initialTxForm({ mode: 'edit', itemId: '7', recurring: plan, latestPrice: 5, availableUnits: 10 }, 'en-US', new Date(2024, 0, 15));
    expect([form.type, form.frequency, form.isRecurring]).toEqual(['buy', 'monthly', true]);
  });

  it('an edit that leaves the type alone saves the stored word; choosing a type replaces it', () => {
    const data = { mode: 'edit', itemId: '7', transaction: transfer, latestPrice: 6, availableUnits: 10 } as const;
    const opened = initialTxForm(data, 'en-US', new Date(2024, 0, 15));
    const edit = (patch: Partial<typeof opened>) => transactionDialogResult(data, opened, { ...opened, ...patch }, new Date(2024, 0, 15), 'en-US');
    expect(edit({ notes: 'moved in from the old account' })).toMatchObject({ type: 'transfer', quantity: 4, price: 6, amount: null });
    expect(transactionToSave(edit({ quantity: '5' }) as TransactionDialogResult, '7', transfer)).toMatchObject({ id: '6', type: 'transfer', quantity: 5 });
    expect(edit({ type: 'sell' })).toMatchObject({ type: 'sell' });
    // No toggle is selected while the stored word stands, so buy can be chosen too; it moves no money
    // until then, and the dialog's Total says so.
    expect(opened.type).toBeNull();
    expect(edit({ type: 'buy' })).toMatchObject({ type: 'buy', quantity: 4, price: 6 });
    expect(txDialogTotal(opened.type, opened.quantity, opened.price, opened.taxes)).toBeNull();
  });
});
