import { describe, expect, it, vi } from 'vitest';

import type { InvestmentItem, RecurringTransaction } from '../logic/models';
import { Backend } from './backend';
import { PortfolioStore } from './portfolio.service';
import { StubTransport } from './stub-transport';
import { item as coreItem, metricsRow, recurringTransaction } from '../logic/testing/records';

const item = (id: string, extra: Partial<InvestmentItem> = {}): InvestmentItem =>
  coreItem({ id, symbol: 'S' + id, name: 'N' + id, category: 'stock', importSymbol: 'S' + id, ...extra });

const holding = (quantity: number, costBasis: number, transactionCount = 1) => ({
  quantity,
  costBasis,
  unbooked: 0,
  whileHeld: 0,
  transactionCount,
  lastTradePrice: null,
});

const plan = (itemId: string): RecurringTransaction =>
  recurringTransaction({ id: 'r1', item_id: itemId, type: 'buy', frequency: 'monthly', start_date: '2024-01-01' });

function setup(items: InvestmentItem[], stub = new StubTransport()) {
  stub
    .reply('list_items', items)
    .reply('list_servers', [{ name: 'srv', url: 'u', info: '', numberFormat: 'en', jsRendered: false }])
    .reply('list_import_servers', [])
    .reply('list_item_holdings', { '10': holding(2, 6) })
    .reply('generate_recurring_on_startup', [])
    .reply('save_item', (a: Record<string, unknown>) => a['item']);
  const errors = { report: vi.fn() };
  const quotes = { refreshPricesFromHistory: vi.fn(async () => undefined), rereadAfterChange: vi.fn(async () => undefined), mark: vi.fn() };
  const backend = new Backend(stub);
  const store = new PortfolioStore(backend, errors, quotes);
  return { stub, store, errors, quotes, backend };
}

