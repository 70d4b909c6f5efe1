// For tests: an item as the core sends it, every key present, with the given fields.
import type { InvestmentItem } from '../contract.generated';

export function coreItem(fields: Partial<InvestmentItem> & Pick<InvestmentItem, 'id'>): InvestmentItem {
  return {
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
  };
}
