// The item dialog's General tab: capabilities by item, server lists, the item it saves, the texts of
// its server and quote-download actions.
import type { TestServerResultOut } from '../contract.generated';
import type { InvestmentItem, Loose, QuoteServer } from '../models';

export const kCategories: readonly { value: string; label: string }[] = [
  { value: 'stock', label: 'Stock' },
  { value: 'etf', label: 'ETF' },
  { value: 'fund', label: 'Fund' },
  { value: 'bond', label: 'Bond' },
  { value: 'currency', label: 'Currency' },
  { value: 'option', label: 'Option' },
  { value: 'index', label: 'Index' },
  { value: 'other', label: 'Other' },
];

export interface ItemCapabilities {
  isEdit: boolean;
  showCategoryField: boolean;
  canEditQuotes: boolean;
  canEditTransactions: boolean;
  canConfigureServer: boolean;
}

// What the dialog offers for an item id ("1" the clearing account, "2" the total item; none for a
// new item).
export function itemCapabilities(itemId: string | null | undefined): ItemCapabilities {
  const system = itemId === '1' || itemId === '2';
  return {
    isEdit: itemId !== null && itemId !== undefined,
    showCategoryField: !system,
    canEditQuotes: itemId !== '1',
    canEditTransactions: itemId !== '2',
    canConfigureServer: !system,
  };
}

const kNameCollator = new Intl.Collator(undefined, { sensitivity: 'base' });

// Quote servers by name, ignoring case and accents.
export function sortedServers(servers: readonly QuoteServer[]): QuoteServer[] {
  return [...servers].sort((a, b) => kNameCollator.compare(a.name, b.name));
}

// Items that may convert the edited item's prices: not system items, category "currency", not the
// edited item; by name ignoring case and accents.
export function currencyCandidates(items: readonly InvestmentItem[], editedId: string | null | undefined): InvestmentItem[] {
  return items
    .filter((i) => !i.isSystem && i.id !== '1' && i.id !== '2' && i.category === 'currency' && i.id !== editedId)
    .sort((a, b) => kNameCollator.compare(a.name, b.name));
}

// A new item's server: the remembered one when it still exists, else the first of the list as the
// service holds it; null without servers.
export function preferredServerName(servers: readonly QuoteServer[], lastServerName: string | null | undefined): string | null {
  if (servers.length === 0) return null;
  const last = (lastServerName ?? '').trim();
  return servers.some((s) => s.name === last) ? last : servers[0].name;
}

// The symbol as a download sends it.
export const downloadSymbol = (symbol: string) => symbol.trim().toUpperCase();

// How many items other than the edited one name the server.
export function otherItemsUsingServer(items: readonly InvestmentItem[], serverName: string, editedId: string | null | undefined): number {
  return items.filter((i) => i.id !== editedId && (i.serverId ?? '').trim() === serverName).length;
}

// The confirmation text of deleting a server.
export function deleteServerMessage(name: string, otherUsers: number): string {
  const warning = otherUsers > 0 ? ` Warning: ${otherUsers} other item(s) use this server.` : '';
  return `Delete "${name}"?${warning} This action cannot be undone.`;
}

// An item's transactions that could not be read are told, never shown as none.
export const kTransactionsLoadFailed = { title: 'Transactions Not Loaded', message: "The item's transactions could not be read." } as const;

export const kServerFailures = {
  save: { title: 'Save Server Failed', message: 'Could not save the quote server.' },
  delete: { title: 'Delete Server Failed', message: 'Could not delete the quote server.' },
} as const;

// The symbol-search page: the server's trimmed search URL with its first "{name}" replaced by the
// percent-encoded trimmed name; null when either is empty.
export function symbolSearchUrl(server: Pick<QuoteServer, 'symbolSearchUrl'> | null | undefined, name: string): string | null {
  const url = (server?.symbolSearchUrl ?? '').trim();
  const n = name.trim();
  if (url === '' || n === '') return null;
  return url.replace('{name}', encodeURIComponent(n));
}

