// The portfolio screen as a person finds it: the items table, a row by the name it shows, the
// selection, and the wait for the screen's first load.
export { screenReady } from '../harness.mjs';

export const itemsTable = (page) => page.getByRole('table', { name: 'Portfolio items' });

// `text` as a pattern matching the whole of a cell's text, spaces around it aside.
export const wholeText = (text) => new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`);

// The row whose name cell shows `name`, exactly.
export const itemRow = (page, name) =>
  itemsTable(page)
    .locator('.row')
    .filter({ has: page.locator('.name', { hasText: wholeText(name) }) });

// The names of the selected rows, in display order.
export const selectedNames = async (page) => (await itemsTable(page).locator('.row.selected .name').allTextContents()).map((t) => t.trim());
