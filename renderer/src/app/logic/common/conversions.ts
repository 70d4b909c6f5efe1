// Conversions between the interface's records and the core's JSON forms.
import { safeColor } from '../item/item-colors';
import type * as core from '../contract.generated';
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

// The item as the core sent it: a colour that is no colour dropped, no import symbol shown as the
// item's own symbol.
export function itemFromCore(item: core.InvestmentItem): InvestmentItem {
  return { ...item, color: safeColor(item.color), importSymbol: item.importSymbol ?? item.symbol };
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

// A quote server as the page holds it: none-values left out, no historical settings.
export function serverFromCore(server: core.QuoteServer): QuoteServer {
  const { historical, symbolSearchUrl, htmlSelector, jsonPath, updatedAt, ...kept } = server;
  void historical;
  return {
    ...kept,
    ...(symbolSearchUrl === null ? {} : { symbolSearchUrl }),
    ...(htmlSelector === null ? {} : { htmlSelector }),
    ...(jsonPath === null ? {} : { jsonPath }),
    ...(updatedAt === null ? {} : { updatedAt }),
  };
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

// An import server as the page holds it: none-values left out, no symbol type.
export function importServerFromCore(server: core.ImportServer): ImportServer {
  const { symbolType, info, symbolSearchUrl, openField, lowField, highField, volumeField, updatedAt, ...kept } = server;
  void symbolType;
  return {
    ...kept,
    ...(info === null ? {} : { info }),
    ...(symbolSearchUrl === null ? {} : { symbolSearchUrl }),
    ...(openField === null ? {} : { openField }),
    ...(lowField === null ? {} : { lowField }),
    ...(highField === null ? {} : { highField }),
    ...(volumeField === null ? {} : { volumeField }),
    ...(updatedAt === null ? {} : { updatedAt }),
  };
}

export function quoteResultFromCore(raw: QuoteResultOut): QuoteResult {
  return { ...raw, timestamp: new Date(raw.timestamp) };
}
