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

  it('from the core: a null import symbol shows the item symbol; null flags become false', () => {
    const out = itemFromCore({ ...item, importSymbol: null, currencyConversionEnabled: null } as never);
    expect(out.importSymbol).toBe('ABC');
    expect(out.currencyConversionEnabled).toBe(false);
    expect(out.importServerId).toBeNull();
    expect(out.currencyConversionItemId).toBeNull();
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

  it('from the core: nulls left out, historical dropped, null selector mode is html', () => {
    const out = serverFromCore({
      ...server,
      symbolSearchUrl: null,
      htmlSelector: null,
      jsonPath: null,
      updatedAt: null,
      selectorMode: null,
      regex: '',
      historical: { url: 'x' },
    });
    expect(out).toEqual({ ...server, selectorMode: 'html', regex: '' });
  });

  it('import servers: optional keys null to the core, left out from it, symbol type dropped both ways', () => {
    const base = { name: 'I', numberFormat: 'en', url: 'u', format: 'json', interval: '1d', timeField: 't', priceField: 'p' };
    const core = importServerToCore({ ...base, symbolType: 'x' } as never);
    expect(core).toEqual({ ...base, info: null, symbolSearchUrl: null, openField: null, lowField: null, highField: null, volumeField: null, updatedAt: null });
    expect(importServerFromCore({ ...core, symbolType: 'y' })).toEqual(base);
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
