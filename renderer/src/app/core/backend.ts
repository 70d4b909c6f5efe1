// The page's only road to the core: one operation per command, the record conversions, the event
// subscriptions, the two window calls and the updater calls.
import { InjectionToken, signal } from '@angular/core';

import {
  importServerFromCore,
  importServerToCore,
  itemFromCore,
  itemToCore,
  quoteResultFromCore,
  serverFromCore,
  serverToCore,
} from '../logic/common/conversions';
import type {
  AppSettingsIn,
  Commands,
  Events,
  HistoricalImportTestResultOut,
  HistoricalQuoteRowOut,
  JsRuntimeDownloadPlan,
  JsRuntimeInstallRequestIn,
  JsRuntimeOperationResult,
  JsRuntimeStatus,
  QuoteHistoryRow,
  QuoteHistoryRowIn,
  QuoteMetricsRow,
  RecurringTransaction,
  SplitApplyPayload,
  SplitApplyResult,
  TestServerResultOut,
} from '../logic/contract.generated';
import { WindowCall } from '../logic/contract.generated';
import type {
  AppSettings,
  GeneratedInstance,
  ImportServer,
  InvestmentItem,
  LatestPrice,
  PortfolioSalvageReport,
  QuoteResult,
  QuoteServer,
  StartupPlan,
  Transaction,
} from '../logic/models';
import { SettingsCache } from '../logic/settings/settings-cache';
import { deferredSubscription } from '../logic/common/subscription';
import { getUpdaterDownloadPlan, type UpdateRecord, type UpdaterDownloadPlan } from '../logic/settings/update-plan';
import { settingsFallback } from './default-settings';
import { chooseTransport, type Transport } from './transport';
import { swallowed } from '../logic/common/page-log';

type Callback<T = void> = (payload: T) => void;
type Reply<K extends keyof Commands> = Promise<Commands[K]['reply']>;

// A refresh result as it arrives, its time a date value.
export type QuoteProgress = Omit<Events['quotes:progress'], 'result'> & { result: QuoteResult };

// The commands that store, change or remove quotes.
const kQuoteWrites: ReadonlySet<keyof Commands> = new Set<keyof Commands>([
  'fetch_quotes',
  'save_quote',
  'save_bulk_quotes',
  'delete_quote',
  'delete_bulk_quotes',
  'replace_total_history',
  'apply_split_formula',
]);

export class Backend {
  // Set by the portfolio screen while a portfolio switch it asked for runs.
  readonly portfolioLoadRequested = signal(false);
  private readonly settings: SettingsCache;

  constructor(readonly transport: Transport) {
    this.settings = new SettingsCache({
      read: () => this.invoke('get_settings', {}),
      // What is written is the record the core last answered with the page's patch laid over it.
      write: (s) => this.invoke('save_settings', { settings: s as AppSettingsIn }),
    });
  }

  private quoteWritesSent = 0;
  private quoteWritesUnderWay = 0;

  // The number of quote writes sent so far, or null while one is under way: a figure asked for and
  // read under the same number saw every quote write before it and none after it.
  quoteWriteMark(): number | null {
    return this.quoteWritesUnderWay > 0 ? null : this.quoteWritesSent;
  }

  // The one typed road to the core: the command's name, its arguments and its reply as the generated
  // contract declares them. Quote writes are counted on their way (quoteWriteMark).
  private invoke<K extends keyof Commands>(name: K, args: Commands[K]['args']): Promise<Commands[K]['reply']> {
    const reply = this.transport.invoke(name, args) as Promise<Commands[K]['reply']>;
    if (kQuoteWrites.has(name)) {
      this.quoteWritesSent += 1;
      this.quoteWritesUnderWay += 1;
      const ended = () => {
        this.quoteWritesUnderWay -= 1;
      };
      reply.then(ended, ended);
    }
    return reply;
  }

  private async nothing<K extends keyof Commands>(name: K, args: Commands[K]['args']): Promise<void> {
    await this.invoke(name, args);
  }

