// The records the page exchanges with the core, as the page holds them: each is a record of the
// generated contract (contract.generated.ts), or derived from one where the page keeps it otherwise.
import type * as core from './contract.generated';

// T with the keys K made optional.
export type Loose<T, K extends keyof T> = Omit<T, K> & Partial<Pick<T, K>>;
// The keys K of T, optional and never null: a none-value the page leaves out.
type LeftOut<T, K extends keyof T> = { [P in K]?: Exclude<T[P], null> };

export type InvestmentItem = core.InvestmentItem;
export type Transaction = core.TransactionIn;
export type RecurringTransaction = core.RecurringTransactionIn;
export type GeneratedInstance = Loose<core.GeneratedRecurringInstance, 'quantity' | 'price' | 'amount' | 'taxes'>;
export type PortfolioSalvageReport = core.PortfolioSalvageReport;
export type StartupPlan = core.StartupPortfolioPlan;
export type LatestPrice = Loose<core.LatestPrice, 'open' | 'low' | 'high' | 'volume'>;

// A quote row as the core stores it.
export type QuoteRow = core.QuoteHistoryRow;
// A price at a time, of no item yet (downloaded, extracted or stored elsewhere).
export type QuotePoint = Omit<core.QuoteHistoryRowIn, 'id' | 'item_id'>;

// A quote server as the page holds it: none-values left out, no historical settings.
export type QuoteServer = Pick<core.QuoteServer, 'name' | 'url' | 'info' | 'numberFormat' | 'jsRendered'> &
  LeftOut<core.QuoteServerIn, 'symbolSearchUrl' | 'selectorMode' | 'htmlSelector' | 'regex' | 'jsonPath' | 'updatedAt'>;

// An import server as the page holds it: none-values left out, no symbol type.
export type ImportServer = Pick<core.ImportServer, 'name' | 'numberFormat' | 'url' | 'format' | 'interval' | 'timeField' | 'priceField'> &
  LeftOut<core.ImportServer, 'info' | 'symbolSearchUrl' | 'openField' | 'lowField' | 'highField' | 'volumeField' | 'updatedAt'>;

// A quote result in the interface: the time as a date value.
export type QuoteResult = Omit<Loose<core.QuoteResultOut, 'itemId'>, 'timestamp'> & { timestamp: Date };

// The settings as the page reads and patches them: any key may be missing.
export type AppSettings = Partial<core.AppSettings>;
