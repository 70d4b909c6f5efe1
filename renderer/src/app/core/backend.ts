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
  AppSettings,
  CoreQuoteResult,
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
import { portfolioServerNoticeFromCore, type PortfolioServerNotice } from '../logic/portfolio/portfolio-servers';
import { SettingsCache } from '../logic/settings/settings-cache';
import { deferredSubscription } from '../logic/common/subscription';
import { getUpdaterDownloadPlan, type UpdateRecord, type UpdaterDownloadPlan } from '../logic/settings/update-plan';
import { settingsFallback } from './default-settings';
import { chooseTransport, type Transport } from './transport';
import { swallowed } from '../logic/common/page-log';

type Json = Record<string, unknown>;
type Callback<T = void> = (payload: T) => void;


export interface QuoteProgress {
  itemId: string;
  result: QuoteResult;
}

export class Backend {
  // Set by the portfolio screen while a portfolio switch it asked for runs.
  readonly portfolioLoadRequested = signal(false);
  private readonly settings: SettingsCache;

  constructor(readonly transport: Transport) {
    this.settings = new SettingsCache({
      read: () => this.call<AppSettings | null>('get_settings'),
      write: (s) => this.call<AppSettings>('save_settings', { settings: s }),
    });
  }

  private call<T>(cmd: string, args: Json = {}): Promise<T> {
    return this.transport.invoke(cmd, args) as Promise<T>;
  }

  private async nothing(cmd: string, args: Json = {}): Promise<void> {
    await this.call(cmd, args);
  }

