import { describe, expect, it } from 'vitest';

import {
  canDownloadQuote,
  conversionPreview,
  currencyCandidates,
  deleteServerMessage,
  downloadItem,
  itemCapabilities,
  itemToSave,
  kServerFailures,
  otherItemsUsingServer,
  preferredServerName,
  sortedServers,
  symbolSearchUrl,
  testQuoteDownloadReport,
  type ItemFormValue,
  type TestServerResult,
} from './item-form';
import type { InvestmentItem, QuoteServer } from '../models';
import { item as coreItem } from '../testing/records';

const item = (id: string, fields: Partial<InvestmentItem> = {}): InvestmentItem =>
  coreItem({ id, symbol: `S${id}`, name: `Item ${id}`, category: 'stock', ...fields });
const server = (name: string, fields: Partial<QuoteServer> = {}): QuoteServer => ({
  name,
  url: 'https://q.test/{symbol}',
  info: '',
  numberFormat: 'en-US',
  jsRendered: false,
  ...fields,
});

describe('capabilities and lists', () => {
  it.each([
    [undefined, { isEdit: false, showCategoryField: true, canEditQuotes: true, canEditTransactions: true, canConfigureServer: true }],
    ['1', { isEdit: true, showCategoryField: false, canEditQuotes: false, canEditTransactions: true, canConfigureServer: false }],
    ['2', { isEdit: true, showCategoryField: false, canEditQuotes: true, canEditTransactions: false, canConfigureServer: false }],
    ['7', { isEdit: true, showCategoryField: true, canEditQuotes: true, canEditTransactions: true, canConfigureServer: true }],
  ])('item %s', (id, caps) => {
    expect(itemCapabilities(id)).toEqual(caps);
  });

  it('sorts servers and currency items ignoring case and accents', () => {
    expect(sortedServers([server('zeta'), server('Émile'), server('alpha')]).map((s) => s.name)).toEqual(['alpha', 'Émile', 'zeta']);
    const items = [
      item('1', { category: 'currency', isSystem: true }),
      item('5', { name: 'usd', category: 'currency' }),
      item('6', { name: 'Euro', category: 'currency' }),
      item('7', { name: 'Alpha', category: 'stock' }),
      item('8', { name: 'CHF', category: 'currency' }),
    ];
    expect(currencyCandidates(items, '8').map((i) => i.id)).toEqual(['6', '5']);
  });

  it('a new item takes the remembered server when it exists, else the first one listed', () => {
    const list = [server('B'), server('A')];
    expect(preferredServerName(list, ' A ')).toBe('A');
    expect(preferredServerName(list, 'gone')).toBe('B');
    expect(preferredServerName([], 'A')).toBeNull();
  });
});

describe('servers', () => {
  it('warns about the other items that use a deleted server', () => {
    const items = [item('7', { serverId: 'Q' }), item('8', { serverId: 'Q ' }), item('9', { serverId: 'Q' }), item('10', { serverId: 'R' })];
    const n = otherItemsUsingServer(items, 'Q', '7');
    expect(n).toBe(2);
    expect(deleteServerMessage('Q', n)).toBe('Delete "Q"? Warning: 2 other item(s) use this server. This action cannot be undone.');
    expect(deleteServerMessage('Q', 0)).toBe('Delete "Q"? This action cannot be undone.');
  });

  it('has a report for a failed save and a failed delete', () => {
    expect(kServerFailures.save).toEqual({ title: 'Save Server Failed', message: 'Could not save the quote server.' });
    expect(kServerFailures.delete).toEqual({ title: 'Delete Server Failed', message: 'Could not delete the quote server.' });
  });

  it('fills the first {name} of the symbol search with the encoded name', () => {
    expect(symbolSearchUrl({ symbolSearchUrl: ' https://s.test/?q={name}&r={name} ' }, ' Café & Co ')).toBe('https://s.test/?q=Caf%C3%A9%20%26%20Co&r={name}');
    expect(symbolSearchUrl({ symbolSearchUrl: '' }, 'x')).toBeNull();
    expect(symbolSearchUrl({ symbolSearchUrl: 'https://s.test/{name}' }, '  ')).toBeNull();
  });
});

