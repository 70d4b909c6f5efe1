import { describe, expect, it } from 'vitest';

import {
  buildPayload,
  isCrossPortfolio,
  latestQuote,
  parseStoredPayload,
  pastedItem,
  pastedName,
  pastedQuoteRows,
  pastedTransactions,
  pasteDoneLog,
  pasteFailLog,
  pasteStartLog,
  stageLog,
} from './clipboard';
import type { InvestmentItem, Transaction } from '../models';
import { quoteRow, transaction } from '../testing/records';

const item: InvestmentItem = {
  id: '7',
  symbol: 'XA',
  name: 'X',
  category: 'Stocks',
  color: '#123456',
  note: 'n',
  serverId: 's',
  importServerId: 'i',
  importSymbol: 'XA.I',
  currencyConversionEnabled: true,
  currencyConversionItemId: '9',
  isSystem: false,
};
const tx: Transaction = transaction({
  id: '31',
  item_id: '7',
  type: 'buy',
  date: '2024-01-02T10:00:00.000Z',
  quantity: 3,
  price: 10,
  amount: 30,
  taxes: 1,
  notes: 'x',
  mirror_tx_id: '32',
  recurring_id: '4',
});
const quotes = [
  quoteRow({ id: 'a', timestamp: '2024-01-01T10:00:00.000Z', price: 9 }),
  quoteRow({ id: 'b', timestamp: '2024-01-03T10:00:00.000Z', price: 11, open: 10, low: 9, high: 12, volume: 5 }),
];

describe('clipboard payload', () => {
  it('stages copies with keys in order and quotes newest first, and reads back the same', () => {
    const p = buildPayload('/p/a.ztvdb', 'cut', item, [tx], quotes, new Date(Date.UTC(2025, 2, 1, 9, 30)));
    expect(Object.keys(p)).toEqual(['version', 'sourcePortfolioPath', 'mode', 'copiedAt', 'item', 'transactions', 'quotes']);
    expect(p.copiedAt).toBe('2025-03-01T09:30:00.000Z');
    expect(p.quotes.map((q) => q.id)).toEqual(['b', 'a']);
    expect(p.item).not.toBe(item);
    expect(parseStoredPayload(JSON.stringify(p))).toEqual(p);
  });

  const good = { version: 1, sourcePortfolioPath: '/p', mode: 'copy', copiedAt: 't', item, transactions: [], quotes: [] };
  it.each([
    ['no value', null],
    ['not JSON', '{'],
    ['a list', '[]'],
    ['version 2', JSON.stringify({ ...good, version: 2 })],
    ['version "1"', JSON.stringify({ ...good, version: '1' })],
    ['no item', JSON.stringify({ ...good, item: undefined })],
    ['a system item', JSON.stringify({ ...good, item: { ...item, isSystem: true } })],
    ['mode move', JSON.stringify({ ...good, mode: 'move' })],
  ])('refuses %s', (_name, text) => {
    expect(parseStoredPayload(text)).toBeNull();
  });

  it('fills what an older payload lacks', () => {
    const p = parseStoredPayload(JSON.stringify({ version: 1, mode: 'cut', item, transactions: 'x', quotes: null, sourcePortfolioPath: 5 }));
    expect(p).toEqual({ version: 1, sourcePortfolioPath: '5', mode: 'cut', copiedAt: '1970-01-01T00:00:00.000Z', item, transactions: [], quotes: [] });
  });
});

describe('pasting', () => {
  it.each([
    [['Y'], 'X'],
    [['X'], 'X Copy'],
    [['X', 'X Copy'], 'X Copy (1)'],
    [['X', 'X Copy', 'X Copy (1)'], 'X Copy (2)'],
    [['X', 'X Copy', 'X Copy (2)'], 'X Copy (1)'],
  ])('with %j the name is %j', (taken, name) => {
    expect(pastedName('X', taken)).toBe(name);
  });

  it('the new item drops its id and conversion; its records lose their links', () => {
    expect(pastedItem(item, 'X Copy')).toEqual({ ...item, id: '', name: 'X Copy', currencyConversionEnabled: false, currencyConversionItemId: null });
    expect(pastedTransactions([tx], '12')).toEqual([{ ...tx, id: '', item_id: '12', mirror_tx_id: null, recurring_id: null }]);
    expect(pastedQuoteRows(quotes, '12')).toEqual([
      quoteRow({ id: '', item_id: '12', timestamp: '2024-01-01T10:00:00.000Z', price: 9 }),
      quoteRow({ id: '', item_id: '12', timestamp: '2024-01-03T10:00:00.000Z', price: 11, open: 10, low: 9, high: 12, volume: 5 }),
    ]);
    expect(latestQuote(quotes)?.id).toBe('b');
    expect(latestQuote([])).toBeNull();
  });

  it.each([
    ['', '/b', false],
    ['/a', '/a', false],
    ['/a', '/b', true],
  ])('source %j, current %j: cross %s', (source, current, cross) => {
    expect(isCrossPortfolio(source, current)).toBe(cross);
  });

  it('writes the log lines', () => {
    expect(stageLog('copy', item, 'toolbar')).toBe('copy item X[XA] id=7, source=toolbar');
    expect(pasteStartLog(null, item)).toBe('[portfolio][paste] started mode=copy source_id=7 source_symbol=XA');
    expect(pasteDoneLog({ ...item, name: 'X Copy' }, '12', 'cut', item, false)).toBe(
      'paste item X Copy[XA] id=12, mode=cut, source_id=7, source_symbol=XA, cross_portfolio=false',
    );
    expect(pasteFailLog('cut', item, 'disk full')).toBe('[portfolio][paste] failed mode=cut source_id=7 source_symbol=XA error=disk full');
  });
});
