import type { AppSettings } from '../logic/models';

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
  portfolioColumnOrder: [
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
  ],
  portfolioChartDefaultRange: '1Y',
});
