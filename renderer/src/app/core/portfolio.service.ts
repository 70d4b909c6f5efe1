// The open portfolio's items and servers, each item's holding figures (read from the core), and the
// transaction lists of the items whose lists a screen has asked for.
import { Injectable, computed, inject, signal, untracked } from '@angular/core';

import type { ItemHolding, QuoteHistoryRowIn, QuoteMetricsRow } from '../logic/contract.generated';
import type { GeneratedInstance, ImportServer, InvestmentItem, QuoteServer, RecurringTransaction, Transaction } from '../logic/models';
import { placeItem } from '../logic/portfolio/item-order';
import { distinctIds, kCashItemId, kTotalItemId } from '../logic/quotes/quote-entries';
import { withTimeout } from '../logic/common/with-timeout';
import { BACKEND, type Backend } from './backend';
import { type ErrorReporter, FAILURE_QUEUE } from './failure-queue';
import { QuotesService, type QuotesStore } from './quotes.service';

export const kLoadStepTimeoutMs = 30_000;

type PriceRereader = Pick<QuotesStore, 'refreshPricesFromHistory' | 'rereadAfterChange' | 'mark'>;

export class PortfolioStore {
  readonly items = signal<readonly InvestmentItem[]>([]);
  readonly servers = signal<readonly QuoteServer[]>([]);
  readonly importServers = signal<readonly ImportServer[]>([]);
  // The name of the import server deleted last (a new object per deletion), for open copies of items.
  readonly deletedImportServer = signal<{ readonly name: string } | null>(null);
  // The transaction lists read so far, by item id: an entry is the item's current list (a write
  // drops the entries of the items it touched). Read a list through `transactionsOf`.
  readonly transactions = signal<ReadonlyMap<string, readonly Transaction[]>>(new Map());
  readonly loading = signal(false);
  // True once the open portfolio's lists have been read; an empty list before that is no portfolio's.
  readonly loaded = signal(false);
  // Quantity, cost basis, dividend sums and transaction count of every item with transactions (an
  // item without any is absent), as the core computes them; read again after every write.
  readonly derived = signal<ReadonlyMap<string, ItemHolding>>(new Map());
  readonly holdings = computed(() => this.items().filter((i) => !i.isSystem));

  // A metrics query asked for ahead of its first reader (the launch asks while the prices are read);
  // taken once by the first query of the same timeframe, dropped when the portfolio's data changes:
  // a transaction write, a switch, or a quote write under way when it was asked or since (a refresh
  // or an import the menu starts during the launch).
  private earlyMetrics: { timeframe: string; reply: Promise<QuoteMetricsRow[]>; quoteWrites: number | null } | null = null;
  // Counts the drops of cached lists: a list read before a drop is answered but not cached.
  private listsEpoch = 0;

  constructor(
    private readonly backend: Backend,
    private readonly errors: ErrorReporter,
    private readonly quotes: PriceRereader,
  ) {}

  // Reloads everything of the open portfolio; resolves with the recurring instances it generated.
  // The due instances are generated while the lists are read (the transactions are read again when
  // there were any); `afterRecurring` runs once they are stored.
  async load(options: { afterRecurring?: () => void } = {}): Promise<GeneratedInstance[]> {
    this.loading.set(true);
    try {
      const lists = Promise.all([
        withTimeout(this.backend.listItems(), 'listItems', kLoadStepTimeoutMs),
        withTimeout(this.backend.listServers(), 'listServers', kLoadStepTimeoutMs),
        withTimeout(this.backend.listImportServers(), 'listImportServers', kLoadStepTimeoutMs),
        withTimeout(this.backend.listItemHoldings(), 'listItemHoldings', kLoadStepTimeoutMs),
      ]);
      const generating = withTimeout(this.backend.generateRecurringOnStartup(), 'generateRecurringOnStartup', kLoadStepTimeoutMs).then((generated) => {
        options.afterRecurring?.();
        return generated;
      });
      generating.catch(() => undefined);
      const [items, servers, importServers, holdings] = await lists;
      this.items.set(items);
      this.servers.set(servers);
      this.importServers.set(importServers);
      this.forgetTransactions();
      this.fillHoldings(holdings);
      this.loaded.set(true);
      const generated = await generating;
      if (generated.length > 0) {
        this.forgetTransactions();
        this.fillHoldings(await withTimeout(this.backend.listItemHoldings(), 'listItemHoldings (refresh)', kLoadStepTimeoutMs));
      }
      return generated;
    } catch (err) {
      this.errors.report('portfolio data', err);
      throw err;
    } finally {
      this.loading.set(false);
    }
  }

  private fillHoldings(holdings: Record<string, ItemHolding>): void {
    this.derived.set(new Map(Object.entries(holdings ?? {})));
  }

