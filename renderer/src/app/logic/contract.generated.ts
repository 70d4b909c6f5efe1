// The page's contract with the core, written by tools/contract-gen.cpp from the core's records and
// command table: do not edit; `make contract` writes it again.
//
// A record is an interface of its JSON form as the core writes it (every key present; a value that
// may be none is `| null`); where the core reads a record whose keys may be left out, `<Name>In` is
// that form (those keys `?:`). Commands maps each command to its arguments and its reply, Events
// each event the core sends to its payload (null for none); a failed command answers ErrorReply.
// An enumeration a record holds is a union of its names, a type named after the enumeration, with
// the list of its names and a guard that narrows a text to it.

// The guard of a union whose names are `names`.
function guardOf<T extends string>(names: readonly T[]): (word: string) => word is T {
  const texts: readonly string[] = names;
  return (word: string): word is T => texts.includes(word);
}

export type ChartRange = '1D' | '1W' | '1M' | '1Y' | '5Y' | 'Max';
export const chartRangeNames: readonly ChartRange[] = ['1D', '1W', '1M', '1Y', '5Y', 'Max'];
export const isChartRange = guardOf(chartRangeNames);
export const ChartRange = { '1D': '1D', '1W': '1W', '1M': '1M', '1Y': '1Y', '5Y': '5Y', Max: 'Max' } as const;

export type CompactStatus = 'success' | 'cancelled' | 'error';
export const compactStatusNames: readonly CompactStatus[] = ['success', 'cancelled', 'error'];
export const isCompactStatus = guardOf(compactStatusNames);
export const CompactStatus = { success: 'success', cancelled: 'cancelled', error: 'error' } as const;

export type ErrorKind = 'other' | 'busy' | 'damaged' | 'missingFile' | 'legacySchema' | 'cancelled' | 'readOnly';
export const errorKindNames: readonly ErrorKind[] = ['other', 'busy', 'damaged', 'missingFile', 'legacySchema', 'cancelled', 'readOnly'];
export const isErrorKind = guardOf(errorKindNames);
export const ErrorKind = {
  other: 'other',
  busy: 'busy',
  damaged: 'damaged',
  missingFile: 'missingFile',
  legacySchema: 'legacySchema',
  cancelled: 'cancelled',
  readOnly: 'readOnly',
} as const;

export type ImportFormat = 'json' | 'csv';
export const importFormatNames: readonly ImportFormat[] = ['json', 'csv'];
export const isImportFormat = guardOf(importFormatNames);
export const ImportFormat = { json: 'json', csv: 'csv' } as const;

export type PortfolioColumn =
  'name' | 'category' | 'timestamp' | 'previousPct' | 'price' | 'gainLossPct' | 'quantity' | 'investedValue' | 'plusMinusInvestment' | 'totalInvestPct';
export const portfolioColumnNames: readonly PortfolioColumn[] = [
  'name',
  'category',
  'timestamp',
  'previousPct',
  'price',
  'gainLossPct',
  'quantity',
  'investedValue',
  'plusMinusInvestment',
  'totalInvestPct',
];
export const isPortfolioColumn = guardOf(portfolioColumnNames);
export const PortfolioColumn = {
  name: 'name',
  category: 'category',
  timestamp: 'timestamp',
  previousPct: 'previousPct',
  price: 'price',
  gainLossPct: 'gainLossPct',
  quantity: 'quantity',
  investedValue: 'investedValue',
  plusMinusInvestment: 'plusMinusInvestment',
  totalInvestPct: 'totalInvestPct',
} as const;

export type QuoteSelectorMode = 'html' | 'jsonPath';
export const quoteSelectorModeNames: readonly QuoteSelectorMode[] = ['html', 'jsonPath'];
export const isQuoteSelectorMode = guardOf(quoteSelectorModeNames);
export const QuoteSelectorMode = { html: 'html', jsonPath: 'jsonPath' } as const;

export type RecurringFrequency = 'weekly' | 'monthly' | 'yearly';
export const recurringFrequencyNames: readonly RecurringFrequency[] = ['weekly', 'monthly', 'yearly'];
export const isRecurringFrequency = guardOf(recurringFrequencyNames);
export const RecurringFrequency = { weekly: 'weekly', monthly: 'monthly', yearly: 'yearly' } as const;

export type RuntimePhase =
  | 'starting'
  | 'downloading_manifest'
  | 'verifying_signature'
  | 'downloading_archive'
  | 'verifying_checksum'
  | 'extracting'
  | 'activating'
  | 'removing_runtime'
  | 'removing_backup'
  | 'finalizing'
  | 'completed'
  | 'failed'
  | 'cancelled';
export const runtimePhaseNames: readonly RuntimePhase[] = [
  'starting',
  'downloading_manifest',
  'verifying_signature',
  'downloading_archive',
  'verifying_checksum',
  'extracting',
  'activating',
  'removing_runtime',
  'removing_backup',
  'finalizing',
  'completed',
  'failed',
  'cancelled',
];
export const isRuntimePhase = guardOf(runtimePhaseNames);
export const RuntimePhase = {
  starting: 'starting',
  downloading_manifest: 'downloading_manifest',
  verifying_signature: 'verifying_signature',
  downloading_archive: 'downloading_archive',
  verifying_checksum: 'verifying_checksum',
  extracting: 'extracting',
  activating: 'activating',
  removing_runtime: 'removing_runtime',
  removing_backup: 'removing_backup',
  finalizing: 'finalizing',
  completed: 'completed',
  failed: 'failed',
  cancelled: 'cancelled',
} as const;