describe('PortfolioStore', () => {
  it('load fills every list and the holding figures, and reads no transactions', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { store, stub } = setup([item('10'), item('11', { isSystem: true })]);
    await expect(store.load()).resolves.toEqual([]);
    expect(store.items().map((i) => i.id)).toEqual(['10', '11']);
    expect(store.holdings().map((i) => i.id)).toEqual(['10']);
    expect(store.derived().get('10')).toEqual(holding(2, 6));
    expect(store.derived().has('11')).toBe(false);
    expect(store.transactions().size).toBe(0);
    expect(stub.calls.map((c) => c.cmd).filter((cmd) => cmd.includes('transactions'))).toEqual([]);
    expect(store.loading()).toBe(false);
    expect(store.loaded()).toBe(true);
    store.resetState();
    expect(store.loaded()).toBe(false);
  });

  it.each([
    { name: 'none due', generated: [], reads: 1, quantity: 2 },
    { name: 'one due', generated: [{ id: '2', item_id: '10', date: '2024-02-01', type: 'buy' }], reads: 2, quantity: 3 },
  ])('load generates due instances beside the lists and reads the holdings again after any: $name', async (c) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const stub = new StubTransport();
    const { store } = setup([item('10')], stub);
    let reads = 0;
    let askedBeforeTheListsAnswered = false;
    stub.reply('generate_recurring_on_startup', c.generated).reply('list_item_holdings', async () => {
      reads += 1;
      await Promise.resolve();
      if (reads === 1) askedBeforeTheListsAnswered = stub.callsOf('generate_recurring_on_startup').length === 1;
      return { '10': reads > 1 ? holding(3, 10, 2) : holding(2, 6) };
    });
    const afterRecurring = vi.fn(() => expect(stub.calls.map((x) => x.cmd)).toContain('generate_recurring_on_startup'));
    await expect(store.load({ afterRecurring })).resolves.toEqual(c.generated);
    expect(afterRecurring).toHaveBeenCalledTimes(1);
    expect(reads).toBe(c.reads);
    expect(store.derived().get('10')?.quantity).toBe(c.quantity);
    // The generation is asked for with the lists, not after their replies.
    expect(askedBeforeTheListsAnswered).toBe(true);
  });

  it('a failed load is reported as portfolio data and rejects', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stub = new StubTransport();
    const { store, errors } = setup([], stub);
    stub.reply('list_items', () => {
      throw "portfolio database is corrupted at '/a.ztvdb'";
    });
    expect(store.loaded()).toBe(false);
    await expect(store.load()).rejects.toThrow('corrupted');
    expect(store.loaded()).toBe(false);
    expect(errors.report).toHaveBeenCalledWith('portfolio data', expect.objectContaining({ message: "portfolio database is corrupted at '/a.ztvdb'" }));
  });

  it('deleting a conversion item switches its dependents off first', async () => {
    const { store, stub } = setup([]);
    stub.reply('delete_item', null);
    store.items.set([item('5'), item('6', { currencyConversionEnabled: true, currencyConversionItemId: ' 5 ' })]);
    await store.deleteItem('5');
    expect(stub.calls.map((c) => c.cmd)).toEqual(['save_item', 'delete_item', 'list_item_holdings']);
    expect(store.items()).toEqual([item('6', { currencyConversionEnabled: false, currencyConversionItemId: null })]);
  });

  // The item's transactions and their cash mirrors go with it: the cash and total rows are read
  // again at once, not at the next reload.
  it('a delete reads the cash and the total again', async () => {
    const { store, stub, quotes } = setup([]);
    stub.reply('delete_item', null).reply('list_transactions', []);
    store.items.set([item('5'), item('6')]);
    await store.loadTransactions('5');
    await store.deleteItem('5');
    expect(store.transactions().has('5')).toBe(false);
    expect(quotes.rereadAfterChange).toHaveBeenCalledWith(['1', '2']);
    expect(quotes.mark).toHaveBeenCalledWith(['1', '2'], 0);
  });

  it('when the delete fails, the dependents get their conversion back', async () => {
    const { store, stub } = setup([]);
    stub.reply('delete_item', () => {
      throw 'item is in use';
    });
    const dependent = item('6', { currencyConversionEnabled: true, currencyConversionItemId: '5' });
    store.items.set([item('5'), dependent]);
    await expect(store.deleteItem('5')).rejects.toThrow('item is in use');
    const saves = stub.callsOf('save_item').map((a) => (a['item'] as InvestmentItem).currencyConversionEnabled);
    expect(saves).toEqual([false, true]);
    expect(store.items()).toEqual([item('5'), dependent]);
  });

  it('deleting a server clears it from the items that named it', async () => {
    const { store, stub } = setup([]);
    stub.reply('delete_server', null).reply('delete_import_server', null);
    store.items.set([item('5', { serverId: 'srv', importServerId: 'imp' }), item('6', { serverId: 'other' })]);
    await store.deleteServer('srv');
    await store.deleteImportServer('imp');
    expect(store.items().map((i) => [i.serverId, i.importServerId])).toEqual([
      [null, null],
      ['other', null],
    ]);
  });

  // The cash row shows the mirrors and the total row everything: every write of transactions drops
  // the cached lists of the item and the cash, re-reads the holding figures, and re-reads and marks
  // the prices of both and the total, or the table keeps the old values until a reload.
  const generatedFor7 = [{ transaction_id: 'tx-1', item_id: '7', item_name: 'N7', tx_type: 'buy' as const, date: '2026-09-01T00:30:00+02:00' }];
  it.each([
    ['a saved transaction', (s: PortfolioStore) => s.saveTransaction({ id: '', item_id: '7', type: 'buy', date: '2024-01-01' })],
    ['a deleted transaction', (s: PortfolioStore) => s.deleteTransaction('3', '7')],
    ['deleted transactions', (s: PortfolioStore) => s.deleteTransactions(['3', '4'], '7')],
    ['a saved plan that generated buys', (s: PortfolioStore) => s.saveRecurring(plan('7'))],
    ['buys generated while the portfolio is open', (s: PortfolioStore) => s.checkAndGenerateRecurringDueInstances()],
  ])('%s drops the lists of the item and the cash, re-reads the holdings, and the prices and metrics of both and the total', async (_name, write) => {
    const { store, stub, quotes } = setup([]);
    const cached = (id: string) => ({ id: 't' + id, item_id: id, type: 'buy' as const, date: '2024-01-01' });
    store.transactions.set(new Map(['7', '1', '8'].map((id) => [id, [cached(id)]] as const)));
    stub
      .reply('save_transaction', null)
      .reply('delete_transaction', null)
      .reply('delete_bulk_transactions', null)
      .reply('save_recurring', generatedFor7)
      .reply('generate_recurring_on_startup', generatedFor7)
      .reply('list_item_holdings', { '7': holding(5, 50) });
    await write(store);
    expect(stub.callsOf('list_transactions')).toEqual([]);
    expect(stub.callsOf('list_item_holdings')).toHaveLength(1);
    expect(store.derived().get('7')).toEqual(holding(5, 50));
    expect([...store.transactions().keys()]).toEqual(['8']);
    expect(quotes.rereadAfterChange).toHaveBeenCalledWith(['7', '1', '2']);
    expect(quotes.mark).toHaveBeenCalledWith(['7', '1', '2'], 0);
  });

  it('a write across many items reads the holdings once', async () => {
    const { store, stub, quotes } = setup([item('1', { isSystem: true }), item('10')]);
    await store.afterTransactionsWritten(['10', '11', '12', '13']);
    expect(stub.callsOf('list_transactions')).toEqual([]);
    expect(stub.callsOf('list_item_holdings')).toHaveLength(1);
    expect(quotes.mark).toHaveBeenCalledWith(['10', '11', '12', '13', '1', '2'], 0);
  });

  // A screen that needs an item's list reads it once; a write drops it, and a list read while a write
  // happened is answered but not kept, so no screen is handed the list from before the write.
  it('item lists are read on demand and never kept across a write', async () => {
    const { store, stub } = setup([]);
    let n = 0;
    let release = () => {};
    stub.reply('list_transactions', async (a: Record<string, unknown>) => {
      n += 1;
      const mine = n;
      if (mine === 2) await new Promise<void>((r) => (release = r));
      return [{ id: String(mine), item_id: a['itemId'], type: 'buy', date: '2024-01-01' }];
    });
    expect((await store.transactionsOf('7')).map((t) => t.id)).toEqual(['1']);
    expect((await store.transactionsOf('7')).map((t) => t.id)).toEqual(['1']);
    store.forgetTransactions(['7']);
    const slow = store.transactionsOf('7');
    await Promise.resolve();
    store.forgetTransactions(['7']);
    release();
    expect((await slow).map((t) => t.id)).toEqual(['2']);
    expect(store.transactions().has('7')).toBe(false);
    expect((await store.transactionsOf('7')).map((t) => t.id)).toEqual(['3']);
    expect(stub.callsOf('list_transactions')).toHaveLength(3);
  });

  // The launch asks for the table's metrics beside its price read; the table's first query of that
  // timeframe takes that answer. Another timeframe, a later query, or one after a write or a switch
  // asks the core again.
  it.each([
    { name: 'the first query of the timeframe takes it', steps: ['1y', '1y'], asked: ['1y', '1y'], answers: [1, 2] },
    { name: 'another timeframe asks anew', steps: ['1m', '1y'], asked: ['1y', '1m', '1y'], answers: [2, 3] },
    { name: 'a reset drops it', steps: ['reset', '1y'], asked: ['1y', '1y'], answers: [2] },
    { name: 'a transaction write drops it', steps: ['write', '1y'], asked: ['1y', '1y'], answers: [2] },
    { name: 'a query of some items drops it', steps: ['items', '1y'], asked: ['1y', '1y'], answers: [2] },
  ])('metrics asked for ahead: $name', async (c) => {
    const { store, stub } = setup([]);
    let n = 0;
    stub
      .reply('get_quote_metrics_grouped', () => [metricsRow({ item_id: '10', quote_count: ++n })])
      .reply('get_quote_metrics_grouped_for_items', [])
      .reply('list_item_holdings', {});
    store.prefetchQuoteMetricsGrouped('1y');
    const answers: number[] = [];
    for (const step of c.steps) {
      if (step === 'reset') store.resetState();
      else if (step === 'write') await store.afterTransactionsWritten(['10']);
      else if (step === 'items') await store.getQuoteMetricsGroupedForItems('1y', ['10']);
      else answers.push((await store.getQuoteMetricsGrouped(step))[0].quote_count);
    }
    expect(stub.callsOf('get_quote_metrics_grouped').map((a) => a['timeframe'])).toEqual(c.asked);
    expect(answers.slice(-c.answers.length)).toEqual(c.answers);
  });

  // A quote write (a refresh, an import, a saved or deleted quote, a split, the recalculation) that
  // was under way when the metrics were asked for ahead, or was sent after that, may not be in that
  // answer: the first query asks the core again. One that ended before is in it, and a read changes
  // nothing.
  it.each([
    { name: 'a refresh sent after', before: null, after: 'fetch_quotes', asksAgain: true },
    { name: 'an import sent after', before: null, after: 'save_bulk_quotes', asksAgain: true },
    { name: 'a saved quote sent after', before: null, after: 'save_quote', asksAgain: true },
    { name: 'a deleted quote sent after', before: null, after: 'delete_quote', asksAgain: true },
    { name: 'deleted quotes sent after', before: null, after: 'delete_bulk_quotes', asksAgain: true },
    { name: 'a split sent after', before: null, after: 'apply_split_formula', asksAgain: true },
    { name: 'the recalculation sent after', before: null, after: 'replace_total_history', asksAgain: true },
    { name: 'an import under way, ended before the query', before: 'ended later', after: null, asksAgain: true },
    { name: 'an import under way, still at the query', before: 'under way', after: null, asksAgain: true },
    { name: 'an import that ended before', before: 'ended', after: null, asksAgain: false },
    { name: 'a read sent after', before: null, after: 'list_all_quotes', asksAgain: false },
  ] as const)('metrics asked for ahead and quote writes: $name', async (c) => {
    const { store, stub, backend } = setup([]);
    let n = 0;
    let endWrite = () => {};
    const held = new Promise<void>((resolve) => (endWrite = resolve));
    stub
      .reply('get_quote_metrics_grouped', () => [metricsRow({ item_id: '10', quote_count: ++n })])
      .reply('save_bulk_quotes', () => (c.before === 'ended later' || c.before === 'under way' ? held : null))
      .reply('list_all_quotes', []);
    for (const cmd of ['fetch_quotes', 'save_quote', 'delete_quote', 'delete_bulk_quotes', 'replace_total_history'] as const) stub.reply(cmd, []);
    stub.reply('apply_split_formula', { updatedQuotes: 0, updatedTransactions: 0 });
    const row = { id: '', item_id: '10', timestamp: '2024-01-01T00:00:00.000Z', price: 1 };
    const writes: Record<string, () => Promise<unknown>> = {
      fetch_quotes: () => backend.fetchQuotes([], []),
      save_bulk_quotes: () => backend.saveBulkQuotes([row]),
      save_quote: () => store.saveQuote(row),
      delete_quote: () => store.deleteQuote('5'),
      delete_bulk_quotes: () => backend.deleteBulkQuotes(['5']),
      apply_split_formula: () =>
        backend.applySplitFormula({ itemId: '10', formula: 'q/2', startDate: '', endDate: '', startAt: '', endAt: '', affectedQuoteIds: [] }),
      replace_total_history: () => backend.replaceTotalHistory(null, null, []),
      list_all_quotes: () => backend.listAllQuotes('10'),
    };
    const before = c.before ? backend.saveBulkQuotes([row]) : null;
    if (c.before === 'ended') await before;
    store.prefetchQuoteMetricsGrouped('1y');
    if (c.after) await writes[c.after]();
    if (c.before === 'ended later') {
      endWrite();
      await before;
    }
    const answer = (await store.getQuoteMetricsGrouped('1y'))[0].quote_count;
    expect(stub.callsOf('get_quote_metrics_grouped')).toHaveLength(c.asksAgain ? 2 : 1);
    expect(answer).toBe(c.asksAgain ? 2 : 1);
    endWrite();
  });

  it('a failed query asked for ahead is reported when it is taken', async () => {
    const { store, stub, errors } = setup([]);
    stub.reply('get_quote_metrics_grouped', () => {
      throw 'database is locked';
    });
    store.prefetchQuoteMetricsGrouped('1y');
    await expect(store.getQuoteMetricsGrouped('1y')).rejects.toThrow('database is locked');
    expect(errors.report).toHaveBeenCalledWith('portfolio gain/loss data', expect.objectContaining({ message: 'database is locked' }));
    expect(stub.callsOf('get_quote_metrics_grouped')).toHaveLength(1);
  });

  it('a saved plan with nothing due yet drops only its item list', async () => {
    const { store, stub, quotes } = setup([]);
    stub.reply('save_recurring', []);
    store.transactions.set(
      new Map([
        ['7', []],
        ['8', []],
      ]),
    );
    await store.saveRecurring(plan('7'));
    expect([...store.transactions().keys()]).toEqual(['8']);
    expect(stub.callsOf('list_item_holdings')).toEqual([]);
    expect(quotes.mark).not.toHaveBeenCalled();
  });
});