  // Drops the cached lists of these items (all of them when not given), so that their next reader
  // reads them again.
  forgetTransactions(itemIds?: Iterable<string>): void {
    this.listsEpoch += 1;
    if (itemIds === undefined) {
      if (this.transactions().size > 0) this.transactions.set(new Map());
      return;
    }
    const next = new Map(this.transactions());
    let dropped = false;
    for (const id of itemIds) dropped = next.delete(id) || dropped;
    if (dropped) this.transactions.set(next);
  }

  async checkAndGenerateRecurringDueInstances(): Promise<GeneratedInstance[]> {
    const generated = await this.backend.generateRecurringOnStartup();
    if (generated.length === 0) return [];
    await this.afterTransactionsWritten(generated.map((g) => String(g.item_id)));
    return generated;
  }

  resetState(): void {
    this.earlyMetrics = null;
    this.items.set([]);
    this.servers.set([]);
    this.importServers.set([]);
    this.forgetTransactions();
    this.derived.set(new Map());
    this.loading.set(false);
    this.loaded.set(false);
  }

  async saveItem(item: InvestmentItem): Promise<InvestmentItem> {
    const saved = await this.backend.saveItem(item);
    this.putItems([saved]);
    return saved;
  }

  // A new item goes where the next listing will put it (never below the total row).
  private putItems(saved: readonly InvestmentItem[]): void {
    let list: readonly InvestmentItem[] = this.items();
    for (const s of saved) list = placeItem(list, s);
    this.items.set([...list]);
  }

  // Items outside `ids` that convert their prices through one of `ids`.
  getCurrencyConversionDependentsForDelete(ids: readonly string[]): InvestmentItem[] {
    const doomed = new Set(ids);
    return this.items().filter((i) => !doomed.has(i.id) && i.currencyConversionEnabled && doomed.has((i.currencyConversionItemId ?? '').trim()));
  }

  deleteItem(id: string): Promise<void> {
    return this.deleteItemsWithCurrencyConversionCleanup([id]);
  }