  // ---- items, transactions, recurring templates
  async listItems(): Promise<InvestmentItem[]> {
    return (await this.call<Json[]>('list_items')).map(itemFromCore);
  }
  async saveItem(item: InvestmentItem): Promise<InvestmentItem> {
    return itemFromCore(await this.call<Json>('save_item', { item: itemToCore(item) }));
  }
  deleteItem(id: string): Promise<void> {
    return this.nothing('delete_item', { id });
  }
  async duplicateItemWithTransactions(sourceItemId: string): Promise<InvestmentItem> {
    return itemFromCore(await this.call<Json>('duplicate_item_with_transactions', { sourceItemId }));
  }
  listTransactions(itemId: string): Promise<Transaction[]> {
    return this.call('list_transactions', { itemId });
  }
  listAllTransactionsGrouped(): Promise<Record<string, Transaction[]>> {
    return this.call('list_all_transactions_grouped');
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
  getQtyAndCost(itemId: string): Promise<{ quantity: number; costBasis: number }> {
    return this.call('get_qty_and_cost', { itemId });
  }
  listRecurring(itemId: string): Promise<Json[]> {
    return this.call('list_recurring', { itemId });
  }
  saveRecurring(template: Json): Promise<GeneratedInstance[]> {
    return this.call('save_recurring', { template });
  }
  deleteRecurring(id: string): Promise<void> {
    return this.nothing('delete_recurring', { id });
  }
  generateRecurringOnStartup(): Promise<GeneratedInstance[]> {
    return this.call('generate_recurring_on_startup', {});
  }
  applySplitFormula(p: Json): Promise<{ updatedQuotes: number; updatedTransactions: number }> {
    const keys = ['itemId', 'formula', 'startDate', 'endDate', 'startAt', 'endAt', 'affectedQuoteIds'];
    const payload: Json = {};
    for (const key of keys) payload[key] = p[key];
    return this.call('apply_split_formula', { payload });
  }

  // ---- quotes
  async fetchQuotes(items: InvestmentItem[], servers: QuoteServer[]): Promise<QuoteResult[]> {
    const results = await this.call<CoreQuoteResult[]>('fetch_quotes', {
      items: items.map(itemToCore),
      servers: servers.map(serverToCore),
    });
    return results.map(quoteResultFromCore);
  }
  cancelQuoteRefresh(): Promise<void> {
    return this.nothing('cancel_fetch_quotes');
  }
  getQuoteHistory(itemId: string, from: unknown, to: unknown): Promise<Json[]> {
    return this.call('get_quote_history', { itemId, from, to });
  }
  listAllQuotes(itemId: string): Promise<Json[]> {
    return this.call('list_all_quotes', { itemId });
  }
  listAllQuotesGrouped(): Promise<Record<string, Json[]>> {
    return this.call('list_all_quotes_grouped');
  }
  getQuoteMetricsGrouped(timeframe: string): Promise<Json[]> {
    return this.call('get_quote_metrics_grouped', { timeframe });
  }
  async getQuoteMetricsGroupedForItems(timeframe: string, itemIds: string[]): Promise<Json[]> {
    if (itemIds.length === 0) return [];
    return this.call('get_quote_metrics_grouped_for_items', { timeframe, itemIds });
  }
  saveQuote(row: Json): Promise<void> {
    return this.nothing('save_quote', { row });
  }
  saveBulkQuotes(rows: Json[]): Promise<void> {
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
  replaceTotalHistory(fromDate: string | null, toDate: string | null, rows: Json[]): Promise<void> {
    return this.nothing('replace_total_history', { fromDate, toDate, rows });
  }
  getLatestPrices(): Promise<LatestPrice[]> {
    return this.call('get_latest_prices');
  }
  async getLatestPricesForItems(itemIds: string[]): Promise<LatestPrice[]> {
    if (itemIds.length === 0) return [];
    return this.call('get_latest_prices_for_items', { itemIds });
  }

  // ---- servers
  async listServers(): Promise<QuoteServer[]> {
    return (await this.call<Json[]>('list_servers')).map(serverFromCore);
  }
  async saveServer(server: QuoteServer): Promise<QuoteServer> {
    return serverFromCore(await this.call<Json>('save_server', { server: serverToCore(server) }));
  }
  deleteServer(name: string): Promise<void> {
    return this.nothing('delete_server', { name });
  }
  async listImportServers(): Promise<ImportServer[]> {
    return (await this.call<Json[]>('list_import_servers')).map(importServerFromCore);
  }
  async saveImportServer(server: ImportServer): Promise<ImportServer> {
    return importServerFromCore(await this.call<Json>('save_import_server', { server: importServerToCore(server) }));
  }
  deleteImportServer(name: string): Promise<void> {
    return this.nothing('delete_import_server', { name });
  }
  async takePortfolioServerNotice(): Promise<PortfolioServerNotice> {
    return portfolioServerNoticeFromCore(await this.call<Json>('take_portfolio_server_notice'));
  }
  resolvePortfolioServers(accept: boolean): Promise<void> {
    return this.nothing('resolve_portfolio_servers', { accept });
  }
  testServer(server: QuoteServer, symbol: string): Promise<Json> {
    return this.call('test_server', { server: serverToCore(server), symbol });
  }
  downloadHistoricalQuotes(server: ImportServer, symbol: string, fromDate: string, toDate: string): Promise<Json[]> {
    return this.call('download_historical_quotes', { server: importServerToCore(server), symbol, fromDate, toDate });
  }
  testHistoricalImportConfig(server: ImportServer, symbol: string, fromDate: string, toDate: string): Promise<Json> {
    return this.call('test_historical_import_config', { server: importServerToCore(server), symbol, fromDate, toDate });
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
    return this.call('prepare_startup_portfolio');
  }
  getPortfolioPath(): Promise<string> {
    return this.call('get_portfolio_path');
  }
  newPortfolio(): Promise<string | null> {
    return this.pathCommand('new_portfolio');
  }
  openPortfolio(): Promise<string | null> {
    return this.pathCommand('open_portfolio');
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
    return this.pathCommand('save_portfolio_as');
  }
  getPortfolioRepairTarget(filePath: string): Promise<{ path: string }> {
    return this.call('get_portfolio_repair_target', { filePath });
  }
  repairPortfolio(filePath: string): Promise<string> {
    return this.call('repair_portfolio', { filePath });
  }
  // The report of the salvage that replaced the active file when it was last opened (once), or null.
  takePortfolioSalvageReport(): Promise<PortfolioSalvageReport | null> {
    return this.call('take_portfolio_salvage_report');
  }
  retryPortfolioFlush(): Promise<void> {
    return this.nothing('retry_portfolio_flush');
  }
  private async pathCommand(cmd: string, args: Json = {}): Promise<string | null> {
    const path = await this.call<string | null>(cmd, args);
    if (path !== null && path !== undefined) await this.settings.refresh().catch(swallowed('settings'));
    return path ?? null;
  }

  // ---- files, texts, application, runtime
  pickCsvFile(title: string): Promise<{ filePath: string; fileName: string; content: string } | null> {
    return this.call('pick_csv_file', { title });
  }
  exportCsv(payload: unknown, suggestedName: string): Promise<string | null> {
    return this.call('export_csv', { payload, suggestedName });
  }
  exportExcel(payload: unknown, suggestedName: string): Promise<string | null> {
    return this.call('export_excel', { payload, suggestedName });
  }
  openUrl(url: string): Promise<void> {
    return this.nothing('open_url', { url });
  }
  getLogPath(): Promise<string> {
    return this.call('get_log_path');
  }
  showLogFile(): Promise<void> {
    return this.nothing('show_log_file');
  }
  logInfo(message: string): Promise<void> {
    return this.nothing('log_info', { message });
  }
  logPage(level: 'warn' | 'error', message: string): Promise<void> {
    return this.nothing('log_page', { level, message });
  }
  openAbout(): Promise<void> {
    return this.nothing('open_about');
  }
  getAppVersion(): Promise<string> {
    return this.call('get_app_version');
  }
  getBuildNumber(): Promise<string> {
    return this.call('get_build_number');
  }
  getRuntimePlatform(): Promise<string> {
    return this.call('get_runtime_platform');
  }
  getHelpText(): Promise<string> {
    return this.call('get_help_text');
  }
  getReleaseNotesText(): Promise<string> {
    return this.call('get_release_notes_text');
  }
  getOssLicensesText(): Promise<string> {
    return this.call('get_oss_licenses_text');
  }
  getInstallerLicenseText(): Promise<string> {
    return this.call('get_installer_license_text');
  }
  quitApp(): Promise<void> {
    return this.nothing('quit_app');
  }
  getJsRuntimeStatus(): Promise<Json> {
    return this.call('get_js_runtime_status');
  }
  getJsRuntimeDownloadPlan(request?: Json): Promise<Json> {
    return this.call('get_js_runtime_download_plan', { request: request ?? null });
  }
  installJsRuntime(request?: Json): Promise<Json> {
    return this.call('install_js_runtime', { request: request ?? null });
  }
  uninstallJsRuntime(): Promise<Json> {
    return this.call('uninstall_js_runtime');
  }
  getUrlContentLengthHead(url: string): Promise<number | null> {
    return this.call('get_url_content_length_head', { url });
  }

  // ---- window and updater
  async setMainWindowTitle(title: string): Promise<void> {
    try {
      await this.transport.windowCall('window/title', title);
    } catch (err) {
      console.warn('Failed to set native window title', err);
    }
  }
  async setMainWindowBackgroundColor(colour: string): Promise<void> {
    try {
      await this.transport.windowCall('window/background-color', colour);
    } catch (err) {
      console.warn('Failed to set native window background color', err);
    }
  }
  // Tells the window that the launch is over (the start-up ended, the table is drawn).
  async reportPageReady(): Promise<void> {
    try {
      await this.transport.windowCall('window/ready', '');
    } catch (err) {
      console.warn('Failed to report the page ready', err);
    }
  }
  // The offered update, or null when the feed has nothing newer.
  checkForUpdates(): Promise<(UpdateRecord & { selfUpdatable?: boolean }) | null> {
    return this.call('check_for_updates');
  }
  getUpdaterDownloadPlan(update: UpdateRecord): UpdaterDownloadPlan {
    return getUpdaterDownloadPlan(update);
  }
  // Downloads, verifies and installs the offer; onEvent sees each "updater:download" event
  // ({event, data}) from the moment the subscription is in place until the command ends.
  async downloadAndInstallUpdate(rid: unknown, onEvent: (event: unknown) => void): Promise<void> {
    const unsubscribe = await this.transport.listen('updater:download', onEvent);
    try {
      await this.call('download_and_install_update', { rid });
    } finally {
      unsubscribe();
    }
  }
  // The release feed's version and publication time; null when it cannot be read.
  getReleaseFeedMetadata(): Promise<{ version: string; pubDate?: string | null } | null> {
    return this.call('get_release_feed_metadata');
  }

  // ---- events: each returns its unsubscribe function at once
  private on<T>(event: string, callback: Callback<T>): () => void {
    return deferredSubscription(this.transport.listen(event, (p) => callback(p as T)));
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
  onMenuAbout(callback: Callback<{ appName: string; version: string; buildNumber: string; iconDataUrl: string }>) {
    return this.on('menu:about', callback);
  }
  onMenuHelp(callback: Callback<{ content: string }>): () => void {
    return this.on('menu:help', callback);
  }
  onMenuCompactPortfolioResult(callback: Callback<Json>): () => void {
    return this.on('menu:compact-portfolio-result', callback);
  }
  onMenuPortfolioActionError(callback: Callback<{ action: string; message: string; retryable: boolean }>) {
    return this.on('menu:portfolio-action-error', callback);
  }
  onQuoteProgress(callback: Callback<QuoteProgress>): () => void {
    return this.on<{ itemId: string; result: CoreQuoteResult }>('quotes:progress', (p) => {
      const result = quoteResultFromCore(p.result);
      console.info('[quotes] progress', p.itemId, result.symbol, result.price, result.error ?? null);
      callback({ itemId: p.itemId, result });
    });
  }
  // Resolves with the unsubscribe function once the subscription is in place.
  onJsRuntimeProgressAsync(callback: Callback<Json>): Promise<() => void> {
    return this.transport.listen('js-runtime-progress', (p) => callback(p as Json));
  }
}

export const BACKEND = new InjectionToken<Backend>('backend', {
  providedIn: 'root',
  factory: () => new Backend(chooseTransport()),
});