export type ServerListKind = 'quote' | 'import';
export const serverListKindNames: readonly ServerListKind[] = ['quote', 'import'];
export const isServerListKind = guardOf(serverListKindNames);
export const ServerListKind = { quote: 'quote', import: 'import' } as const;

export type SortDirection = 'asc' | 'desc';
export const sortDirectionNames: readonly SortDirection[] = ['asc', 'desc'];
export const isSortDirection = guardOf(sortDirectionNames);
export const SortDirection = { asc: 'asc', desc: 'desc' } as const;

export type StartupAction = 'openExisting' | 'newPortfolio';
export const startupActionNames: readonly StartupAction[] = ['openExisting', 'newPortfolio'];
export const isStartupAction = guardOf(startupActionNames);
export const StartupAction = { openExisting: 'openExisting', newPortfolio: 'newPortfolio' } as const;

export type StartupSource = 'launch' | 'recent' | 'sample';
export const startupSourceNames: readonly StartupSource[] = ['launch', 'recent', 'sample'];
export const isStartupSource = guardOf(startupSourceNames);
export const StartupSource = { launch: 'launch', recent: 'recent', sample: 'sample' } as const;

export type Timeframe = '1w' | '1m' | '3m' | '6m' | '1y' | '2y' | '5y' | 'max';
export const timeframeNames: readonly Timeframe[] = ['1w', '1m', '3m', '6m', '1y', '2y', '5y', 'max'];
export const isTimeframe = guardOf(timeframeNames);
export const Timeframe = { '1w': '1w', '1m': '1m', '3m': '3m', '6m': '6m', '1y': '1y', '2y': '2y', '5y': '5y', max: 'max' } as const;

export type TransactionType = 'buy' | 'sell' | 'dividend' | 'credit' | 'debit';
export const transactionTypeNames: readonly TransactionType[] = ['buy', 'sell', 'dividend', 'credit', 'debit'];
export const isTransactionType = guardOf(transactionTypeNames);
export const TransactionType = { buy: 'buy', sell: 'sell', dividend: 'dividend', credit: 'credit', debit: 'debit' } as const;

export type UpdateDownloadStage = 'started' | 'progress' | 'finished';
export const updateDownloadStageNames: readonly UpdateDownloadStage[] = ['started', 'progress', 'finished'];
export const isUpdateDownloadStage = guardOf(updateDownloadStageNames);
export const UpdateDownloadStage = { started: 'started', progress: 'progress', finished: 'finished' } as const;

export type WindowCall = 'window/title' | 'window/background-color' | 'window/ready' | 'window/chart-drawn';
export const windowCallNames: readonly WindowCall[] = ['window/title', 'window/background-color', 'window/ready', 'window/chart-drawn'];
export const isWindowCall = guardOf(windowCallNames);
export const WindowCall = {
  'window/title': 'window/title',
  'window/background-color': 'window/background-color',
  'window/ready': 'window/ready',
  'window/chart-drawn': 'window/chart-drawn',
} as const;

// A word no name of its enumeration has, as a stored row may hold it (kept and shown as it is). Its
// static form matches no real text on purpose: a field typed `<Union> | OtherWord` narrows with the union's
// guard, and a comparison with a text outside the union does not compile.
export type OtherWord = `\u0000${string}`;

export interface AboutMenuPayload {
  appName: string;
  version: string;
  buildNumber: string;
  iconDataUrl: string;
}

export interface AppSettings {
  proxyUseSystem: boolean;
  proxyEnabled: boolean;
  proxyUrl: string;
  proxyBypass: string;
  disableIntradayQuoteStorage: boolean;
  autoMirrorClearingTransaction: boolean;
  locale: string;
  lastPortfolioPath: string | null;
  recentPortfolios: string[] | null;
  bundledServersVersion: string | null;
  lastHistoricalImportServerName: string | null;
  lastServerName: string | null;
  portfolioColumnOrder: string[] | null;
  portfolioColumnWidthsPct: Record<string, number> | null;
  portfolioSortColumn: string | null;
  portfolioSortDirection: string | null;
  portfolioPanelSplitPct: number | null;
  portfolioZoomPct: number | null;
  portfolioChartDefaultRange: string | null;
  appWindowWidth: number | null;
  appWindowHeight: number | null;
  macInstallerLicenseAccepted: boolean | null;
  macReleaseNotesShown: boolean | null;
  releaseNotesShownVersion: string | null;
}