  // ---- items, transactions, recurring templates
  async listItems(): Promise<InvestmentItem[]> {
    return (await this.invoke('list_items', {})).map(itemFromCore);
  }
  async saveItem(item: InvestmentItem): Promise<InvestmentItem> {
    return itemFromCore(await this.invoke('save_item', { item: itemToCore(item) }));
  }
  deleteItem(id: string): Promise<void> {
    return this.nothing('delete_item', { id });
  }
  async duplicateItemWithTransactions(sourceItemId: string): Promise<InvestmentItem> {
    return itemFromCore(await this.invoke('duplicate_item_with_transactions', { sourceItemId }));
  }
  listTransactions(itemId: string): Promise<Transaction[]> {
    return this.invoke('list_transactions', { itemId });
  }
  listAllTransactionsGrouped(): Promise<Record<string, Transaction[]>> {
    return this.invoke('list_all_transactions_grouped', {});
  }
  saveTransaction(tx: Transaction): Promise<void> {
    return this.nothing('save_transaction', { tx });
  }
  saveBulkTransactions(txs: Transaction[]): Promise<void> {
    return this.nothing('save_bulk_transactions', { txs });
  }
  deleteTransaction(id: string): Promise<void> {
    return this.nothing('delete_transaction', { id });
  }
  async deleteBulkTransactions(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    return this.nothing('delete_bulk_transactions', { ids });
  }
  listItemHoldings(): Reply<'list_item_holdings'> {
    return this.invoke('list_item_holdings', {});
  }
  getQtyAndCost(itemId: string): Reply<'get_qty_and_cost'> {
    return this.invoke('get_qty_and_cost', { itemId });
  }
  listRecurring(itemId: string): Promise<RecurringTransaction[]> {
    return this.invoke('list_recurring', { itemId });
  }
  saveRecurring(template: Commands['save_recurring']['args']['template']): Promise<GeneratedInstance[]> {
    return this.invoke('save_recurring', { template });
  }
  deleteRecurring(id: string): Promise<void> {
    return this.nothing('delete_recurring', { id });
  }
  generateRecurringOnStartup(): Promise<GeneratedInstance[]> {
    return this.invoke('generate_recurring_on_startup', {});
  }
  // Sends the payload's own keys only (the caller's request may carry more).
  applySplitFormula(p: SplitApplyPayload): Promise<SplitApplyResult> {
    const { itemId, formula, startDate, endDate, startAt, endAt, affectedQuoteIds } = p;
    const payload = { itemId, formula, startDate, endDate, startAt, endAt, affectedQuoteIds };
    return this.invoke('apply_split_formula', { payload });
  }

  // ---- quotes
  async fetchQuotes(items: InvestmentItem[], servers: QuoteServer[]): Promise<QuoteResult[]> {
    const results = await this.invoke('fetch_quotes', { items: items.map(itemToCore), servers: servers.map(serverToCore) });
    return results.map(quoteResultFromCore);
  }
  cancelQuoteRefresh(): Promise<void> {
    return this.nothing('cancel_fetch_quotes', {});
  }
  getQuoteHistory(itemId: string, from: string, to: string): Promise<QuoteHistoryRow[]> {
    return this.invoke('get_quote_history', { itemId, from, to });
  }
  listAllQuotes(itemId: string): Promise<QuoteHistoryRow[]> {
    return this.invoke('list_all_quotes', { itemId });
  }
  listAllQuotesGrouped(): Promise<Record<string, QuoteHistoryRow[]>> {
    return this.invoke('list_all_quotes_grouped', {});
  }
  getQuoteMetricsGrouped(timeframe: string): Promise<QuoteMetricsRow[]> {
    return this.invoke('get_quote_metrics_grouped', { timeframe });
  }
  async getQuoteMetricsGroupedForItems(timeframe: string, itemIds: string[]): Promise<QuoteMetricsRow[]> {
    if (itemIds.length === 0) return [];
    return this.invoke('get_quote_metrics_grouped_for_items', { timeframe, itemIds });
  }
  saveQuote(row: QuoteHistoryRowIn): Promise<void> {
    return this.nothing('save_quote', { row });
  }
  saveBulkQuotes(rows: QuoteHistoryRowIn[]): Promise<void> {
    return this.nothing('save_bulk_quotes', { rows });
  }
  deleteQuote(id: string): Promise<void> {
    return this.nothing('delete_quote', { id });
  }
  async deleteBulkQuotes(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    return this.nothing('delete_bulk_quotes', { ids });
  }
  // Replaces the total item's quotes of the local days from fromDate to toDate (null: unbounded) by
  // rows, in one step.
  replaceTotalHistory(fromDate: string | null, toDate: string | null, rows: QuoteHistoryRowIn[]): Promise<void> {
    return this.nothing('replace_total_history', { fromDate, toDate, rows });
  }
  getLatestPrices(): Promise<LatestPrice[]> {
    return this.invoke('get_latest_prices', {});
  }
  async getLatestPricesForItems(itemIds: string[]): Promise<LatestPrice[]> {
    if (itemIds.length === 0) return [];
    return this.invoke('get_latest_prices_for_items', { itemIds });
  }

