// Conversions between the interface's records and the core's JSON forms.
import { safeColor } from '../item/item-colors';
import type { ImportServerIn, QuoteResultOut, QuoteServerIn } from '../contract.generated';
import type { ImportServer, InvestmentItem, QuoteResult, QuoteServer } from '../models';

type Json = Record<string, unknown>;

const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

export function itemToCore(item: InvestmentItem): InvestmentItem {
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

// The item as the core sent it, with the keys an older core may leave out filled in.
export function itemFromCore(raw: Partial<InvestmentItem>): InvestmentItem {
  const item = { ...raw } as InvestmentItem;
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

export function serverToCore(server: QuoteServer): QuoteServerIn {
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

export function serverFromCore(raw: object): QuoteServer {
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

export function importServerToCore(server: ImportServer): ImportServerIn {
  const out: Json = {};
  for (const [key, value] of Object.entries(server)) {
    if (key === 'symbolType') continue;
    out[key] = value;
  }
  for (const key of kImportOptional) out[key] = orNull(out[key]);
  return out as unknown as ImportServerIn;
}

export function importServerFromCore(raw: object): ImportServer {
  const out: Json = {};
  for (const [key, value] of Object.entries(raw)) {
    if (key === 'symbolType') continue;
    if (value === null) continue;
    out[key] = value;
  }
  return out as unknown as ImportServer;
}

export function quoteResultFromCore(raw: QuoteResultOut): QuoteResult {
  return { ...raw, timestamp: new Date(raw.timestamp) };
}