export interface AppSettingsIn {
  proxyUseSystem: boolean;
  proxyEnabled: boolean;
  proxyUrl: string;
  proxyBypass: string;
  disableIntradayQuoteStorage: boolean;
  autoMirrorClearingTransaction: boolean;
  locale: string;
  lastPortfolioPath?: string | null;
  recentPortfolios?: string[] | null;
  bundledServersVersion?: string | null;
  lastHistoricalImportServerName?: string | null;
  lastServerName?: string | null;
  portfolioColumnOrder?: string[] | null;
  portfolioColumnWidthsPct?: Record<string, number> | null;
  portfolioSortColumn?: string | null;
  portfolioSortDirection?: string | null;
  portfolioPanelSplitPct?: number | null;
  portfolioZoomPct?: number | null;
  portfolioChartDefaultRange?: string | null;
  appWindowWidth?: number | null;
  appWindowHeight?: number | null;
  macInstallerLicenseAccepted?: boolean | null;
  macReleaseNotesShown?: boolean | null;
  releaseNotesShownVersion?: string | null;
}

export interface CompactPortfolioMenuPayload {
  status: CompactStatus;
  path: string | null;
  beforeBytes: number | null;
  afterBytes: number | null;
  message: string | null;
}

export interface CompactPortfolioResult {
  path: string;
  beforeBytes: number;
  afterBytes: number;
}

export interface CsvFilePick {
  filePath: string;
  fileName: string;
  content: string;
}

export interface ErrorReply {
  err: string;
  kind: ErrorKind;
  path: string | null;
}

export interface ExportPayload {
  columns: string[];
  rows: Record<string, unknown>[];
  title: string | null;
  sheets: ExportSheetPayload[] | null;
}

export interface ExportPayloadIn {
  columns?: string[];
  rows?: Record<string, unknown>[];
  title?: string | null;
  sheets?: ExportSheetPayloadIn[] | null;
}

export interface ExportSheetPayload {
  title: string | null;
  columns: string[];
  rows: Record<string, unknown>[];
}

export interface ExportSheetPayloadIn {
  title?: string | null;
  columns: string[];
  rows: Record<string, unknown>[];
}

export interface GeneratedRecurringInstance {
  transaction_id: string;
  item_id: string;
  item_name: string;
  tx_type: TransactionType | OtherWord;
  date: string;
  quantity: number | null;
  price: number | null;
  amount: number | null;
  taxes: number | null;
}

export interface HealthStatusResult {
  runtime: string;
  appVersion: string;
}

export interface HelpMenuPayload {
  content: string;
}

export interface HistoricalImportTestResultOut {
  resolvedUrl: string;
  bodyLength: number;
  rawBody: string;
  extractedRows: HistoricalQuoteRowOut[];
  error: string | null;
}

export interface HistoricalQuoteConfig {
  enabled: boolean;
  info: string | null;
  url: string;
  format: string;
  interval: string;
  timeField: string;
  priceField: string;
  openField: string | null;
  lowField: string | null;
  highField: string | null;
  volumeField: string | null;
}

export interface HistoricalQuoteConfigIn {
  enabled: boolean;
  info?: string | null;
  url: string;
  format: string;
  interval: string;
  timeField: string;
  priceField: string;
  openField?: string | null;
  lowField?: string | null;
  highField?: string | null;
  volumeField?: string | null;
}

export interface HistoricalQuoteRowOut {
  timestamp: string;
  price: number;
  open: number | null;
  low: number | null;
  high: number | null;
  volume: number | null;
}

export interface ImportServer {
  name: string;
  info: string | null;
  symbolSearchUrl: string | null;
  symbolType: string | null;
  numberFormat: string;
  url: string;
  format: string;
  interval: string;
  timeField: string;
  priceField: string;
  openField: string | null;
  lowField: string | null;
  highField: string | null;
  volumeField: string | null;
  updatedAt: string | null;
}

export interface ImportServerIn {
  name: string;
  info?: string | null;
  symbolSearchUrl?: string | null;
  symbolType?: string | null;
  numberFormat: string;
  url: string;
  format: string;
  interval: string;
  timeField: string;
  priceField: string;
  openField?: string | null;
  lowField?: string | null;
  highField?: string | null;
  volumeField?: string | null;
  updatedAt?: string | null;
}

export interface InvestmentItem {
  id: string;
  symbol: string;
  name: string;
  category: string;
  color: string | null;
  note: string | null;
  serverId: string | null;
  importServerId: string | null;
  importSymbol: string | null;
  currencyConversionEnabled: boolean;
  currencyConversionItemId: string | null;
  isSystem: boolean;
}

export interface InvestmentItemIn {
  id: string;
  symbol: string;
  name: string;
  category: string;
  color?: string | null;
  note?: string | null;
  serverId?: string | null;
  importServerId?: string | null;
  importSymbol?: string | null;
  currencyConversionEnabled: boolean;
  currencyConversionItemId?: string | null;
  isSystem: boolean;
}

export interface ItemHolding {
  quantity: number;
  costBasis: number;
  unbooked: number;
  whileHeld: number;
  transactionCount: number;
  lastTradePrice: number | null;
}

export interface JsRuntimeCancelResult {
  accepted: boolean;
  operationId: string | null;
}

export interface JsRuntimeDownloadPlan {
  platform: string;
  runtimeVersion: string;
  manifestSource: string;
  manifestUrl: string;
  totalDownloadBytes: number;
  components: JsRuntimeDownloadPlanComponent[];
}

export interface JsRuntimeDownloadPlanComponent {
  name: string;
  downloadBytes: number;
}