  // ---- servers
  async listServers(): Promise<QuoteServer[]> {
    return (await this.invoke('list_servers', {})).map(serverFromCore);
  }
  async saveServer(server: QuoteServer): Promise<QuoteServer> {
    return serverFromCore(await this.invoke('save_server', { server: serverToCore(server) }));
  }
  deleteServer(name: string): Promise<void> {
    return this.nothing('delete_server', { name });
  }
  async listImportServers(): Promise<ImportServer[]> {
    return (await this.invoke('list_import_servers', {})).map(importServerFromCore);
  }
  async saveImportServer(server: ImportServer): Promise<ImportServer> {
    return importServerFromCore(await this.invoke('save_import_server', { server: importServerToCore(server) }));
  }
  deleteImportServer(name: string): Promise<void> {
    return this.nothing('delete_import_server', { name });
  }
  takePortfolioServerNotice(): Reply<'take_portfolio_server_notice'> {
    return this.invoke('take_portfolio_server_notice', {});
  }
  resolvePortfolioServers(accept: boolean): Promise<void> {
    return this.nothing('resolve_portfolio_servers', { accept });
  }
  testServer(server: QuoteServer, symbol: string): Promise<TestServerResultOut> {
    return this.invoke('test_server', { server: serverToCore(server), symbol });
  }
  downloadHistoricalQuotes(server: ImportServer, symbol: string, fromDate: string, toDate: string): Promise<HistoricalQuoteRowOut[]> {
    return this.invoke('download_historical_quotes', { server: importServerToCore(server), symbol, fromDate, toDate });
  }
  testHistoricalImportConfig(server: ImportServer, symbol: string, fromDate: string, toDate: string): Promise<HistoricalImportTestResultOut> {
    return this.invoke('test_historical_import_config', { server: importServerToCore(server), symbol, fromDate, toDate });
  }

  // ---- settings
  // The cached settings; read from the core while the cache is empty.
  async getSettings(): Promise<AppSettings> {
    const cached = this.settings.cached;
    if (cached) return cached;
    await this.settings.refresh();
    return this.settings.cached ?? settingsFallback();
  }
  // Writes the whole record on the settings chain; prefer updateSettings.
  saveSettings(settings: AppSettings): Promise<AppSettings> {
    return this.settings.save(settings);
  }
  // Reads the current settings, lays the patch over them and stores the result, one write after the
  // other; resolves with what the core stored.
  updateSettings(patch: Partial<AppSettings>): Promise<AppSettings> {
    return this.settings.update(patch);
  }
  async refreshSettingsCacheFromBackend(): Promise<void> {
    await this.settings.refresh();
  }
  async getRecentPortfolios(): Promise<string[]> {
    return (await this.getSettings()).recentPortfolios ?? [];
  }

  // ---- portfolio files
  prepareStartupPortfolio(): Promise<StartupPlan> {
    return this.invoke('prepare_startup_portfolio', {});
  }
  getPortfolioPath(): Promise<string> {
    return this.invoke('get_portfolio_path', {});
  }
  // Why the active file cannot be written (the text its writes fail with), as its last opening found;
  // null when it can be.
  getPortfolioReadOnly(): Promise<string | null> {
    return this.invoke('get_portfolio_read_only', {});
  }
  newPortfolio(): Promise<string | null> {
    return this.pathCommand('new_portfolio', {});
  }
  openPortfolio(): Promise<string | null> {
    return this.pathCommand('open_portfolio', {});
  }
  async openRecentPortfolio(filePath: string): Promise<string | null> {
    try {
      return await this.pathCommand('open_recent_portfolio', { filePath });
    } catch (err) {
      await this.settings.refresh().catch(swallowed('settings'));
      throw err;
    }
  }
  savePortfolioAs(): Promise<string | null> {
    return this.pathCommand('save_portfolio_as', {});
  }
  getPortfolioRepairTarget(filePath: string): Promise<{ path: string }> {
    return this.invoke('get_portfolio_repair_target', { filePath });
  }
  repairPortfolio(filePath: string): Promise<string> {
    return this.invoke('repair_portfolio', { filePath });
  }
  // The report of the salvage that replaced the active file when it was last opened (once), or null.
  takePortfolioSalvageReport(): Promise<PortfolioSalvageReport | null> {
    return this.invoke('take_portfolio_salvage_report', {});
  }
  retryPortfolioFlush(): Promise<void> {
    return this.nothing('retry_portfolio_flush', {});
  }
  private async pathCommand<K extends 'new_portfolio' | 'open_portfolio' | 'open_recent_portfolio' | 'save_portfolio_as'>(
    name: K,
    args: Commands[K]['args'],
  ): Promise<string | null> {
    const path = await this.invoke(name, args);
    if (path !== null && path !== undefined) await this.settings.refresh().catch(swallowed('settings'));
    return path ?? null;
  }