describe('itemToSave', () => {
  const form: ItemFormValue = {
    symbol: ' abc ',
    name: ' Alpha ',
    category: 'etf',
    color: '',
    note: '  ',
    currencyConversionEnabled: true,
    currencyConversionItemId: ' 5 ',
    serverId: ' Q ',
  };

  it("keeps the copy's import server and symbol and trims what the user typed", () => {
    const copy = item('7', { importServerId: 'Hist', importSymbol: 'ABC.X' });
    expect(itemToSave(form, copy)).toEqual({
      ...copy,
      symbol: 'ABC',
      name: 'Alpha',
      category: 'etf',
      color: null,
      note: null,
      serverId: 'Q',
      currencyConversionEnabled: true,
      currencyConversionItemId: '5',
    });
  });

  it('an import symbol that only repeated the old symbol follows a corrected symbol; one set on its own stays', () => {
    const cases: [string | null, string, string, string | null][] = [
      // [stored import symbol, old symbol, typed symbol, import symbol sent]
      ['ABX', 'ABX', ' abc ', null], // the import took the wrong symbol over: it follows the correction
      ['abx ', 'ABX', 'abc', null],
      ['ABC.X', 'ABX', 'abc', 'ABC.X'], // set on its own
      ['ABX', 'ABX', 'abx', 'ABX'], // symbol unchanged: nothing to follow
      [null, 'ABX', 'abc', null],
    ];
    for (const [stored, old, typed, sent] of cases) {
      const copy = item('7', { symbol: old, importServerId: 'Hist', importSymbol: stored });
      expect(itemToSave({ ...form, symbol: typed }, copy).importSymbol, `${stored} ${old} -> ${typed}`).toBe(sent);
    }
  });

  it('sends no server and no conversion for the clearing account; a new item has an empty id', () => {
    const cash = itemToSave(form, item('1', { isSystem: true }));
    expect(cash).toMatchObject({ serverId: null, currencyConversionEnabled: false, currencyConversionItemId: null, isSystem: true });
    expect(itemToSave({ ...form, currencyConversionEnabled: false }, null)).toMatchObject({ id: '', currencyConversionItemId: null, isSystem: false });
  });

  it('a download uses the unsaved symbol, server and conversion', () => {
    expect(downloadItem(item('7'), { symbol: ' xy ', currencyConversionEnabled: false, currencyConversionItemId: '5' }, 'Q')).toMatchObject({
      symbol: 'XY',
      serverId: 'Q',
      currencyConversionItemId: null,
    });
    const base = { isEdit: true, serverName: 'Q', symbol: 'X', conversionEnabled: false, conversionItemId: null, busy: false, refreshing: false };
    expect(canDownloadQuote(base)).toBe(true);
    expect(canDownloadQuote({ ...base, refreshing: true })).toBe(false);
    expect(canDownloadQuote({ ...base, conversionEnabled: true })).toBe(false);
    expect(canDownloadQuote({ ...base, symbol: ' ' })).toBe(false);
  });
});