export interface JsRuntimeInstallRequest {
  manifestUrl: string | null;
  forceReinstall: boolean | null;
}

export interface JsRuntimeInstallRequestIn {
  manifestUrl?: string | null;
  forceReinstall?: boolean | null;
}

export interface JsRuntimeOperationResult {
  status: string;
  operationId: string;
  runtimeVersion: string | null;
  errorCode: string | null;
  errorMessage: string | null;
}

export interface JsRuntimeProgressOut {
  operationId: string;
  operation: string;
  phase: RuntimePhase | OtherWord;
  percent: number | null;
  transferredBytes: number | null;
  totalBytes: number | null;
  message: string;
  runtimeVersion: string | null;
  errorCode: string | null;
  timestamp: string;
}

export interface JsRuntimeStatus {
  featureEnabled: boolean;
  supported: boolean;
  state: string;
  platform: string;
  source: string;
  nodeCommand: string;
  installPath: string | null;
  systemRuntime: JsSystemRuntime | null;
  downloadServerConfigured: boolean;
}

export interface JsSystemRuntime {
  nodePath: string | null;
  nodeVersion: string | null;
  lowestNodeVersion: string;
  nodeRecentEnough: boolean;
  browserPath: string;
  browserFound: boolean;
  usable: boolean;
}

export interface LatestPrice {
  item_id: string;
  price: number;
  timestamp: string;
  open: number | null;
  low: number | null;
  high: number | null;
  volume: number | null;
}

export interface PortfolioActionErrorMenuPayload {
  action: string;
  message: string;
  retryable: boolean;
  kind: ErrorKind;
  path: string | null;
}

export interface PortfolioNotOpened {
  filePath: string;
  error: string;
}

export interface PortfolioRepairTarget {
  path: string;
}

export interface PortfolioSalvageReport {
  path: string;
  damagedCopy: string;
  replaced: boolean;
  items: number;
  transactions: number;
  quotes: number;
  recurring: number;
  serverConfigs: number;
  leftItems: number;
  leftTransactions: number;
  leftQuotes: number;
  leftRecurring: number;
  leftServerConfigs: number;
  leftBehindExact: boolean;
  findings: string[];
}

export interface PortfolioServerChange {
  kind: ServerListKind;
  name: string;
  address: string;
  previousAddress: string | null;
  differences: ServerFieldDifference[];
}

export interface PortfolioServerNotice {
  added: PortfolioServerChange[];
  replacements: PortfolioServerChange[];
  refused: string | null;
}

export interface QtyAndCostResult {
  quantity: number;
  costBasis: number;
}

export interface QuoteHistoryRow {
  id: string;
  item_id: string;
  timestamp: string;
  price: number;
  open: number | null;
  low: number | null;
  high: number | null;
  volume: number | null;
}

export interface QuoteHistoryRowIn {
  id: string;
  item_id: string;
  timestamp: string;
  price: number;
  open?: number | null;
  low?: number | null;
  high?: number | null;
  volume?: number | null;
}

export interface QuoteJsonPath {
  price: string;
  open: string | null;
  low: string | null;
  high: string | null;
  volume: string | null;
}

export interface QuoteJsonPathIn {
  price: string;
  open?: string | null;
  low?: string | null;
  high?: string | null;
  volume?: string | null;
}

export interface QuoteMetricsRow {
  item_id: string;
  quote_count: number;
  latest_timestamp: string | null;
  latest_price: number | null;
  previous_timestamp: string | null;
  previous_price: number | null;
  timeframe_timestamp: string | null;
  timeframe_price: number | null;
}

export interface QuoteProgressOut {
  itemId: string;
  result: QuoteResultOut;
}

export interface QuoteResultOut {
  symbol: string;
  price: number | null;
  open: number | null;
  low: number | null;
  high: number | null;
  volume: number | null;
  timestamp: string;
  error: string | null;
  itemId: string;
}

export interface QuoteServer {
  name: string;
  url: string;
  symbolSearchUrl: string | null;
  info: string | null;
  selectorMode: QuoteSelectorMode;
  htmlSelector: string | null;
  numberFormat: string;
  regex: string;
  jsonPath: QuoteJsonPath | null;
  jsRendered: boolean;
  historical: HistoricalQuoteConfig | null;
  updatedAt: string | null;
}

export interface QuoteServerIn {
  name: string;
  url: string;
  symbolSearchUrl?: string | null;
  info?: string | null;
  selectorMode?: QuoteSelectorMode;
  htmlSelector?: string | null;
  numberFormat: string;
  regex?: string;
  jsonPath?: QuoteJsonPathIn | null;
  jsRendered: boolean;
  historical?: HistoricalQuoteConfigIn | null;
  updatedAt?: string | null;
}

export interface RecurringTransaction {
  id: string;
  item_id: string;
  type: TransactionType | OtherWord;
  frequency: RecurringFrequency | OtherWord;
  start_date: string;
  end_date: string | null;
  quantity: number | null;
  price: number | null;
  amount: number | null;
  taxes: number | null;
  notes: string | null;
  last_generated_date: string | null;
}