export interface ItemFormValue {
  symbol: string;
  name: string;
  category: string;
  color: string;
  note: string;
  currencyConversionEnabled: boolean;
  currencyConversionItemId: string | null;
  serverId: string | null;
}

// The import symbol an item keeps when its symbol changes: one that was only the old symbol again
// (as a historical import stores the symbol it was offered) follows the correction, so it is
// cleared and the import uses the item's symbol; one set on its own stays.
export function followedImportSymbol(copy: InvestmentItem | null | undefined, symbol: string): string | null {
  const own = copy?.importSymbol ?? null;
  if (!copy || own === null) return own;
  const same = (a: string, b: string) => a.trim().toUpperCase() === b.trim().toUpperCase();
  return same(own, copy.symbol) && !same(symbol, copy.symbol) ? null : own;
}

// The item a save sends. `copy` is the dialog's copy of the edited item (its import server and
// symbol may have been changed by a historical import); none for a new item.
export function itemToSave(form: ItemFormValue, copy: InvestmentItem | null | undefined): InvestmentItem {
  const caps = itemCapabilities(copy?.id);
  const conversion = caps.canConfigureServer && form.currencyConversionEnabled;
  const serverId = caps.canConfigureServer ? (form.serverId ?? '').trim() || null : null;
  const symbol = downloadSymbol(form.symbol);
  return {
    id: copy?.id ?? '',
    symbol,
    name: form.name.trim(),
    category: form.category,
    color: form.color === '' ? null : form.color,
    note: form.note.trim() === '' ? null : form.note.trim(),
    serverId,
    importServerId: copy?.importServerId ?? null,
    importSymbol: followedImportSymbol(copy, symbol),
    currencyConversionEnabled: conversion,
    currencyConversionItemId: conversion ? (form.currencyConversionItemId ?? '').trim() || null : null,
    isSystem: copy?.isSystem ?? false,
  };
}

// ---- test quote download

export type TestServerResult = Loose<TestServerResultOut, 'rawBody' | 'open' | 'low' | 'high' | 'volume'>;

export interface ConversionPreview {
  enabled: boolean;
  label: string | null;
  latestPrice: number | null;
  computedPrice: number | null;
  error: string | null;
}

// The conversion part of a test: off, or the chosen candidate's latest price (`latest` undefined
// when the read failed with `failure`, null when it found no row).
export function conversionPreview(args: {
  enabled: boolean;
  candidate: Pick<InvestmentItem, 'name' | 'symbol'> | null;
  latest?: { price: number | null } | null;
  failure?: string;
  parsedPrice: number | null;
}): ConversionPreview {
  const { enabled, candidate, latest, failure, parsedPrice } = args;
  const none = { label: null, latestPrice: null, computedPrice: null };
  if (!enabled) return { enabled, ...none, computedPrice: parsedPrice, error: null };
  if (!candidate) return { enabled, ...none, error: 'Currency item is not configured.' };
  if (failure !== undefined) return { enabled, ...none, error: `Could not load currency item latest quote: ${failure}` };
  if (!latest) return { enabled, ...none, error: 'Currency item has no latest quote.' };
  const label = `${candidate.name} (${candidate.symbol})`;
  const computedPrice = parsedPrice !== null && latest.price !== null ? parsedPrice * latest.price : null;
  return { enabled, label, latestPrice: latest.price, computedPrice, error: null };
}

export interface InfoTexts {
  title: string;
  message: string;
  details?: string;
}

// Why a trial fetched nothing, in a sentence; the full error follows in the details.
function nothingFetchedText(error: string): string {
  if (error.includes('no Node.js runtime')) {
    return "Nothing was fetched: this server's pages are rendered by a script that needs Node.js, and no Node.js runtime was found.";
  }
  return 'Nothing was fetched, so no price was parsed.';
}