describe('test quote download report', () => {
  const result: TestServerResult = { bodyLength: 2048, selectorResult: 'Bid 12.5', selectorError: null, raw: '12.5', price: 12.5, error: null };

  it('without conversion', () => {
    const r = testQuoteDownloadReport({
      symbol: 'ABC',
      server: server('Q', { htmlSelector: '#bid' }),
      result,
      conversion: conversionPreview({ enabled: false, candidate: null, parsedPrice: 12.5 }),
      locale: 'en-US',
    });
    expect(r).toEqual({
      title: 'Quote Download Succeeded',
      message: 'A price was parsed successfully.\n\nSymbol: ABC\nServer: Q',
      details: 'Downloaded quote: 12.50\nRegex match: 12.5\nHTML/CSS Selector status/result: matched (Bid 12.5)\nResponse size: 2 KB',
    });
  });

  it('with a conversion whose item has no latest quote, and a reply error', () => {
    const conversion = conversionPreview({ enabled: true, candidate: { name: 'Euro', symbol: 'EUR' }, latest: null, parsedPrice: 12.5 });
    const r = testQuoteDownloadReport({
      symbol: 'ABC',
      server: server('Q'),
      result: { ...result, price: null, raw: null, error: 'HTTP request error: x' },
      conversion,
      locale: 'en-US',
    });
    expect(r.title).toBe('Quote Download Finished With Issues');
    expect(r.message.startsWith('The request finished, but no price was parsed.')).toBe(true);
    expect(r.details!.split('\n')).toEqual([
      'Downloaded quote: —',
      'Regex match: —',
      'HTML/CSS Selector status/result: not used',
      'Response size: 2 KB',
      '-----',
      'Currency item latest quote: — = —',
      'Final computed quote: —',
      'Currency conversion: Currency item has no latest quote.',
      'Error: HTTP request error: x',
    ]);
  });

  it('says that nothing was fetched, and why, when the trial failed before any page arrived', () => {
    const empty: TestServerResult = { bodyLength: 0, selectorResult: null, selectorError: null, raw: null, price: null, error: null };
    const noNode =
      'failed to start jsRendered sidecar with node="node": no Node.js runtime: "node" was not found (No such file or directory); install the nodejs and chromium packages (sudo apt install nodejs chromium)';
    const cases: { error: string | null; bodyLength: number; message: string; selector: string }[] = [
      {
        error: noNode,
        bodyLength: 0,
        message: "Nothing was fetched: this server's pages are rendered by a script that needs Node.js, and no Node.js runtime was found.",
        selector: 'not reached (nothing was fetched)',
      },
      {
        error: 'HTTP request error: refused',
        bodyLength: 0,
        message: 'Nothing was fetched, so no price was parsed.',
        selector: 'not reached (nothing was fetched)',
      },
      { error: 'Price not found', bodyLength: 900, message: 'The request finished, but no price was parsed.', selector: 'matched (—)' },
      { error: null, bodyLength: 0, message: 'The request finished, but no price was parsed.', selector: 'matched (—)' },
    ];
    for (const c of cases) {
      const r = testQuoteDownloadReport({
        symbol: 'ABC',
        server: server('Rendered', { htmlSelector: '.last' }),
        result: { ...empty, error: c.error, bodyLength: c.bodyLength },
        conversion: conversionPreview({ enabled: false, candidate: null, parsedPrice: null }),
        locale: 'en-US',
      });
      expect(r.title, String(c.error)).toBe('Quote Download Finished With Issues');
      expect(r.message.split('\n')[0], String(c.error)).toBe(c.message);
      expect(r.details!.split('\n')[2], String(c.error)).toBe(`HTML/CSS Selector status/result: ${c.selector}`);
      if (c.error) expect(r.details!.split('\n').at(-1)).toBe(`Error: ${c.error}`);
    }
  });

  it('computes the converted price and reports a failed read', () => {
    expect(conversionPreview({ enabled: true, candidate: { name: 'Euro', symbol: 'EUR' }, latest: { price: 1.1 }, parsedPrice: 10 })).toMatchObject({
      label: 'Euro (EUR)',
      latestPrice: 1.1,
      error: null,
    });
    expect(conversionPreview({ enabled: true, candidate: { name: 'Euro', symbol: 'EUR' }, failure: 'boom', parsedPrice: 10 }).error).toBe(
      'Could not load currency item latest quote: boom',
    );
    expect(conversionPreview({ enabled: true, candidate: null, parsedPrice: 10 }).error).toBe('Currency item is not configured.');
  });
});
