// Item colours, the colour picker's swatches and the item dialog's tab index rule.

// Default colours of new items, in the order they are handed out.
export const ITEM_COLORS: readonly string[] = [
  '#1976d2',
  '#388e3c',
  '#f57c00',
  '#d32f2f',
  '#7b1fa2',
  '#0097a7',
  '#e64a19',
  '#fbc02d',
  '#00796b',
  '#5d4037',
  '#00838f',
  '#558b2f',
  '#ef6c00',
  '#6a1b9a',
  '#283593',
];

// The colour picker's 49 swatches, seven per row.
export const PICKER_COLORS: readonly string[] = [
  '#f44336',
  '#e91e63',
  '#9c27b0',
  '#673ab7',
  '#3f51b5',
  '#2196f3',
  '#03a9f4',
  '#00bcd4',
  '#009688',
  '#4caf50',
  '#8bc34a',
  '#cddc39',
  '#ffeb3b',
  '#ffc107',
  '#ff9800',
  '#ff5722',
  '#795548',
  '#9e9e9e',
  '#607d8b',
  '#d32f2f',
  '#c2185b',
  '#7b1fa2',
  '#512da8',
  '#303f9f',
  '#1976d2',
  '#0288d1',
  '#0097a7',
  '#00796b',
  '#388e3c',
  '#689f38',
  '#afb42b',
  '#f9a825',
  '#f57c00',
  '#e64a19',
  '#5d4037',
  '#212121',
  '#37474f',
  '#455a64',
  '#546e7a',
  '#78909c',
  '#90a4ae',
  '#b0bec5',
  '#ef9a9a',
  '#f48fb1',
  '#ce93d8',
  '#b39ddb',
  '#9fa8da',
  '#90caf9',
  '#80deea',
];

export const kDefaultPickerColor = '#1976d2';

// The first item colour not in `used` (compared as written); when all are used, one picked by
// `random` (a number in [0, 1), Math.random unless given).
export function nextColor(used: Iterable<string | null | undefined>, random: () => number = Math.random): string {
  const taken = new Set(used);
  const free = ITEM_COLORS.find((c) => !taken.has(c));
  if (free !== undefined) return free;
  const i = Math.min(ITEM_COLORS.length - 1, Math.floor(random() * ITEM_COLORS.length));
  return ITEM_COLORS[Math.max(0, i)];
}

// The picker's custom text field: the trimmed text when it is "#" and exactly six hex digits.
export function customColorText(text: string): string | null {
  const t = text.trim();
  return /^#[0-9a-fA-F]{6}$/.test(t) ? t : null;
}

// A stored colour when it is one: "#" with 3, 4, 6 or 8 hex digits, rgb()/rgba()/hsl()/hsla() of
// numbers, or a colour name of letters only; anything else (a url(), an expression, a second
// declaration) is null, so it never reaches a style.
export function safeColor(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (/^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(t)) return t;
  if (/^(?:rgba?|hsla?)\([0-9.,%\s/a-z]{1,60}\)$/i.test(t) && !/url|var|calc|expression/i.test(t)) return t;
  if (/^[a-zA-Z]{3,20}$/.test(t)) return t;
  return null;
}

// The swatch colour shown for a colour value.
export function colorPreview(color: string | null | undefined): string {
  return color ? color : '#000000';
}

export interface ItemTabs {
  isEdit: boolean;
  hasQuotesTab: boolean; // edit mode and the item is not the clearing account
  canEditTransactions: boolean; // the item is not the total item
}

// The tab an index may show. Add mode: always 0 (General). Without a Quotes tab the tabs are
// General (0) and the transactions tab (1); with it General, Quotes (1) and transactions (2). An
// index beyond the range is clamped; the transactions tab falls back to the tab before it when
// transactions cannot be edited. A non-finite index counts as 0.
export function normalizeItemTabIndex(index: number | null | undefined, tabs: ItemTabs): number {
  if (!tabs.isEdit) return 0;
  const raw = typeof index === 'number' && Number.isFinite(index) ? Math.trunc(index) : 0;
  const last = tabs.hasQuotesTab ? 2 : 1;
  const i = Math.min(last, Math.max(0, raw));
  return i === last && !tabs.canEditTransactions ? last - 1 : i;
}

// The dialog's tabs for an item id (none for a new item): "1" is the clearing account (no Quotes
// tab), "2" the total item (no transactions).
export function itemTabs(itemId: string | null | undefined): ItemTabs {
  const isEdit = itemId !== null && itemId !== undefined;
  return { isEdit, hasQuotesTab: isEdit && itemId !== '1', canEditTransactions: itemId !== '2' };
}