  // ---- files, texts, application, runtime
  pickCsvFile(title: string): Reply<'pick_csv_file'> {
    return this.invoke('pick_csv_file', { title });
  }
  exportCsv(payload: Commands['export_csv']['args']['payload'], suggestedName: string): Promise<string | null> {
    return this.invoke('export_csv', { payload, suggestedName });
  }
  exportExcel(payload: Commands['export_excel']['args']['payload'], suggestedName: string): Promise<string | null> {
    return this.invoke('export_excel', { payload, suggestedName });
  }
  openUrl(url: string): Promise<void> {
    return this.nothing('open_url', { url });
  }
  getLogPath(): Promise<string> {
    return this.invoke('get_log_path', {});
  }
  showLogFile(): Promise<void> {
    return this.nothing('show_log_file', {});
  }
  logInfo(message: string): Promise<void> {
    return this.nothing('log_info', { message });
  }
  logPage(level: 'warn' | 'error', message: string): Promise<void> {
    return this.nothing('log_page', { level, message });
  }
  openAbout(): Promise<void> {
    return this.nothing('open_about', {});
  }
  getAppVersion(): Promise<string> {
    return this.invoke('get_app_version', {});
  }
  getBuildNumber(): Promise<string> {
    return this.invoke('get_build_number', {});
  }
  getRuntimePlatform(): Promise<string> {
    return this.invoke('get_runtime_platform', {});
  }
  getHelpText(): Promise<string> {
    return this.invoke('get_help_text', {});
  }
  getReleaseNotesText(): Promise<string> {
    return this.invoke('get_release_notes_text', {});
  }
  getOssLicensesText(): Promise<string> {
    return this.invoke('get_oss_licenses_text', {});
  }
  getInstallerLicenseText(): Promise<string> {
    return this.invoke('get_installer_license_text', {});
  }
  quitApp(): Promise<void> {
    return this.nothing('quit_app', {});
  }
  getJsRuntimeStatus(): Promise<JsRuntimeStatus> {
    return this.invoke('get_js_runtime_status', {});
  }
  getJsRuntimeDownloadPlan(request?: JsRuntimeInstallRequestIn): Promise<JsRuntimeDownloadPlan> {
    return this.invoke('get_js_runtime_download_plan', { request: request ?? null });
  }
  installJsRuntime(request?: JsRuntimeInstallRequestIn): Promise<JsRuntimeOperationResult> {
    return this.invoke('install_js_runtime', { request: request ?? null });
  }
  uninstallJsRuntime(): Promise<JsRuntimeOperationResult> {
    return this.invoke('uninstall_js_runtime', {});
  }
  getUrlContentLengthHead(url: string): Promise<number | null> {
    return this.invoke('get_url_content_length_head', { url });
  }

