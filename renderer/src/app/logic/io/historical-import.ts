// Storing quotes downloaded from an import server for one item: weekend filter by the local day,
// optional currency conversion, duplicate check, preview, duplicate questions, one bulk save. The
// caller supplies the dialogs and core calls; every outcome ends in a dialog state and a notice.
import type { QuotePoint } from '../models';
import { type CurrencyQuote, type PriceRow, multiplyByCurrency } from '../portfolio/currency-multiply';
import {
  type DuplicateAnswer,
  type ImportRow,
  type ImportTotals,
  type PreviewRow,
  type QuoteRowIn,
  type StoredQuote,
  attachQuoteDuplicates,
  completionMessage,
  duplicateMessage,
  importTotals,
  previewRows,
  resolveDuplicates,
} from './import-rows';
import { errorText } from '../common/errors';
import type { ImportServer, InvestmentItem } from '../models';
import { isLocalWeekend } from '../quotes/quote-days';

export interface HistoricalRequest {
  importServer: ImportServer;
  requestSymbol: string;
  fromDate: string;
  toDate: string;
  ignoreWeekends: boolean;
  enableCurrencyConversion: boolean;
}

export type DownloadedRow = QuotePoint;

export interface HistoricalHooks {
  saveItem(item: InvestmentItem): Promise<InvestmentItem>;
  download(server: ImportServer, symbol: string, from: string, to: string): Promise<DownloadedRow[]>;
  listAllQuotes(itemId: string): Promise<StoredQuote[]>;
  preview(data: HistoricalPreview): Promise<boolean>;
  ask(message: string): Promise<DuplicateAnswer | undefined>;
  saveBulkQuotes(rows: QuoteRowIn[]): Promise<void>;
  // After the rows were written (or none had to be): what the caller re-reads before the dialog closes.
  refreshAfterSave(): Promise<void>;
  setIndeterminate(title: string, message: string): void;
  setProgress(percent: number, title: string, message: string): void;
  setError(message: string): void;
  reset(): void;
  closeWithSuccess(): void;
  notice(title: string, message: string): void;
  // An information dialog with the failure text as its details (the item dialog's failures).
  info?(title: string, message: string, details: string): void;
  // The locale the preview and the questions write times in (the default one when absent).
  locale?: string;
}

// The preview: a historical import may be completed when every row is already stored
// (`allowUnchangedOnly`), so that a series over several items goes on past an item that is up to date.
export interface HistoricalPreview {
  title: string;
  fileName: string;
  totals: ImportTotals;
  rows: PreviewRow[];
  allowUnchangedOnly: true;
}

// Where the import was started: the portfolio screen, or the item dialog with the symbol and the
// currency item its General tab holds (saved or not).
export type HistoricalFlow = { kind: 'portfolio' } | { kind: 'item'; symbol: string };

export type HistoricalOutcome = 'complete' | 'no-rows' | 'conversion-failed' | 'cancelled' | 'failed';

export const kImporting = 'Importing historical quotes...';
export const kFailedWhileSaving = 'Historical import failed while saving rows.';
const kDownloadFailed = 'Could not download historical quotes for the selected range.';

export function noRowsTexts(downloadError: string | null, weekendsFiltered: boolean): { error: string; notice: string } {
  if (downloadError !== null) {
    return { error: `No historical rows were downloaded. ${downloadError}`, notice: `No historical rows were downloaded.\n\n${downloadError}` };
  }
  const text = weekendsFiltered
    ? 'No historical rows remain after weekend filtering for the selected period.'
    : 'No historical rows were downloaded for the selected period.';
  return { error: text, notice: text };
}

// Working rows of the downloaded quotes under `symbol`; with `ignoreWeekends` the rows on a local
// Saturday or Sunday are dropped and counted (rows whose time does not parse stay).
export function historicalRows(
  downloaded: readonly DownloadedRow[],
  item: InvestmentItem,
  ignoreWeekends: boolean,
  symbol = item.symbol,
): { rows: ImportRow[]; ignoredWeekends: number } {
  let ignoredWeekends = 0;
  const rows: ImportRow[] = [];
  for (const d of downloaded) {
    if (ignoreWeekends && isLocalWeekend(d.timestamp)) {
      ignoredWeekends++;
      continue;
    }
    rows.push({
      kind: 'quote',
      line: rows.length + 1,
      symbol,
      itemId: item.id,
      timestamp: d.timestamp,
      price: d.price,
      open: d.open ?? null,
      low: d.low ?? null,
      high: d.high ?? null,
      volume: d.volume ?? null,
    });
  }
  return { rows, ignoredWeekends };
}

