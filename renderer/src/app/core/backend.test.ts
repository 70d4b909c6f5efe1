import { describe, expect, it, vi } from 'vitest';

import { Backend } from './backend';
import { DEFAULT_SETTINGS } from './default-settings';
import { StubTransport } from './stub-transport';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('Backend', () => {
  it.each([
    ['deleteBulkQuotes', (b: Backend) => b.deleteBulkQuotes([]), undefined],
    ['deleteBulkTransactions', (b: Backend) => b.deleteBulkTransactions([]), undefined],
    ['getLatestPricesForItems', (b: Backend) => b.getLatestPricesForItems([]), []],
    ['getQuoteMetricsGroupedForItems', (b: Backend) => b.getQuoteMetricsGroupedForItems('1y', []), []],
  ])('%s with an empty list calls nothing', async (_name, call, expected) => {
    const stub = new StubTransport();
    await expect(call(new Backend(stub))).resolves.toEqual(expected);
    expect(stub.calls).toEqual([]);
  });

  it('a command the core lacks rejects with its text', async () => {
    const backend = new Backend(new StubTransport());
    await expect(backend.getAppVersion()).rejects.toThrow(/^Command get_app_version not found$/);
  });

  it('sends argument keys as listed and converts replies', async () => {
    const stub = new StubTransport()
      .reply('save_item', (args: Record<string, unknown>) => ({ ...(args['item'] as object), importSymbol: null }))
      .reply('apply_split_formula', { updatedQuotes: 1, updatedTransactions: 2 });
    const backend = new Backend(stub);
    const saved = await backend.saveItem({
      id: '',
      symbol: 'X',
      name: 'X',
      category: 'stock',
      color: null,
      note: null,
      serverId: '   ',
      importServerId: null,
      importSymbol: null,
      currencyConversionEnabled: false,
      currencyConversionItemId: null,
      isSystem: false,
    });
    expect(stub.callsOf('save_item')[0]['item']).toMatchObject({ serverId: null });
    expect(saved.importSymbol).toBe('X');
    const request = { itemId: '7', formula: '2:1', startDate: 'a', endDate: 'b', startAt: '1', endAt: '2', affectedQuoteIds: [], extra: 1 };
    await backend.applySplitFormula(request);
    expect(Object.keys(stub.callsOf('apply_split_formula')[0]['payload'] as object)).toEqual([
      'itemId',
      'formula',
      'startDate',
      'endDate',
      'startAt',
      'endAt',
      'affectedQuoteIds',
    ]);
  });

  it('a cancelled newPortfolio resolves null and leaves the settings cache untouched', async () => {
    const stub = new StubTransport().reply('new_portfolio', null).reply('get_settings', { locale: 'x' });
    const backend = new Backend(stub);
    await expect(backend.newPortfolio()).resolves.toBeNull();
    expect(stub.callsOf('get_settings')).toHaveLength(0);
  });

  it('a failed openRecentPortfolio refreshes the cache, then rejects with the core text', async () => {
    const stub = new StubTransport()
      .reply('open_recent_portfolio', () => {
        throw 'portfolio file does not exist: /gone.ztvdb';
      })
      .reply('get_settings', { recentPortfolios: [] });
    const backend = new Backend(stub);
    await expect(backend.openRecentPortfolio('/gone.ztvdb')).rejects.toThrow('portfolio file does not exist: /gone.ztvdb');
    expect(stub.callsOf('get_settings')).toHaveLength(1);
    await expect(backend.getRecentPortfolios()).resolves.toEqual([]);
    expect(stub.callsOf('get_settings')).toHaveLength(1);
  });

  it('getSettings answers the defaults when the core gives nothing, and rejects when it fails', async () => {
    const backend = new Backend(new StubTransport().reply('get_settings', null));
    const { portfolioColumnOrder, ...withoutLayout } = DEFAULT_SETTINGS;
    expect(portfolioColumnOrder).toBeDefined();
    const first = await backend.getSettings();
    expect(first).toEqual(withoutLayout);
    // A caller's edits stay with its copy.
    first.recentPortfolios!.push('/edited.ztvdb');
    first.proxyUrl = 'http://edited';
    await expect(backend.getSettings()).resolves.toEqual(withoutLayout);
    expect(DEFAULT_SETTINGS.recentPortfolios).toEqual([]);
    await expect(new Backend(new StubTransport()).getSettings()).rejects.toThrow('Command get_settings not found');
  });

  it('menu:portfolio-changed refreshes the settings cache before the callback runs', async () => {
    let stored = { lastPortfolioPath: '/a' };
    const stub = new StubTransport().reply('get_settings', () => stored);
    const backend = new Backend(stub);
    await backend.getSettings();
    const seen: unknown[] = [];
    backend.onPortfolioChanged(() => {
      void backend.getSettings().then((s) => seen.push(s.lastPortfolioPath));
    });
    await flush();
    stored = { lastPortfolioPath: '/b' };
    stub.emit('menu:portfolio-changed');
    await flush();
    expect(seen).toEqual(['/b']);
  });

  it('unsubscribing before the subscription is confirmed leaves none behind', async () => {
    const stub = new StubTransport();
    let open!: () => void;
    stub.confirmGate = new Promise((r) => (open = r));
    const backend = new Backend(stub);
    const callback = vi.fn();
    const unsubscribe = backend.onServersReload(callback);
    unsubscribe();
    open();
    await flush();
    expect(stub.listenerCount('menu:servers-reload')).toBe(0);
    stub.emit('menu:servers-reload');
    expect(callback).not.toHaveBeenCalled();
  });

  it('quote progress arrives converted', async () => {
    const stub = new StubTransport();
    const backend = new Backend(stub);
    const seen: unknown[] = [];
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    backend.onQuoteProgress((p) => seen.push([p.itemId, p.result.timestamp instanceof Date]));
    await flush();
    stub.emit('quotes:progress', { itemId: '9', result: { symbol: 'A', price: 1, timestamp: '2024-01-01T00:00:00.000Z', error: null } });
    expect(seen).toEqual([['9', true]]);
  });

  it('window calls never reject', async () => {
    const stub = new StubTransport();
    stub.windowCall = async () => {
      throw new Error('no window');
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const backend = new Backend(stub);
    await expect(backend.setMainWindowTitle('t')).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Failed to set native window title', expect.any(Error));
  });

  it('the update download hears its events only while the command runs, also when it fails', async () => {
    const stub = new StubTransport();
    const seen: unknown[] = [];
    let fail = false;
    stub.reply('download_and_install_update', (args: Record<string, unknown>) => {
      stub.emit('updater:download', { event: 'started', data: { rid: args['rid'] } });
      if (fail) throw 'signature mismatch';
      return null;
    });
    const backend = new Backend(stub);
    await backend.downloadAndInstallUpdate('u1', (e) => seen.push(e));
    expect(seen).toEqual([{ event: 'started', data: { rid: 'u1' } }]);
    expect(stub.listenerCount('updater:download')).toBe(0);
    fail = true;
    await expect(backend.downloadAndInstallUpdate('u2', (e) => seen.push(e))).rejects.toThrow('signature mismatch');
    expect(stub.listenerCount('updater:download')).toBe(0);
    stub.emit('updater:download', { event: 'late' });
    expect(seen).toHaveLength(2);
  });
});
