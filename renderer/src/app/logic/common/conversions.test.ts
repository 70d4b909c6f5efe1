import { describe, expect, it } from 'vitest';

import { importServerFromCore, importServerToCore, itemFromCore, itemToCore, quoteResultFromCore, serverFromCore, serverToCore } from './conversions';
import type { InvestmentItem, QuoteServer } from '../models';

const item: InvestmentItem = {
  id: '7',
  symbol: 'ABC',
  name: 'Abc',
  category: 'stock',
  color: null,
  note: null,
  serverId: 'srv',
  importServerId: null,
  importSymbol: null,
  currencyConversionEnabled: false,
  currencyConversionItemId: null,
  isSystem: false,
};

describe('item conversions', () => {
  it.each([
    ['blank server id becomes null', { serverId: '   ' }, { serverId: null }],
    ['server id is trimmed', { serverId: ' srv ' }, { serverId: 'srv' }],
    ['absent optional keys become null', { importServerId: undefined, importSymbol: undefined }, { importServerId: null, importSymbol: null }],
    ['absent conversion flag becomes false', { currencyConversionEnabled: undefined }, { currencyConversionEnabled: false }],
  ])('to the core: %s', (_name, change, expected) => {
    const out = itemToCore({ ...item, ...change } as unknown as InvestmentItem);
    expect(out).toMatchObject(expected);
    expect(Object.keys(out)).toHaveLength(12);
  });

  it('from the core: no import symbol shows the item symbol, a colour that is no colour is dropped', () => {
    expect(itemFromCore({ ...item, importSymbol: null, color: 'red;x' })).toEqual({ ...item, importSymbol: 'ABC', color: null });
    expect(itemFromCore({ ...item, importSymbol: 'ABC.DE', color: '#a1b2c3' })).toEqual({ ...item, importSymbol: 'ABC.DE', color: '#a1b2c3' });
  });
});

describe('server conversions', () => {
  const server: QuoteServer = { name: 'S', url: 'https://x/{symbol}', info: '', numberFormat: 'en', jsRendered: false };

  it('to the core: defaults for absent keys, no historical block', () => {
    expect(serverToCore({ ...server, historical: { a: 1 } } as never)).toEqual({
      name: 'S',
      url: 'https://x/{symbol}',
      symbolSearchUrl: null,
      info: '',
      selectorMode: 'html',
      htmlSelector: null,
      numberFormat: 'en',
      regex: '',
      jsonPath: null,
      jsRendered: false,
      updatedAt: null,
    });
  });

  it('from the core: nulls left out, historical dropped', () => {
    const core = {
      ...server,
      symbolSearchUrl: null,
      htmlSelector: null,
      jsonPath: null,
      updatedAt: null,
      selectorMode: 'html',
      regex: '',
      historical: null,
    } as const;
    expect(serverFromCore(core)).toEqual({ ...server, selectorMode: 'html', regex: '' });
    const path = { price: '$.p', open: null, low: null, high: null, volume: null };
    expect(serverFromCore({ ...core, selectorMode: 'jsonPath', jsonPath: path, updatedAt: '2024-01-01' })).toEqual({
      ...server,
      selectorMode: 'jsonPath',
      regex: '',
      jsonPath: path,
      updatedAt: '2024-01-01',
    });
  });

  it('import servers: optional keys null to the core, left out from it, symbol type dropped both ways', () => {
    const base = { name: 'I', numberFormat: 'en', url: 'u', format: 'json', interval: '1d', timeField: 't', priceField: 'p' };
    const core = importServerToCore({ ...base, symbolType: 'x' } as never);
    expect(core).toEqual({ ...base, info: null, symbolSearchUrl: null, openField: null, lowField: null, highField: null, volumeField: null, updatedAt: null });
    const fromCore = {
      ...base,
      info: null,
      symbolSearchUrl: null,
      symbolType: 'y',
      openField: 'o',
      lowField: null,
      highField: null,
      volumeField: null,
      updatedAt: null,
    };
    expect(importServerFromCore(fromCore)).toEqual({ ...base, openField: 'o' });
  });

  it('quote results carry their time as a date value', () => {
    const r = quoteResultFromCore({
      symbol: 'A',
      price: 1,
      open: null,
      low: null,
      high: null,
      volume: null,
      timestamp: '2024-03-05T10:00:00.000Z',
      error: null,
      itemId: '7',
    });
    expect(r.timestamp.toISOString()).toBe('2024-03-05T10:00:00.000Z');
    expect(r.itemId).toBe('7');
  });
});