  // ---- window and updater
  async setMainWindowTitle(title: string): Promise<void> {
    try {
      await this.transport.windowCall(WindowCall['window/title'], title);
    } catch (err) {
      console.warn('Failed to set native window title', err);
    }
  }
  async setMainWindowBackgroundColor(colour: string): Promise<void> {
    try {
      await this.transport.windowCall(WindowCall['window/background-color'], colour);
    } catch (err) {
      console.warn('Failed to set native window background color', err);
    }
  }
  // Tells the window that the launch is over (the start-up ended, the table is drawn).
  reportPageReady(): Promise<void> {
    return this.windowReport(WindowCall['window/ready'], 'the page ready');
  }
  // Tells the window that the price chart's first picture is on screen.
  reportChartDrawn(): Promise<void> {
    return this.windowReport(WindowCall['window/chart-drawn'], 'the chart drawn');
  }
  private async windowReport(call: WindowCall, what: string): Promise<void> {
    try {
      await this.transport.windowCall(call, '');
    } catch (err) {
      console.warn(`Failed to report ${what}`, err);
    }
  }
  // The offered update, or null when the feed has nothing newer.
  checkForUpdates(): Reply<'check_for_updates'> {
    return this.invoke('check_for_updates', {});
  }
  getUpdaterDownloadPlan(update: UpdateRecord): UpdaterDownloadPlan {
    return getUpdaterDownloadPlan(update);
  }
  // Downloads, verifies and installs the offer; onEvent sees each "updater:download" event
  // ({event, data}) from the moment the subscription is in place until the command ends.
  async downloadAndInstallUpdate(rid: string, onEvent: Callback<Events['updater:download']>): Promise<void> {
    const unsubscribe = await this.listen('updater:download', onEvent);
    try {
      await this.invoke('download_and_install_update', { rid });
    } finally {
      unsubscribe();
    }
  }
  // The release feed's version and publication time; null when it cannot be read.
  getReleaseFeedMetadata(): Reply<'get_release_feed_metadata'> {
    return this.invoke('get_release_feed_metadata', {});
  }

  // ---- events: each returns its unsubscribe function at once, and passes its payload as the
  // contract declares it (null for an event without one).
  private on<E extends keyof Events>(event: E, callback: Callback<Events[E]>): () => void {
    return deferredSubscription(this.listen(event, callback));
  }
  // Resolves with the unsubscribe function once the subscription is in place. The one place an
  // event's payload takes the contract's type, as invoke() does for replies.
  private listen<E extends keyof Events>(event: E, callback: Callback<Events[E]>): Promise<() => void> {
    return this.transport.listen(event, (p) => callback(p as Events[E]));
  }
  // The settings cache is refreshed before the callback runs (another window may have written them).
  onPortfolioChanged(callback: () => void): () => void {
    return this.on('menu:portfolio-changed', () => {
      this.settings.refresh().then(
        () => callback(),
        () => callback(),
      );
    });
  }
  onPortfolioReload(callback: () => void): () => void {
    return this.on('menu:portfolio-reload', callback);
  }
  onServersReload(callback: () => void): () => void {
    return this.on('menu:servers-reload', callback);
  }
  onMenuExportQuotesCsv(callback: () => void): () => void {
    return this.on('menu:export-quotes-csv', callback);
  }
  onMenuExportTransactionsCsv(callback: () => void): () => void {
    return this.on('menu:export-transactions-csv', callback);
  }
  onMenuExportExcel(callback: () => void): () => void {
    return this.on('menu:export-excel', callback);
  }
  onMenuImportQuotesCsv(callback: () => void): () => void {
    return this.on('menu:import-quotes-csv', callback);
  }
  onMenuImportTransactionsCsv(callback: () => void): () => void {
    return this.on('menu:import-transactions-csv', callback);
  }
  onMenuOpenSettings(callback: () => void): () => void {
    return this.on('menu:open-settings', callback);
  }
  onMenuCompactPortfolioStarted(callback: () => void): () => void {
    return this.on('menu:compact-portfolio-started', callback);
  }
  onMenuAbout(callback: Callback<Events['menu:about']>) {
    return this.on('menu:about', callback);
  }
  onMenuHelp(callback: Callback<Events['menu:help']>): () => void {
    return this.on('menu:help', callback);
  }
  onMenuCompactPortfolioResult(callback: Callback<Events['menu:compact-portfolio-result']>): () => void {
    return this.on('menu:compact-portfolio-result', callback);
  }
  onMenuPortfolioActionError(callback: Callback<Events['menu:portfolio-action-error']>) {
    return this.on('menu:portfolio-action-error', callback);
  }
  onQuoteProgress(callback: Callback<QuoteProgress>): () => void {
    return this.on('quotes:progress', (p) => {
      const result = quoteResultFromCore(p.result);
      console.info('[quotes] progress', p.itemId, result.symbol, result.price, result.error ?? null);
      callback({ itemId: p.itemId, result });
    });
  }
  // Resolves with the unsubscribe function once the subscription is in place.
  onJsRuntimeProgressAsync(callback: Callback<Events['js-runtime-progress']>): Promise<() => void> {
    return this.listen('js-runtime-progress', callback);
  }
}

export const BACKEND = new InjectionToken<Backend>('backend', { providedIn: 'root', factory: () => new Backend(chooseTransport()) });