// Converts the rows in place by the currency item's quotes; the error text when some row has no rate.
// `idPrefix` names the rows in that text.
export function convertRows(rows: ImportRow[], currencyQuotes: readonly CurrencyQuote[], idPrefix = ''): string | null {
  const priceRows: PriceRow[] = rows.map((r, i) => ({
    id: `${idPrefix}${i}`,
    item_id: r.itemId ?? '',
    timestamp: r.timestamp ?? '',
    price: r.price ?? NaN,
    open: r.open ?? null,
    low: r.low ?? null,
    high: r.high ?? null,
    volume: r.volume ?? null,
  }));
  const result = multiplyByCurrency(priceRows, currencyQuotes);
  if (!result.ok) return result.error;
  result.rows.forEach((c, i) => {
    const r = rows[i];
    r.rawPrice = r.price;
    r.rawOpen = r.open;
    r.rawLow = r.low;
    r.rawHigh = r.high;
    r.currencyValue = c.currencyValue;
    r.price = c.converted.price;
    r.open = c.converted.open;
    r.low = c.converted.low;
    r.high = c.converted.high;
  });
  return null;
}

// One import of `item`'s history. The portfolio screen's flow and the item dialog's differ in their
// texts, their progress steps and in how a failed download ends; both save nothing before the
// preview was confirmed and every duplicate question answered.
export async function runHistoricalImport(
  item: InvestmentItem,
  currencyItem: InvestmentItem | null,
  request: HistoricalRequest,
  hooks: HistoricalHooks,
  flow: HistoricalFlow = { kind: 'portfolio' },
): Promise<HistoricalOutcome> {
  const inItem = flow.kind === 'item';
  const info = (title: string, message: string, details: string) =>
    hooks.info ? hooks.info(title, message, details) : hooks.notice(title, `${message}\n\n${details}`);
  const failed = (err: unknown): HistoricalOutcome => {
    hooks.setError(kFailedWhileSaving);
    if (inItem) info('Historical Import Failed', 'Historical quotes could not be imported.', errorText(err));
    else hooks.notice('Historical Import Failed', `Historical rows could not be imported.\n\n${errorText(err)}`);
    return 'failed';
  };
  let saved: InvestmentItem;
  try {
    saved = await hooks.saveItem({ ...item, importServerId: request.importServer.name, importSymbol: request.requestSymbol });
  } catch (err) {
    return failed(err);
  }
  const symbol = inItem ? flow.symbol : saved.symbol;
  hooks.setIndeterminate(kImporting, `${inItem ? symbol : request.requestSymbol} (${request.fromDate} to ${request.toDate})`);
  let downloaded: DownloadedRow[] = [];
  let downloadError: string | null = null;
  try {
    downloaded = await hooks.download(request.importServer, request.requestSymbol, request.fromDate, request.toDate);
  } catch (err) {
    downloadError = errorText(err);
  }
  if (inItem && downloadError !== null) {
    hooks.setError(kDownloadFailed);
    info('Historical Download Failed', kDownloadFailed, downloadError);
    return 'no-rows';
  }
  const { rows, ignoredWeekends } = historicalRows(downloaded, saved, request.ignoreWeekends, symbol);
  const noRows = () => {
    const texts = noRowsTexts(downloadError, request.ignoreWeekends && ignoredWeekends > 0);
    hooks.setError(texts.error);
    if (!inItem) hooks.notice('Historical Update', texts.notice);
    return 'no-rows' as const;
  };
  if (!inItem) {
    if (rows.length === 0) return noRows();
    hooks.setProgress(30, kImporting, `Fetched ${request.requestSymbol} via ${request.importServer.name}`);
  }
  if (request.enableCurrencyConversion) {
    if (!currencyItem) {
      hooks.setError('Currency conversion is enabled, but no valid currency item is configured.');
      return 'conversion-failed';
    }
    let error: string | null;
    try {
      error = convertRows(rows, await hooks.listAllQuotes(currencyItem.id), inItem ? 'historical-' : '');
    } catch (err) {
      error = errorText(err);
    }
    if (error !== null) {
      hooks.setError('Currency conversion could not be applied to every imported quote.');
      if (inItem) info('Historical Conversion Failed', 'The historical import was not changed.', error);
      else hooks.notice('Historical Conversion Failed', `The historical import was not changed.\n\n${error}`);
      return 'conversion-failed';
    }
  }
  if (rows.length === 0) return noRows();
  try {
    if (inItem) hooks.setProgress(25, `Downloaded ${rows.length} historical rows`, 'Checking for existing quotes...');
    attachQuoteDuplicates(rows, new Map([[saved.id, await hooks.listAllQuotes(saved.id)]]), hooks.locale);
    hooks.setProgress(40, 'Prepared historical quote preview', 'Review the rows before importing them.');
    const confirmed = await hooks.preview({
      title: `Import Historical Quotes (${request.fromDate} ${inItem ? '→' : '->'} ${request.toDate})`,
      fileName: inItem ? `${symbol} / ${request.importServer.name}` : symbol,
      totals: importTotals(rows, request.ignoreWeekends ? ignoredWeekends : undefined),
      rows: previewRows(rows, rows.length, hooks.locale).rows,
      allowUnchangedOnly: true,
    });
    if (!confirmed) {
      hooks.reset();
      return 'cancelled';
    }
    const n = rows.length;
    hooks.setProgress(45, kImporting, `Processing ${n} rows`);
    const resolution = await resolveDuplicates(rows, {
      ask: (row) => hooks.ask(inItem ? duplicateMessage(row, hooks.locale) : duplicateMessage(row, hooks.locale).replace(/\.$/, '')),
      storedClearingEntries: async () => [],
      autoMirror: false,
      rowDone: (position) => hooks.setProgress(45 + (position / Math.max(n, 1)) * (inItem ? 40 : 45), kImporting, `Processed ${position} of ${n} rows`),
    });
    if (resolution.cancelled) {
      hooks.reset();
      return 'cancelled';
    }
    if (resolution.quotesToImport.length > 0) {
      hooks.setIndeterminate('Saving historical quotes...', `${resolution.quotesToImport.length} rows ready to write`);
      await hooks.saveBulkQuotes(resolution.quotesToImport);
    }
    if (inItem) hooks.setProgress(95, 'Refreshing derived quote data...', 'Updating item prices from imported history.');
    else hooks.setProgress(95, 'Refreshing portfolio data...', 'Updating prices from imported history.');
    await hooks.refreshAfterSave();
    hooks.closeWithSuccess();
    hooks.notice('Historical Import Complete', completionMessage(resolution, 0));
    return 'complete';
  } catch (err) {
    return failed(err);
  }
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// The year-month-day text of a date's local calendar day.
export function localDateText(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// The starting range: one calendar month before today (the month's last day when shorter), to today.
export function defaultRange(today: Date): { from: Date; to: Date } {
  const [y, m] = [today.getFullYear(), today.getMonth() - 1];
  const from = new Date(y, m, Math.min(today.getDate(), new Date(y, m + 1, 0).getDate()));
  return { from, to: new Date(today.getFullYear(), today.getMonth(), today.getDate()) };
}

// The server a dialog starts with: the item's when it exists, else the last one used, else the first.
export function defaultServerName(servers: readonly ImportServer[], itemServer: string | null | undefined, lastUsed: string | null | undefined): string | null {
  const has = (name: string | null | undefined) => !!name && servers.some((s) => s.name === name.trim());
  if (has(itemServer)) return (itemServer as string).trim();
  if (has(lastUsed)) return (lastUsed as string).trim();
  return servers[0]?.name ?? null;
}

export interface RequestFields {
  serverName: string | null;
  symbol: string;
  from: Date | null;
  to: Date | null;
}

export interface RequestErrors {
  server?: string;
  symbol?: string;
  from?: string;
  to?: string;
}

// The field errors of the dialog's form; none when a request can be made.
export function requestErrors(f: RequestFields, servers: readonly ImportServer[]): RequestErrors {
  const e: RequestErrors = {};
  if (!f.serverName || !servers.some((s) => s.name === f.serverName)) e.server = 'Import server is required.';
  if (f.symbol.trim() === '') e.symbol = 'Request symbol is required.';
  if (!f.from || Number.isNaN(f.from.getTime())) e.from = 'From date is required.';
  if (!f.to || Number.isNaN(f.to.getTime())) e.to = 'To date is required.';
  else if (!e.from && localDateText(f.to) < localDateText(f.from as Date)) e.to = 'End date must be on or after start date.';
  return e;
}