  // Switches off the conversion of the items that use a doomed item, then deletes. When a delete
  // fails, the dependents' conversion settings are saved back before the failure is passed on.
  async deleteItemsWithCurrencyConversionCleanup(ids: readonly string[]): Promise<void> {
    const unique = [...new Set(ids)];
    const dependents = this.getCurrencyConversionDependentsForDelete(unique);
    if (dependents.length > 0) {
      const saved = await Promise.all(dependents.map((d) => this.backend.saveItem({ ...d, currencyConversionEnabled: false, currencyConversionItemId: null })));
      this.putItems(saved);
    }
    const results = await Promise.allSettled(unique.map((id) => this.backend.deleteItem(id)));
    const deleted = new Set(unique.filter((_, i) => results[i].status === 'fulfilled'));
    this.items.set(this.items().filter((i) => !deleted.has(i.id)));
    if (deleted.size > 0) {
      // The items' transactions and their cash mirrors went with them: the cash and the total changed.
      this.forgetTransactions(deleted);
      await this.afterTransactionsWritten([]);
    }
    const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failure) {
      const restore = dependents.filter((d) => !deleted.has((d.currencyConversionItemId ?? '').trim()));
      if (restore.length > 0) {
        const back = await Promise.allSettled(restore.map((d) => this.backend.saveItem(d)));
        this.putItems(back.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : [])));
      }
      throw failure.reason;
    }
  }

  async duplicateItemWithTransactions(id: string): Promise<InvestmentItem> {
    const copy = await this.backend.duplicateItemWithTransactions(id);
    this.putItems([copy]);
    this.forgetTransactions([copy.id, kCashItemId]);
    this.fillHoldings(await this.backend.listItemHoldings());
    return copy;
  }

  async saveServer(server: QuoteServer): Promise<QuoteServer> {
    const saved = await this.backend.saveServer(server);
    this.servers.set(replaceByName(this.servers(), saved));
    return saved;
  }

  async saveImportServer(server: ImportServer): Promise<ImportServer> {
    const saved = await this.backend.saveImportServer(server);
    this.importServers.set(replaceByName(this.importServers(), saved));
    return saved;
  }

  // Deletes the quote server and clears it from every listed item that named it.
  async deleteServer(name: string): Promise<void> {
    await this.backend.deleteServer(name);
    this.servers.set(this.servers().filter((s) => s.name !== name));
    this.items.set(this.items().map((i) => (i.serverId === name ? { ...i, serverId: null } : i)));
  }

  // Deletes the import server and clears it from every listed item that named it.
  async deleteImportServer(name: string): Promise<void> {
    await this.backend.deleteImportServer(name);
    this.importServers.set(this.importServers().filter((s) => s.name !== name));
    this.items.set(this.items().map((i) => (i.importServerId === name ? { ...i, importServerId: null } : i)));
    this.deletedImportServer.set({ name });
  }

  // Reads the item's transactions (date, then id order) and caches them.
  async loadTransactions(itemId: string): Promise<Transaction[]> {
    const epoch = this.listsEpoch;
    const list = await this.backend.listTransactions(itemId);
    if (epoch === this.listsEpoch) {
      const next = new Map(this.transactions());
      next.set(itemId, list);
      this.transactions.set(next);
    }
    return list;
  }

  // The item's current transactions: the cached list, or read now.
  async transactionsOf(itemId: string): Promise<readonly Transaction[]> {
    return untracked(this.transactions).get(itemId) ?? (await this.loadTransactions(itemId));
  }

  // After transactions of these items were written (saved, generated, imported, pasted, split or
  // deleted): drops their cached lists and that of the cash item, which holds the mirrors, reads the
  // holding figures again, then the latest prices of the items, the cash and the total, and marks them
  // so that their metrics are queried again and the rows show the new values at once.
  async afterTransactionsWritten(itemIds: Iterable<string>): Promise<void> {
    this.earlyMetrics = null;
    const written = distinctIds([...itemIds, kCashItemId]).filter((id) => id !== kTotalItemId);
    this.forgetTransactions(written);
    this.fillHoldings(await this.backend.listItemHoldings());
    const priced = distinctIds([...written, kTotalItemId]);
    await this.quotes.rereadAfterChange(priced);
    this.quotes.mark(priced, 0);
  }

  async saveTransaction(tx: Transaction): Promise<void> {
    await this.backend.saveTransaction(tx);
    await this.afterTransactionsWritten([tx.item_id]);
  }

  async deleteTransaction(id: string, itemId: string): Promise<void> {
    await this.backend.deleteTransaction(id);
    await this.afterTransactionsWritten([itemId]);
  }

  async deleteTransactions(ids: string[], itemId: string): Promise<void> {
    if (ids.length === 0) return;
    await this.backend.deleteBulkTransactions(ids);
    await this.afterTransactionsWritten([itemId]);
  }

  listRecurring(itemId: string) {
    return this.backend.listRecurring(itemId);
  }

  async saveRecurring(template: RecurringTransaction): Promise<GeneratedInstance[]> {
    const generated = await this.backend.saveRecurring(template);
    if (generated.length > 0) await this.afterTransactionsWritten([template.item_id, ...generated.map((g) => String(g.item_id))]);
    else this.forgetTransactions([template.item_id]);
    return generated;
  }

  async deleteRecurring(id: string, itemId: string): Promise<void> {
    await this.backend.deleteRecurring(id);
    this.forgetTransactions([itemId]);
  }

  listAllQuotes(itemId: string) {
    return this.backend.listAllQuotes(itemId);
  }
  listAllQuotesGrouped() {
    return this.backend.listAllQuotesGrouped();
  }
  saveQuote(row: QuoteHistoryRowIn) {
    return this.backend.saveQuote(row);
  }
  deleteQuote(id: string) {
    return this.backend.deleteQuote(id);
  }

  // Starts the metrics query of every item now, for the first `getQuoteMetricsGrouped` of this
  // timeframe to take instead of asking again. Call it only once the portfolio's quotes are as that
  // reader should see them (after the start-up's recurring instances are stored).
  prefetchQuoteMetricsGrouped(timeframe: string): void {
    const reply = this.backend.getQuoteMetricsGrouped(timeframe);
    reply.catch(() => undefined);
    this.earlyMetrics = { timeframe, reply, quoteWrites: this.backend.quoteWriteMark() };
  }

  async getQuoteMetricsGrouped(timeframe: string) {
    const kept = this.earlyMetrics;
    const unwritten = kept?.quoteWrites != null && kept.quoteWrites === this.backend.quoteWriteMark();
    const early = kept?.timeframe === timeframe && unwritten ? kept.reply : null;
    this.earlyMetrics = null;
    try {
      return await (early ?? this.backend.getQuoteMetricsGrouped(timeframe));
    } catch (err) {
      this.errors.report('portfolio gain/loss data', err);
      throw err;
    }
  }

  async getQuoteMetricsGroupedForItems(timeframe: string, itemIds: string[]) {
    this.earlyMetrics = null;
    try {
      return await this.backend.getQuoteMetricsGroupedForItems(timeframe, itemIds);
    } catch (err) {
      this.errors.report('portfolio gain/loss data', err);
      throw err;
    }
  }
}

function replaceByName<T extends { name: string }>(list: readonly T[], saved: T): T[] {
  const at = list.findIndex((s) => s.name === saved.name);
  if (at < 0) return [...list, saved];
  const next = [...list];
  next[at] = saved;
  return next;
}

@Injectable({ providedIn: 'root' })
export class PortfolioService extends PortfolioStore {
  constructor() {
    super(inject(BACKEND), inject(FAILURE_QUEUE), inject(QuotesService));
  }
}