// The report of a test quote download.
export function testQuoteDownloadReport(args: {
  symbol: string;
  server: Pick<QuoteServer, 'name' | 'htmlSelector'>;
  result: TestServerResult;
  conversion: ConversionPreview;
  locale?: string;
}): InfoTexts {
  const { symbol, server, result, conversion, locale } = args;
  const price6 = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 6 });
  const p = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? price6.format(v) : '—');
  const parsed = typeof result.price === 'number' && Number.isFinite(result.price);
  const ok = parsed && (!conversion.enabled || (conversion.label !== null && conversion.latestPrice !== null));
  // A trial that failed before any page arrived (the core sends an error, no body and no selector
  // outcome) says so, rather than that a request finished.
  const nothingFetched = !parsed && !!result.error && result.bodyLength === 0 && !result.selectorResult && !result.selectorError;
  const message = [
    parsed ? 'A price was parsed successfully.' : nothingFetched ? nothingFetchedText(result.error!) : 'The request finished, but no price was parsed.',
    '',
    `Symbol: ${symbol}`,
    `Server: ${server.name}`,
  ].join('\n');
  const selector = result.selectorError
    ? result.selectorError
    : !server.htmlSelector
      ? 'not used'
      : nothingFetched
        ? 'not reached (nothing was fetched)'
        : `matched (${result.selectorResult ?? '—'})`;
  const details = [
    `Downloaded quote: ${p(result.price)}`,
    `Regex match: ${result.raw ?? '—'}`,
    `HTML/CSS Selector status/result: ${selector}`,
    `Response size: ${new Intl.NumberFormat(locale).format(result.bodyLength / 1024)} KB`,
  ];
  if (conversion.enabled) {
    details.push(
      '-----',
      `Currency item latest quote: ${conversion.label ?? '—'} = ${p(conversion.latestPrice)}`,
      `Final computed quote: ${p(conversion.computedPrice)}`,
    );
    if (conversion.error) details.push(`Currency conversion: ${conversion.error}`);
  }
  if (result.error) details.push(`Error: ${result.error}`);
  return { title: ok ? 'Quote Download Succeeded' : 'Quote Download Finished With Issues', message, details: details.join('\n') };
}

export const testQuoteDownloadFailed = (symbol: string, serverName: string, failure: string): InfoTexts => ({
  title: 'Quote Download Failed',
  message: `The quote download for ${symbol} on ${serverName} failed.`,
  details: failure,
});

export const quoteDownloadNoPrice = (symbol: string, serverName: string, error: string | null | undefined): InfoTexts => ({
  title: 'Quote Download Failed',
  message: `Could not download a quote for ${symbol} from ${serverName}.`,
  details: error ?? '',
});

// Whether "Download Quote" is offered.
export function canDownloadQuote(s: {
  isEdit: boolean;
  serverName: string | null;
  symbol: string;
  conversionEnabled: boolean;
  conversionItemId: string | null;
  busy: boolean; // a test or download of this dialog runs
  refreshing: boolean; // a portfolio-wide quote refresh runs
}): boolean {
  return s.isEdit && !!s.serverName && s.symbol.trim() !== '' && (!s.conversionEnabled || !!s.conversionItemId) && !s.busy && !s.refreshing;
}

// The stored item as a download sends it: with the form's symbol, server and conversion.
export function downloadItem(
  stored: InvestmentItem,
  form: Pick<ItemFormValue, 'symbol' | 'currencyConversionEnabled' | 'currencyConversionItemId'>,
  serverName: string,
): InvestmentItem {
  return {
    ...stored,
    symbol: downloadSymbol(form.symbol),
    serverId: serverName,
    currencyConversionEnabled: form.currencyConversionEnabled,
    currencyConversionItemId: form.currencyConversionEnabled ? form.currencyConversionItemId : null,
  };
}
