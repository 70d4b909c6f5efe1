import { ChartRange } from '../logic/contract.generated';
import type { AppSettings } from '../logic/models';
import { COLUMN_IDS } from '../logic/portfolio/table-layout';

// The interface's settings defaults; keys without a default are absent.
export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  proxyUseSystem: true,
  proxyEnabled: false,
  proxyUrl: '',
  proxyBypass: 'localhost,127.0.0.1',
  disableIntradayQuoteStorage: true,
  autoMirrorClearingTransaction: true,
  locale: '',
  recentPortfolios: [],
  portfolioColumnOrder: [...COLUMN_IDS],
  portfolioChartDefaultRange: ChartRange['1Y'],
});

// What the page works with when the core has no settings record: the defaults without the table's
// column order, which the portfolio screen then takes from its own initial layout. A fresh copy on
// each call, so a caller's edits never reach the defaults.
export function settingsFallback(): AppSettings {
  const { portfolioColumnOrder: _layout, ...rest } = structuredClone(DEFAULT_SETTINGS);
  return rest;
}
