// Conversions between the interface's records and the core's JSON forms.
import { safeColor } from '../item/item-colors';
import type { CoreQuoteResult, ImportServer, InvestmentItem, QuoteResult, QuoteServer } from '../models';

type Json = Record<string, unknown>;

const orNull = (v: unknown) => (v === undefined ? null : v);

export function itemToCore(item: InvestmentItem): Json {
  const serverId = typeof item.serverId === 'string' ? item.serverId.trim() : null;
  return {
    id: item.id,
    symbol: item.symbol,
    name: item.name,
    category: item.category,
    color: orNull(item.color),
    note: orNull(item.note),
    serverId: serverId ? serverId : null,
    importServerId: orNull(item.importServerId),
    importSymbol: orNull(item.importSymbol),
    currencyConversionEnabled: item.currencyConversionEnabled ?? false,
    currencyConversionItemId: orNull(item.currencyConversionItemId),
    isSystem: item.isSystem,
  };
}

export function itemFromCore(raw: Json): InvestmentItem {
  const item = { ...raw } as unknown as InvestmentItem;
  for (const key of ['color', 'note', 'serverId', 'importServerId', 'importSymbol', 'currencyConversionItemId'] as const) {
    if (item[key] === undefined) item[key] = null;
  }
  item.color = safeColor(item.color);
  if (item.importSymbol === null) item.importSymbol = item.symbol;
  if (item.currencyConversionEnabled === null || item.currencyConversionEnabled === undefined) {
    item.currencyConversionEnabled = false;
  }
  return item;
}

export function serverToCore(server: QuoteServer): Json {
  return {
    name: server.name,
    url: server.url,
    symbolSearchUrl: orNull(server.symbolSearchUrl),
    info: server.info,
    selectorMode: server.selectorMode ?? 'html',
    htmlSelector: orNull(server.htmlSelector),
    numberFormat: server.numberFormat,
    regex: server.regex ?? '',
    jsonPath: orNull(server.jsonPath),
    jsRendered: server.jsRendered,
    updatedAt: orNull(server.updatedAt),
  };
}

export function serverFromCore(raw: Json): QuoteServer {
  const out: Json = {};
  for (const [key, value] of Object.entries(raw)) {
    if (key === 'historical') continue;
    if (value === null && ['symbolSearchUrl', 'htmlSelector', 'jsonPath', 'updatedAt'].includes(key)) continue;
    out[key] = value;
  }
  if (out['selectorMode'] === null || out['selectorMode'] === undefined) out['selectorMode'] = 'html';
  return out as unknown as QuoteServer;
}

const kImportOptional = ['info', 'symbolSearchUrl', 'openField', 'lowField', 'highField', 'volumeField', 'updatedAt'];

export function importServerToCore(server: ImportServer): Json {
  const out: Json = {};
  for (const [key, value] of Object.entries(server)) {
    if (key === 'symbolType') continue;
    out[key] = value;
  }
  for (const key of kImportOptional) out[key] = orNull(out[key]);
  return out;
}

export function importServerFromCore(raw: Json): ImportServer {
  const out: Json = {};
  for (const [key, value] of Object.entries(raw)) {
    if (key === 'symbolType') continue;
    if (value === null) continue;
    out[key] = value;
  }
  return out as unknown as ImportServer;
}

export function quoteResultFromCore(raw: CoreQuoteResult): QuoteResult {
  return { ...raw, timestamp: new Date(raw.timestamp) };
}
