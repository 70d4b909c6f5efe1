import { afterAll, describe, expect, it } from 'vitest';

import type { Transaction } from '../models';
import { nearestRowIndex } from './tx-rows';
import { deleteAllTexts, deleteEntriesTexts, deleteFailedInfo, deleteTransactionTexts, mirrorNotice } from './tx-texts';
import { transaction } from '../testing/records';

const originalTz = process.env['TZ'];
process.env['TZ'] = 'Europe/Zurich';
afterAll(() => {
  process.env['TZ'] = originalTz;
});

const buy: Transaction = transaction({
  id: '1',
  item_id: '7',
  type: 'buy',
  date: '2024-01-09T23:30:00.000Z',
  quantity: 1234.5,
  price: 10,
  taxes: 5,
  mirror_tx_id: '2',
});
const dividend: Transaction = transaction({ id: '3', item_id: '7', type: 'dividend', date: '2024-02-01T12:00:00.000Z', amount: 30, taxes: 5 });

describe('deletion texts', () => {
  it('names one transaction by type, local date, units and amount', () => {
    expect(deleteTransactionTexts(buy, '7', 'en-US')).toEqual({
      title: 'Delete Transaction',
      message: "Delete transaction 'Type: Buy | Date: 2024-01-10 | Units: 1,234.5 | Amount: 12,350.00'? This can impact linked entries. This cannot be undone.",
    });
    expect(deleteTransactionTexts(dividend, '7', 'en-US').message).toBe(
      "Delete transaction 'Type: Dividends | Date: 2024-02-01 | Amount: 25.00'? This cannot be undone.",
    );
    expect(deleteTransactionTexts({ ...buy, item_id: '1' }, '1', 'en-US').message).toContain("'Type: Credit |");
  });

  it('counts several entries and all of an item', () => {
    expect(deleteEntriesTexts(3, [dividend], '7')).toEqual({ title: 'Delete Transactions', message: 'Delete 3 selected entries? This cannot be undone.' });
    expect(deleteAllTexts(2, 'Alpha', [buy, dividend], '7')).toEqual({
      title: 'Delete All Transactions',
      message: 'Delete all 2 transactions for "Alpha"? This can impact linked entries. This cannot be undone.',
    });
  });
});

describe('failures', () => {
  it("a refused deletion is reported with the core's text", () => {
    expect(deleteFailedInfo('failed to delete transaction: locked')).toEqual({
      title: 'Delete Failed',
      message: 'The entries could not be deleted.',
      details: 'failed to delete transaction: locked',
    });
  });
});

describe('mirror notice', () => {
  it.each([
    ['7', 'buy', false, true, 'Automatically created mirrored clearing account transaction for this Buy entry.'],
    ['7', 'dividend', true, true, 'Automatically updated mirrored clearing account transaction for this Dividends entry.'],
    ['7', 'buy', false, false, null],
    ['1', 'buy', false, true, null],
    ['7', 'credit', false, true, null],
  ] as const)('item %s, %s, editing %s, mirroring %s', (item, type, editing, on, message) => {
    const notice = mirrorNotice(item, type, editing, on);
    expect(notice && notice.message).toBe(message);
    if (notice) expect(notice.title).toBe('Clearing Transaction Synced');
  });
});

describe('nearestRowIndex', () => {
  it('picks the nearest readable time, the first of a tie', () => {
    const rows = [
      { displayDate: '2024-01-01T00:00:00.000Z' },
      { displayDate: null },
      { displayDate: '2024-01-03T00:00:00.000Z' },
      { displayDate: '2024-01-05T00:00:00.000Z' },
    ];
    expect(nearestRowIndex(rows, '2024-01-02T00:00:00.000Z')).toBe(0);
    expect(nearestRowIndex(rows, '2024-01-04T12:00:00.000Z')).toBe(3);
    expect(nearestRowIndex(rows, 'nope')).toBeNull();
    expect(nearestRowIndex([], '2024-01-02T00:00:00.000Z')).toBeNull();
  });
});