export interface RecurringTransactionIn {
  id: string;
  item_id: string;
  type: TransactionType | OtherWord;
  frequency: RecurringFrequency | OtherWord;
  start_date: string;
  end_date?: string | null;
  quantity?: number | null;
  price?: number | null;
  amount?: number | null;
  taxes?: number | null;
  notes?: string | null;
  last_generated_date?: string | null;
}

export interface ReleaseFeedMetadata {
  version: string;
  pubDate: string | null;
}

export interface ServerFieldDifference {
  field: string;
  yours: string;
  file: string;
}

export interface SplitApplyPayload {
  itemId: string;
  formula: string;
  startDate: string;
  endDate: string;
  startAt: string;
  endAt: string;
  affectedQuoteIds: string[];
}

export interface SplitApplyResult {
  updatedQuotes: number;
  updatedTransactions: number;
}

export interface StartupPortfolioPlan {
  action: StartupAction;
  filePath: string | null;
  source: StartupSource | null;
  notOpened: PortfolioNotOpened[];
}

export interface TestServerResultOut {
  bodyLength: number;
  rawBody: string;
  selectorResult: string | null;
  selectorError: string | null;
  raw: string | null;
  price: number | null;
  open: number | null;
  low: number | null;
  high: number | null;
  volume: number | null;
  error: string | null;
}

export interface Transaction {
  id: string;
  item_id: string;
  type: TransactionType | OtherWord;
  date: string;
  quantity: number | null;
  price: number | null;
  amount: number | null;
  taxes: number | null;
  notes: string | null;
  mirror_tx_id: string | null;
  recurring_id: string | null;
}

export interface TransactionIn {
  id: string;
  item_id: string;
  type: TransactionType | OtherWord;
  date: string;
  quantity?: number | null;
  price?: number | null;
  amount?: number | null;
  taxes?: number | null;
  notes?: string | null;
  mirror_tx_id?: string | null;
  recurring_id?: string | null;
}

export interface UpdateCheckResult {
  rid: string;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
  selfUpdatable: boolean;
}

export interface UpdateDownloadEvent {
  event: UpdateDownloadStage;
  data: Record<string, unknown>;
}

