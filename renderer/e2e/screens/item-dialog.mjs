// The item dialog (General, Quotes and Investment tabs): how it opens from the portfolio table, its
// tabs and the rows of its lists.
import { dialogOpened, until } from '../harness.mjs';
import { itemRow } from './portfolio-screen.mjs';

export const itemDialog = (page) => page.locator('app-investment-item-form');

// Opens the dialog of the row showing `name` by a double-click; resolves once it has opened.
export async function openItem(page, name) {
  await itemRow(page, name).dblclick();
  const dialog = itemDialog(page);
  await dialog.getByRole('tab', { name: 'General' }).waitFor();
  // A person clicks in it once it has opened: on a loaded machine a tab clicked while the dialog
  // still grows can be missed.
  await dialogOpened(dialog);
  return dialog;
}

// Opens the dialog of the row showing `name` on `tab`, once its opening has ended. A loaded page
// may read the double click as two clicks: it clicks again until the dialog is up.
export async function openItemTab(page, name, tab) {
  const dialog = itemDialog(page);
  await until(async () => {
    if (await dialog.isVisible()) return true;
    await itemRow(page, name).first().dblclick();
    return dialog.waitFor({ state: 'visible', timeout: 5000 }).then(
      () => true,
      () => false,
    );
  }, `the item dialog of ${name}`);
  await dialogOpened(dialog);
  await selectTab(dialog, tab);
  return dialog;
}

// Shows the dialog's tab `name`. As a person does, it clicks again when a click left the tab
// unselected (a loaded page can miss one while the tab group still settles).
export async function selectTab(dialog, name) {
  const tab = dialog.getByRole('tab', { name });
  await until(async () => {
    if ((await tab.getAttribute('aria-selected')) === 'true') return true;
    await tab.click();
    return tab.evaluate(
      (el) =>
        new Promise((resolve) => {
          const end = Date.now() + 5000;
          const look = () => (el.getAttribute('aria-selected') === 'true' ? resolve(true) : Date.now() > end ? resolve(false) : setTimeout(look, 50));
          look();
        }),
    );
  }, `the ${name} tab selected`);
}

export const quoteTable = (dialog) => dialog.getByRole('table', { name: 'Quote history' });
export const txGrid = (dialog) => dialog.getByRole('grid', { name: 'Transactions' });

// The rows of the quote history's body.
export const quoteRows = (dialog) => quoteTable(dialog).getByRole('rowgroup').getByRole('row');
// The rows of the transactions' body (the virtual list's drawn rows).
export const txRows = (dialog) => txGrid(dialog).locator('cdk-virtual-scroll-viewport [role=row]');
