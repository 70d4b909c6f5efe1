// The order of the item list as the core lists it: user items by name (byte order, as SQLite
// compares), then the system items (clearing account, total).
import type { InvestmentItem } from '../models';

// The list with `item` put where a fresh listing would put it; an item already listed is
// replaced in place (a renamed item keeps its row until the list is read again).
export function placeItem(list: readonly InvestmentItem[], item: InvestmentItem): InvestmentItem[] {
  const out = [...list];
  const at = out.findIndex((i) => i.id === item.id);
  if (at >= 0) {
    out[at] = item;
    return out;
  }
  let to = out.findIndex((i) => (item.isSystem ? false : i.isSystem || i.name > item.name));
  if (to < 0) to = out.length;
  out.splice(to, 0, item);
  return out;
}
