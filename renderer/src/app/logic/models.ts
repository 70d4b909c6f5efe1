// Records exchanged with the core. Keys are the core's JSON keys.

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

export interface Transaction {
  id: string;
  item_id: string;
  type: string;
  date: string;
  quantity?: number | null;
  price?: number | null;
  amount?: number | null;
  taxes?: number | null;
  notes?: string | null;
  mirror_tx_id?: string | null;
  recurring_id?: string | null;
}

export interface QuoteServer {
  name: string;
  url: string;
  symbolSearchUrl?: string;
  info: string;
  selectorMode?: string;
  htmlSelector?: string;
  numberFormat: string;
  regex?: string;
  jsonPath?: unknown;
  jsRendered: boolean;
  updatedAt?: string;
}

export interface ImportServer {
  name: string;
  info?: string;
  symbolSearchUrl?: string;
  numberFormat: string;
  url: string;
  format: string;
  interval: string;
  timeField: string;
  priceField: string;
  openField?: string;
  lowField?: string;
  highField?: string;
  volumeField?: string;
  updatedAt?: string;
}

// A quote result as the core sends it.
export interface CoreQuoteResult {
  symbol: string;
  price: number | null;
  open: number | null;
  low: number | null;
  high: number | null;
  volume: number | null;
  timestamp: string;
  error: string | null;
  itemId?: string;
}

// A quote result in the interface: the time as a date value.
export interface QuoteResult extends Omit<CoreQuoteResult, 'timestamp'> {
  timestamp: Date;
}

export interface LatestPrice {
  item_id: string;
  price: number | null;
  timestamp: string | null;
  open?: number | null;
  low?: number | null;
  high?: number | null;
  volume?: number | null;
}

export interface AppSettings {
  proxyUseSystem?: boolean;
  proxyEnabled?: boolean;
  proxyUrl?: string;
  proxyBypass?: string;
  disableIntradayQuoteStorage?: boolean;
  autoMirrorClearingTransaction?: boolean;
  locale?: string;
  recentPortfolios?: string[];
  portfolioColumnOrder?: string[];
  portfolioChartDefaultRange?: string;
  lastPortfolioPath?: string;
  bundledServersVersion?: string;
  lastHistoricalImportServerName?: string;
  lastServerName?: string;
  portfolioColumnWidthsPct?: Record<string, number>;
  portfolioSortColumn?: string;
  portfolioSortDirection?: string;
  portfolioPanelSplitPct?: number;
  portfolioZoomPct?: number;
  appWindowWidth?: number;
  appWindowHeight?: number;
  macInstallerLicenseAccepted?: boolean;
  macReleaseNotesShown?: boolean;
  releaseNotesShownVersion?: string;
  [key: string]: unknown;
}

export interface StartupPlan {
  action: string;
  filePath: string | null;
  source: string | null;
}

export interface GeneratedInstance {
  transaction_id: string;
  item_id: string;
  item_name: string;
  tx_type: string;
  date: string;
  quantity?: number | null;
  price?: number | null;
  amount?: number | null;
  taxes?: number | null;
}

export interface RecurringTransaction {
  id: string;
  item_id: string;
  type: string;
  frequency: string;
  start_date: string;
  end_date?: string | null;
  quantity?: number | null;
  price?: number | null;
  amount?: number | null;
  taxes?: number | null;
  notes?: string | null;
  last_generated_date?: string | null;
}

// What an automatic salvage made of a damaged portfolio file when it was opened (core command
// take_portfolio_salvage_report). Left-behind counts are lower bounds when leftBehindExact is false.
export interface PortfolioSalvageReport {
  path: string;
  damagedCopy: string;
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
}