export interface Commands {
  prepare_startup_portfolio: { args: Record<string, never>; reply: StartupPortfolioPlan };
  new_portfolio: { args: Record<string, never>; reply: string | null };
  open_portfolio: { args: Record<string, never>; reply: string | null };
  open_recent_portfolio: { args: { filePath: string }; reply: string | null };
  save_portfolio_as: { args: Record<string, never>; reply: string | null };
  compact_portfolio: { args: Record<string, never>; reply: CompactPortfolioResult | null };
  repair_portfolio: { args: { filePath: string }; reply: string };
  get_portfolio_repair_target: { args: { filePath: string }; reply: PortfolioRepairTarget };
  retry_portfolio_flush: { args: Record<string, never>; reply: null };
  get_portfolio_path: { args: Record<string, never>; reply: string };
  get_portfolio_read_only: { args: Record<string, never>; reply: string | null };
  take_portfolio_salvage_report: { args: Record<string, never>; reply: PortfolioSalvageReport | null };
  list_items: { args: Record<string, never>; reply: InvestmentItem[] };
  save_item: { args: { item: InvestmentItemIn }; reply: InvestmentItem };
  delete_item: { args: { id: string }; reply: null };
  duplicate_item_with_transactions: { args: { sourceItemId: string }; reply: InvestmentItem };
  list_transactions: { args: { itemId: string }; reply: Transaction[] };
  list_all_transactions_grouped: { args: Record<string, never>; reply: Record<string, Transaction[]> };
  save_transaction: { args: { tx: TransactionIn }; reply: null };
  delete_transaction: { args: { id: string }; reply: null };
  save_bulk_transactions: { args: { txs: TransactionIn[] }; reply: null };
  delete_bulk_transactions: { args: { ids: string[] }; reply: null };
  get_qty_and_cost: { args: { itemId: string }; reply: QtyAndCostResult };
  list_item_holdings: { args: Record<string, never>; reply: Record<string, ItemHolding> };
  apply_split_formula: { args: { payload: SplitApplyPayload }; reply: SplitApplyResult };
  list_recurring: { args: { itemId: string }; reply: RecurringTransaction[] };
  save_recurring: { args: { template: RecurringTransactionIn }; reply: GeneratedRecurringInstance[] };
  delete_recurring: { args: { id: string }; reply: null };
  generate_recurring_on_startup: { args: Record<string, never>; reply: GeneratedRecurringInstance[] };
  fetch_quotes: { args: { items: InvestmentItemIn[]; servers: QuoteServerIn[] }; reply: QuoteResultOut[] };
  cancel_fetch_quotes: { args: Record<string, never>; reply: boolean };
  get_quote_history: { args: { itemId: string; from: string; to: string }; reply: QuoteHistoryRow[] };
  list_all_quotes: { args: { itemId: string }; reply: QuoteHistoryRow[] };
  list_all_quotes_grouped: { args: Record<string, never>; reply: Record<string, QuoteHistoryRow[]> };
  save_quote: { args: { row: QuoteHistoryRowIn }; reply: null };
  delete_quote: { args: { id: string }; reply: null };
  save_bulk_quotes: { args: { rows: QuoteHistoryRowIn[] }; reply: null };
  delete_bulk_quotes: { args: { ids: string[] }; reply: null };
  replace_total_history: { args: { fromDate?: string | null; toDate?: string | null; rows: QuoteHistoryRowIn[] }; reply: null };
  get_latest_prices: { args: Record<string, never>; reply: LatestPrice[] };
  get_latest_prices_for_items: { args: { itemIds: string[] }; reply: LatestPrice[] };
  get_quote_metrics_grouped: { args: { timeframe: string }; reply: QuoteMetricsRow[] };
  get_quote_metrics_grouped_for_items: { args: { timeframe: string; itemIds: string[] }; reply: QuoteMetricsRow[] };
  download_historical_quotes: { args: { server: ImportServerIn; symbol: string; fromDate: string; toDate: string }; reply: HistoricalQuoteRowOut[] };
  test_historical_import_config: { args: { server: ImportServerIn; symbol: string; fromDate: string; toDate: string }; reply: HistoricalImportTestResultOut };
  list_servers: { args: Record<string, never>; reply: QuoteServer[] };
  save_server: { args: { server: QuoteServerIn }; reply: QuoteServer };
  delete_server: { args: { name: string }; reply: null };
  test_server: { args: { server: QuoteServerIn; symbol: string }; reply: TestServerResultOut };
  list_import_servers: { args: Record<string, never>; reply: ImportServer[] };
  save_import_server: { args: { server: ImportServerIn }; reply: ImportServer };
  delete_import_server: { args: { name: string }; reply: null };
  take_portfolio_server_notice: { args: Record<string, never>; reply: PortfolioServerNotice };
  resolve_portfolio_servers: { args: { accept: boolean }; reply: null };
  get_settings: { args: Record<string, never>; reply: AppSettings };
  save_settings: { args: { settings: AppSettingsIn }; reply: AppSettings };
  export_csv: { args: { payload: ExportPayloadIn; suggestedName: string }; reply: string | null };
  export_excel: { args: { payload: ExportPayloadIn; suggestedName: string }; reply: string | null };
  pick_csv_file: { args: { title: string }; reply: CsvFilePick | null };
  open_url: { args: { url: string }; reply: null };
  open_body: { args: { body: string; mimeHint: string }; reply: null };
  get_log_path: { args: Record<string, never>; reply: string };
  read_log_content: { args: Record<string, never>; reply: string };
  show_log_file: { args: Record<string, never>; reply: null };
  open_about: { args: Record<string, never>; reply: null };
  quit_app: { args: Record<string, never>; reply: null };
  get_js_runtime_status: { args: Record<string, never>; reply: JsRuntimeStatus };
  uninstall_js_runtime: { args: Record<string, never>; reply: JsRuntimeOperationResult };
  cancel_js_runtime_install: { args: Record<string, never>; reply: JsRuntimeCancelResult };
  get_url_content_length_head: { args: { url: string }; reply: number | null };
  get_js_runtime_download_plan: { args: { request?: JsRuntimeInstallRequestIn | null }; reply: JsRuntimeDownloadPlan };
  install_js_runtime: { args: { request?: JsRuntimeInstallRequestIn | null }; reply: JsRuntimeOperationResult };
  check_for_updates: { args: Record<string, never>; reply: UpdateCheckResult | null };
  download_and_install_update: { args: { rid: string }; reply: null };
  get_release_feed_metadata: { args: Record<string, never>; reply: ReleaseFeedMetadata | null };
  log_info: { args: { message: string }; reply: null };
  log_page: { args: { level: string; message: string }; reply: null };
  get_help_text: { args: Record<string, never>; reply: string };
  get_release_notes_text: { args: Record<string, never>; reply: string };
  get_installer_license_text: { args: Record<string, never>; reply: string };
  get_oss_licenses_text: { args: Record<string, never>; reply: string };
  get_app_version: { args: Record<string, never>; reply: string };
  get_build_number: { args: Record<string, never>; reply: string };
  get_runtime_platform: { args: Record<string, never>; reply: string };
  health_status: { args: Record<string, never>; reply: HealthStatusResult };
}

export interface Events {
  'quotes:progress': QuoteProgressOut;
  'js-runtime-progress': JsRuntimeProgressOut;
  'updater:download': UpdateDownloadEvent;
  'menu:about': AboutMenuPayload;
  'menu:help': HelpMenuPayload;
  'menu:compact-portfolio-started': null;
  'menu:compact-portfolio-result': CompactPortfolioMenuPayload;
  'menu:portfolio-action-error': PortfolioActionErrorMenuPayload;
  'menu:portfolio-changed': null;
  'menu:portfolio-reload': null;
  'menu:servers-reload': null;
  'menu:open-settings': null;
  'menu:import-quotes-csv': null;
  'menu:import-transactions-csv': null;
  'menu:export-quotes-csv': null;
  'menu:export-transactions-csv': null;
  'menu:export-excel': null;
}

