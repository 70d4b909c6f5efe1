// For tests: the records the core and the page exchange, built with the defaults the suites share; a
// test names only the fields it is about. Every builder checks its record against the contract's keys
// while the test runs (a key the record does not have, or a key the core always writes that is
// missing), so a field the core renames fails the tests that build the record, not only the type check.
import {
  RecurringFrequency,
  TransactionType,
  recordKeys,
  type InvestmentItem,
  type QuoteHistoryRow,
  type QuoteMetricsRow,
  type RecurringTransactionIn,
  type TransactionIn,
} from '../contract.generated';

type RecordName = keyof typeof recordKeys;

// `record`, once its keys are those of the contract's record `name`: none other, and with `complete`
// every one of them.
export function checkedRecord<T extends object>(name: RecordName, record: T, complete: boolean): T {
  const known: readonly string[] = recordKeys[name];
  const stray = Object.keys(record).filter((key) => !known.includes(key));
  if (stray.length > 0) throw new Error(`a ${name} of a test holds ${stray.join(', ')}, which the contract's ${name} has not`);
  const missing = complete ? known.filter((key) => !(key in record)) : [];
  if (missing.length > 0) throw new Error(`a ${name} of a test lacks ${missing.join(', ')}`);
  return record;
}

// An ordinary item as the core sends it: a stock on no server, every key present.
export function item(fields: Partial<InvestmentItem> & Pick<InvestmentItem, 'id'>): InvestmentItem {
  return checkedRecord(
    'InvestmentItem',
    {
      symbol: '',
      name: '',
      category: '',
      color: null,
      note: null,
      serverId: null,
      importServerId: null,
      importSymbol: null,
      currencyConversionEnabled: false,
      currencyConversionItemId: null,
      isSystem: false,
      ...fields,
    },
    true,
  );
}

// A transaction as the page holds it: a buy of item 7 with only the keys given beside.
export function transaction(fields: Partial<TransactionIn> = {}): TransactionIn {
  return checkedRecord('TransactionIn', { id: '1', item_id: '7', type: TransactionType.buy, date: '2024-01-01T12:00:00.000Z', ...fields }, false);
}

// A monthly recurring buy of item 7 from the start of 2024, with only the keys given beside.
export function recurringTransaction(fields: Partial<RecurringTransactionIn> = {}): RecurringTransactionIn {
  return checkedRecord(
    'RecurringTransactionIn',
    { id: '1', item_id: '7', type: TransactionType.buy, frequency: RecurringFrequency.monthly, start_date: '2024-01-01', ...fields },
    false,
  );
}

// An item's quote metrics as the core answers them: no quotes unless given.
export function metricsRow(fields: Partial<QuoteMetricsRow> & Pick<QuoteMetricsRow, 'item_id'>): QuoteMetricsRow {
  return checkedRecord(
    'QuoteMetricsRow',
    {
      quote_count: 0,
      latest_timestamp: null,
      latest_price: null,
      previous_timestamp: null,
      previous_price: null,
      timeframe_timestamp: null,
      timeframe_price: null,
      ...fields,
    },
    true,
  );
}

// A stored quote: a price of item 7 with no open, low, high or volume.
export function quoteRow(fields: Partial<QuoteHistoryRow> = {}): QuoteHistoryRow {
  return checkedRecord(
    'QuoteHistoryRow',
    { id: '1', item_id: '7', timestamp: '2024-01-01T12:00:00.000Z', price: 1, open: null, low: null, high: null, volume: null, ...fields },
    true,
  );
}
