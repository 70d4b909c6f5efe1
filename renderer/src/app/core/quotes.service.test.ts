import { describe, expect, it, vi } from 'vitest';

import type { InvestmentItem, LatestPrice, QuoteResult } from '../logic/models';
import type { QuoteProgress } from './backend';
import { QuotesStore, type QuotesBackend } from './quotes.service';
import { item as coreItem } from '../logic/testing/records';

const item = (id: string, symbol: string, serverId: string | null = 'srv'): InvestmentItem =>
  coreItem({ id, symbol, name: symbol, category: 'stock', serverId, importSymbol: symbol });

const result = (symbol: string, itemId: string | undefined, price: number | null, error: string | null = null): QuoteResult => ({
  symbol,
  itemId,
  price,
  open: null,
  low: null,
  high: null,
  volume: null,
  timestamp: new Date('2024-03-05T10:00:00Z'),
  error,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// A core whose fetch the test answers. Like the core it stores a result's price (and the Total, here
// the sum of every stored item price) once, before its progress event or else before the reply, which
// repeats it; `writeElsewhere` stores a quote
// as another program would, without telling this page.
function fakeBackend() {
  const listeners = new Set<(p: QuoteProgress) => void>();
  const fetches: ReturnType<typeof deferred<QuoteResult[]>>[] = [];
  const priceReads: string[][] = [];
  const stored = new Map<string, LatestPrice>();
  const reported = new Set<string>();
  let allReads = 0;
  const at = '2024-03-05T10:00:00.000Z';
  const writeElsewhere = (id: string, price: number) => stored.set(id, { item_id: id, price, timestamp: at });
  const storeResult = (id: string | undefined, r: QuoteResult) => {
    if (id === undefined || r.price === null) return;
    writeElsewhere(id, r.price);
    let sum = 0;
    for (const [key, row] of stored) if (key !== '1' && key !== '2') sum += row.price;
    writeElsewhere('2', sum);
  };
  const backend = {
    fetchQuotes: vi.fn(() => {
      const d = deferred<QuoteResult[]>();
      fetches.push(d);
      return d.promise.then((results) => {
        results.forEach((r) => r.itemId !== undefined && !reported.has(r.itemId) && storeResult(r.itemId, r));
        return results;
      });
    }),
    cancelQuoteRefresh: vi.fn(async () => undefined),
    onQuoteProgress: (cb: (p: QuoteProgress) => void) => {
      listeners.add(cb);
      return () => listeners.delete(cb);
    },
    getLatestPrices: vi.fn(async (): Promise<LatestPrice[]> => {
      allReads++;
      return [...stored.values()];
    }),
    getLatestPricesForItems: vi.fn(async (ids: string[]): Promise<LatestPrice[]> => {
      priceReads.push(ids);
      return ids.map((id) => stored.get(id) ?? writeElsewhere(id, 100).get(id)!);
    }),
    saveQuote: vi.fn(async () => undefined),
    saveBulkQuotes: vi.fn(async () => undefined),
    deleteQuote: vi.fn(async () => undefined),
    deleteBulkQuotes: vi.fn(async () => undefined),
  };
  return {
    backend: backend as unknown as QuotesBackend,
    fetches,
    priceReads,
    allReads: () => allReads,
    writeElsewhere,
    progress: (p: QuoteProgress) => {
      reported.add(p.itemId);
      storeResult(p.itemId, p.result);
      [...listeners].forEach((l) => l(p));
    },
    listenerCount: () => listeners.size,
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const noErrors = { report: vi.fn() };

describe('QuotesStore.refreshAll', () => {
  it('two items with one symbol each get their own result, from the reply alone', async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    const a = item('10', 'SAME');
    const b = item('11', 'SAME');
    const run = store.refreshAll([a, b], []);
    await flush();
    core.fetches[0].resolve([result('SAME', '10', 1.5), result('SAME', '11', null, 'HTTP 404')]);
    await expect(run).resolves.toBe(true);
    expect(store.priceFor('10')).toBe(1.5);
    expect(store.quotes().get('11')?.price).toBeNull();
    expect(store.fetchErrorFor('11')).toBe('HTTP 404');
    expect(store.fetchErrorFor('10')).toBeNull();
    expect(store.completed()).toBe(2);
    expect(store.lastFetchItemIds()).toEqual(['10', '11', '2']);
    expect(store.lastFetchIssueCount()).toBe(1);
    expect(store.lastRefresh()).toEqual({ at: store.lastFetch(), issues: 1 });
    // A mark after an import or a saved quote reloads views but downloads nothing: the last
    // refresh stays what "Last updated" names.
    const refreshed = store.lastRefresh();
    store.mark(['10'], 0);
    expect(store.lastRefresh()).toBe(refreshed);
    store.resetState();
    expect(store.lastRefresh()).toBeNull();
    expect(core.listenerCount()).toBe(0);
  });

  it('a progress event is applied once; the reply entry for the same item is ignored', async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    const onResult = vi.fn();
    const run = store.refreshAll([item('10', 'A')], [], onResult);
    await flush();
    core.progress({ itemId: '10', result: result('A', '10', 2) });
    expect(store.loading().has('10')).toBe(false);
    core.fetches[0].resolve([result('A', '10', 3)]);
    await run;
    expect(onResult).toHaveBeenCalledTimes(1);
    expect(store.priceFor('10')).toBe(2);
  });

  it("a cancelled run's late Cancelled results do not land in the next run", async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    const items = [item('10', 'A'), item('11', 'B')];
    const first = store.refreshAll(items, []);
    await flush();
    store.cancelRefresh();
    await expect(first).resolves.toBe(false);
    expect(core.backend.cancelQuoteRefresh).toHaveBeenCalledTimes(1);
    expect(store.loading().size).toBe(0);

    const second = store.refreshAll(items, []);
    await flush();
    core.progress({ itemId: '10', result: result('A', '10', null, 'Cancelled') });
    core.fetches[0].resolve([result('A', '10', null, 'Cancelled'), result('B', '11', null, 'Cancelled')]);
    expect(store.loading()).toEqual(new Set(['10', '11']));
    expect(store.fetchErrorFor('10')).toBeNull();
    core.progress({ itemId: '10', result: result('A', '10', 7) });
    core.fetches[1].resolve([result('A', '10', 7), result('B', '11', 8)]);
    await expect(second).resolves.toBe(true);
    expect(store.priceFor('10')).toBe(7);
    expect(store.priceFor('11')).toBe(8);
  });

  it('a result without a price keeps the shown price and time and records the error', async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    await store.refreshPricesFromHistory(['10']);
    const run = store.refreshAll([item('10', 'A')], []);
    await flush();
    core.fetches[0].resolve([result('A', '10', null, 'timeout')]);
    await run;
    expect(store.priceFor('10')).toBe(100);
    expect(store.quotes().get('10')?.error).toBe('timeout');
    expect(store.fetchErrorFor('10')).toBe('timeout');
  });

  it('after a refresh the rows and the Total come from one read, also a quote another program stored', async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    await store.refreshPricesFromHistory(['10', '11', '2']);
    // A at 100 and B at 100 as read; another program stores A at 130; then B alone is refreshed.
    core.writeElsewhere('10', 130);
    const run = store.refreshAll([item('11', 'B')], []);
    await flush();
    core.progress({ itemId: '11', result: result('B', '11', 110) });
    core.fetches[0].resolve([result('B', '11', 110)]);
    await expect(run).resolves.toBe(true);
    expect([store.priceFor('10'), store.priceFor('11'), store.priceFor('2')]).toEqual([130, 110, 240]);
    // A's figures (its day's change, its metrics) are re-read with B's.
    expect(store.lastFetchItemIds()).toEqual(['11', '10', '2']);
  });

  it('a refresh in which every item failed still ends on one read of rows and Total', async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    core.writeElsewhere('10', 50);
    core.writeElsewhere('2', 50);
    const run = store.refreshAll([item('11', 'B')], []);
    await flush();
    core.fetches[0].resolve([result('B', '11', null, 'HTTP 500')]);
    await expect(run).resolves.toBe(true);
    expect([store.priceFor('10'), store.priceFor('2')]).toEqual([50, 50]);
    // B has no stored quote: its entry keeps the failure for the price cell.
    expect(store.quotes().get('11')).toMatchObject({ price: null, error: 'HTTP 500' });
  });

  it('items without a quote server: resolves true and changes nothing', async () => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    await expect(store.refreshAll([item('10', 'A', null)], [])).resolves.toBe(true);
    expect(core.backend.fetchQuotes).not.toHaveBeenCalled();
    expect(store.lastFetch()).toBeNull();
    expect(store.lastRefresh()).toBeNull();
  });

  it('re-reads every price with the total item at most once per 200 ms while results arrive, and waits for it', async () => {
    vi.useFakeTimers();
    try {
      const core = fakeBackend();
      let now = 1_000;
      const store = new QuotesStore(core.backend, noErrors, () => now);
      const items = [item('10', 'A'), item('11', 'B'), item('12', 'C')];
      const run = store.refreshAll(items, []);
      await vi.advanceTimersByTimeAsync(0);
      core.progress({ itemId: '10', result: result('A', '10', 1) });
      await vi.advanceTimersByTimeAsync(0);
      expect(core.allReads()).toBe(1);
      now += 50;
      core.progress({ itemId: '11', result: result('B', '11', 1) });
      core.progress({ itemId: '12', result: result('C', '12', 1) });
      await vi.advanceTimersByTimeAsync(100);
      expect(core.allReads()).toBe(1);
      core.fetches[0].resolve([]);
      now += 150;
      await vi.advanceTimersByTimeAsync(100);
      await expect(run).resolves.toBe(true);
      expect(core.allReads()).toBe(2);
      expect(core.priceReads).toEqual([]);
      expect(store.priceFor('2')).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('QuotesStore re-reads after quote edits', () => {
  it.each([
    [39, 'all prices'],
    [38, 'the listed ids'],
  ])('saving quotes of %i items reads %s', async (count, _what) => {
    const core = fakeBackend();
    const store = new QuotesStore(core.backend, noErrors);
    const rows = Array.from({ length: count }, (_, i) => ({ id: '', item_id: String(100 + i), timestamp: '', price: 1 }));
    await store.saveBulkQuotesAndRefresh(rows);
    if (count === 39) {
      expect(core.allReads()).toBe(1);
      expect(core.priceReads).toEqual([]);
    } else {
      expect(core.allReads()).toBe(0);
      expect(core.priceReads[0]).toHaveLength(39);
      expect(core.priceReads[0].at(-1)).toBe('2');
    }
    expect(store.lastFetchItemIds().at(-1)).toBe('2');
  });

  it('a failed price read is reported as portfolio quotes and rejects', async () => {
    const core = fakeBackend();
    const errors = { report: vi.fn() };
    (core.backend.getLatestPricesForItems as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('db locked'));
    const store = new QuotesStore(core.backend, errors);
    await expect(store.refreshPricesFromHistory(['5'])).rejects.toThrow('db locked');
    expect(errors.report).toHaveBeenCalledWith('portfolio quotes', expect.objectContaining({ message: 'db locked' }));
  });
});