// The keys of each record, in the order the core writes them (a `<Name>In` form's keys may be left out).
export const recordKeys = {
  AboutMenuPayload: ['appName', 'version', 'buildNumber', 'iconDataUrl'],
  AppSettings: [
    'proxyUseSystem',
    'proxyEnabled',
    'proxyUrl',
    'proxyBypass',
    'disableIntradayQuoteStorage',
    'autoMirrorClearingTransaction',
    'locale',
    'lastPortfolioPath',
    'recentPortfolios',
    'bundledServersVersion',
    'lastHistoricalImportServerName',
    'lastServerName',
    'portfolioColumnOrder',
    'portfolioColumnWidthsPct',
    'portfolioSortColumn',
    'portfolioSortDirection',
    'portfolioPanelSplitPct',
    'portfolioZoomPct',
    'portfolioChartDefaultRange',
    'appWindowWidth',
    'appWindowHeight',
    'macInstallerLicenseAccepted',
    'macReleaseNotesShown',
    'releaseNotesShownVersion',
  ],
  AppSettingsIn: [
    'proxyUseSystem',
    'proxyEnabled',
    'proxyUrl',
    'proxyBypass',
    'disableIntradayQuoteStorage',
    'autoMirrorClearingTransaction',
    'locale',
    'lastPortfolioPath',
    'recentPortfolios',
    'bundledServersVersion',
    'lastHistoricalImportServerName',
    'lastServerName',
    'portfolioColumnOrder',
    'portfolioColumnWidthsPct',
    'portfolioSortColumn',
    'portfolioSortDirection',
    'portfolioPanelSplitPct',
    'portfolioZoomPct',
    'portfolioChartDefaultRange',
    'appWindowWidth',
    'appWindowHeight',
    'macInstallerLicenseAccepted',
    'macReleaseNotesShown',
    'releaseNotesShownVersion',
  ],
  CompactPortfolioMenuPayload: ['status', 'path', 'beforeBytes', 'afterBytes', 'message'],
  CompactPortfolioResult: ['path', 'beforeBytes', 'afterBytes'],
  CsvFilePick: ['filePath', 'fileName', 'content'],
  ErrorReply: ['err', 'kind', 'path'],
  ExportPayload: ['columns', 'rows', 'title', 'sheets'],
  ExportPayloadIn: ['columns', 'rows', 'title', 'sheets'],
  ExportSheetPayload: ['title', 'columns', 'rows'],
  ExportSheetPayloadIn: ['title', 'columns', 'rows'],
  GeneratedRecurringInstance: ['transaction_id', 'item_id', 'item_name', 'tx_type', 'date', 'quantity', 'price', 'amount', 'taxes'],
  HealthStatusResult: ['runtime', 'appVersion'],
  HelpMenuPayload: ['content'],
  HistoricalImportTestResultOut: ['resolvedUrl', 'bodyLength', 'rawBody', 'extractedRows', 'error'],
  HistoricalQuoteConfig: ['enabled', 'info', 'url', 'format', 'interval', 'timeField', 'priceField', 'openField', 'lowField', 'highField', 'volumeField'],
  HistoricalQuoteConfigIn: ['enabled', 'info', 'url', 'format', 'interval', 'timeField', 'priceField', 'openField', 'lowField', 'highField', 'volumeField'],
  HistoricalQuoteRowOut: ['timestamp', 'price', 'open', 'low', 'high', 'volume'],
  ImportServer: [
    'name',
    'info',
    'symbolSearchUrl',
    'symbolType',
    'numberFormat',
    'url',
    'format',
    'interval',
    'timeField',
    'priceField',
    'openField',
    'lowField',
    'highField',
    'volumeField',
    'updatedAt',
  ],
  ImportServerIn: [
    'name',
    'info',
    'symbolSearchUrl',
    'symbolType',
    'numberFormat',
    'url',
    'format',
    'interval',
    'timeField',
    'priceField',
    'openField',
    'lowField',
    'highField',
    'volumeField',
    'updatedAt',
  ],
  InvestmentItem: [
    'id',
    'symbol',
    'name',
    'category',
    'color',
    'note',
    'serverId',
    'importServerId',
    'importSymbol',
    'currencyConversionEnabled',
    'currencyConversionItemId',
    'isSystem',
  ],
  InvestmentItemIn: [
    'id',
    'symbol',
    'name',
    'category',
    'color',
    'note',
    'serverId',
    'importServerId',
    'importSymbol',
    'currencyConversionEnabled',
    'currencyConversionItemId',
    'isSystem',
  ],
  ItemHolding: ['quantity', 'costBasis', 'unbooked', 'whileHeld', 'transactionCount', 'lastTradePrice'],
  JsRuntimeCancelResult: ['accepted', 'operationId'],
  JsRuntimeDownloadPlan: ['platform', 'runtimeVersion', 'manifestSource', 'manifestUrl', 'totalDownloadBytes', 'components'],
  JsRuntimeDownloadPlanComponent: ['name', 'downloadBytes'],
  JsRuntimeInstallRequest: ['manifestUrl', 'forceReinstall'],
  JsRuntimeInstallRequestIn: ['manifestUrl', 'forceReinstall'],
  JsRuntimeOperationResult: ['status', 'operationId', 'runtimeVersion', 'errorCode', 'errorMessage'],
  JsRuntimeProgressOut: [
    'operationId',
    'operation',
    'phase',
    'percent',
    'transferredBytes',
    'totalBytes',
    'message',
    'runtimeVersion',
    'errorCode',
    'timestamp',
  ],
  JsRuntimeStatus: ['featureEnabled', 'supported', 'state', 'platform', 'source', 'nodeCommand', 'installPath', 'systemRuntime', 'downloadServerConfigured'],
  JsSystemRuntime: ['nodePath', 'nodeVersion', 'lowestNodeVersion', 'nodeRecentEnough', 'browserPath', 'browserFound', 'usable'],
  LatestPrice: ['item_id', 'price', 'timestamp', 'open', 'low', 'high', 'volume'],
  PortfolioActionErrorMenuPayload: ['action', 'message', 'retryable', 'kind', 'path'],
  PortfolioNotOpened: ['filePath', 'error'],
  PortfolioRepairTarget: ['path'],
  PortfolioSalvageReport: [
    'path',
    'damagedCopy',
    'replaced',
    'items',
    'transactions',
    'quotes',
    'recurring',
    'serverConfigs',
    'leftItems',
    'leftTransactions',
    'leftQuotes',
    'leftRecurring',
    'leftServerConfigs',
    'leftBehindExact',
    'findings',
  ],
  PortfolioServerChange: ['kind', 'name', 'address', 'previousAddress', 'differences'],
  PortfolioServerNotice: ['added', 'replacements', 'refused'],
  QtyAndCostResult: ['quantity', 'costBasis'],
  QuoteHistoryRow: ['id', 'item_id', 'timestamp', 'price', 'open', 'low', 'high', 'volume'],
  QuoteHistoryRowIn: ['id', 'item_id', 'timestamp', 'price', 'open', 'low', 'high', 'volume'],
  QuoteJsonPath: ['price', 'open', 'low', 'high', 'volume'],
  QuoteJsonPathIn: ['price', 'open', 'low', 'high', 'volume'],
  QuoteMetricsRow: [
    'item_id',
    'quote_count',
    'latest_timestamp',
    'latest_price',
    'previous_timestamp',
    'previous_price',
    'timeframe_timestamp',
    'timeframe_price',
  ],
  QuoteProgressOut: ['itemId', 'result'],
  QuoteResultOut: ['symbol', 'price', 'open', 'low', 'high', 'volume', 'timestamp', 'error', 'itemId'],
  QuoteServer: [
    'name',
    'url',
    'symbolSearchUrl',
    'info',
    'selectorMode',
    'htmlSelector',
    'numberFormat',
    'regex',
    'jsonPath',
    'jsRendered',
    'historical',
    'updatedAt',
  ],
  QuoteServerIn: [
    'name',
    'url',
    'symbolSearchUrl',
    'info',
    'selectorMode',
    'htmlSelector',
    'numberFormat',
    'regex',
    'jsonPath',
    'jsRendered',
    'historical',
    'updatedAt',
  ],
  RecurringTransaction: [
    'id',
    'item_id',
    'type',
    'frequency',
    'start_date',
    'end_date',
    'quantity',
    'price',
    'amount',
    'taxes',
    'notes',
    'last_generated_date',
  ],
  RecurringTransactionIn: [
    'id',
    'item_id',
    'type',
    'frequency',
    'start_date',
    'end_date',
    'quantity',
    'price',
    'amount',
    'taxes',
    'notes',
    'last_generated_date',
  ],
  ReleaseFeedMetadata: ['version', 'pubDate'],
  ServerFieldDifference: ['field', 'yours', 'file'],
  SplitApplyPayload: ['itemId', 'formula', 'startDate', 'endDate', 'startAt', 'endAt', 'affectedQuoteIds'],
  SplitApplyResult: ['updatedQuotes', 'updatedTransactions'],
  StartupPortfolioPlan: ['action', 'filePath', 'source', 'notOpened'],
  TestServerResultOut: ['bodyLength', 'rawBody', 'selectorResult', 'selectorError', 'raw', 'price', 'open', 'low', 'high', 'volume', 'error'],
  Transaction: ['id', 'item_id', 'type', 'date', 'quantity', 'price', 'amount', 'taxes', 'notes', 'mirror_tx_id', 'recurring_id'],
  TransactionIn: ['id', 'item_id', 'type', 'date', 'quantity', 'price', 'amount', 'taxes', 'notes', 'mirror_tx_id', 'recurring_id'],
  UpdateCheckResult: ['rid', 'currentVersion', 'version', 'date', 'body', 'rawJson', 'selfUpdatable'],
  UpdateDownloadEvent: ['event', 'data'],
} as const;

// The settings keys of the portfolio screen's layout, which Reset All stores as not set.
export const layoutSettingsKeys = [
  'portfolioColumnOrder',
  'portfolioColumnWidthsPct',
  'portfolioSortColumn',
  'portfolioSortDirection',
  'portfolioPanelSplitPct',
  'portfolioZoomPct',
] as const satisfies readonly (keyof AppSettings)[];

// Texts of the core the page compares a field with, or shows the rest of.
export const errorTexts = {
  cancelled: 'Cancelled',
  legacySchemaPrefix: 'unsupported legacy portfolio schema: ',
  portfolioBusyPrefix: 'The portfolio file is busy:',
  readOnlyLead: "the portfolio file '",
  sidecarStartFailed: 'failed to start jsRendered sidecar',
} as const;
