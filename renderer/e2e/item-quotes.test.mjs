// The item dialog's Quotes tab and quote-server form against the real program: quotes added and
// edited through the quote dialog, a split applied through the split dialog (a refused one first),
// the currency item chosen but not yet saved on the General tab, the total item opened on its
// quotes, and quote servers added from the General tab (saved and selected, or refused).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { dialogOpened, launchBrowser, openPageWith, screenReady, screenshot, until, withApp as withAppIn } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { infoDialog, serverDialog, settled } from './screens/dialogs.mjs';
import { itemDialog, openItem, quoteRows, selectTab, txRows } from './screens/item-dialog.mjs';
import { itemRow } from './screens/portfolio-screen.mjs';

const kZone = 'Europe/Zurich';

let browser;
let quoteServer;
before(async () => {
  browser = await launchBrowser();
  quoteServer = await startQuoteServer({ '/q/ACME': { body: '<html><body><div class="price">123.45</div></body></html>' } });
});
after(async () => {
  await browser?.close();
  await quoteServer?.close?.();
});

let lastPage = null;
let failures = 0;

function withApp(body) {
  lastPage = null;
  return withAppIn(
    body,
    { tz: kZone },
    {
      fresh: true,
      onFailure: async () => {
        if (lastPage) await screenshot(lastPage, `item-quotes-failure-${++failures}`);
      },
    },
  );
}

const server = (name) => ({
  name,
  url: `${quoteServer.url}/q/{symbol}`,
  symbolSearchUrl: null,
  info: 'Loopback quotes',
  selectorMode: 'html',
  htmlSelector: '.price',
  numberFormat: 'en-US',
  regex: '(?<price>[\\d.,]+)',
  jsonPath: null,
  jsRendered: false,
  updatedAt: null,
});

const item = (name, symbol, extra = {}) => ({
  id: '',
  symbol,
  name,
  category: 'stock',
  color: null,
  note: null,
  serverId: null,
  importServerId: null,
  importSymbol: null,
  currencyConversionEnabled: false,
  currencyConversionItemId: null,
  isSystem: false,
  ...extra,
});

const quote = (itemId, timestamp, price, extra = {}) => ({
  id: '',
  item_id: itemId,
  timestamp,
  price,
  open: null,
  low: null,
  high: null,
  volume: null,
  ...extra,
});

async function openScreen(app) {
  const page = await openPageWith(browser, app, { timezoneId: kZone });
  lastPage = page;
  return screenReady(page);
}

const byTime = (rows) => [...rows].sort((a, b) => (a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0));

async function openQuotesTab(dialog, count) {
  await selectTab(dialog, 'Quotes');
  await until(async () => (await quoteRows(dialog).count()) === count, `${count} quotes listed`);
}

describe('Quotes tab in the item dialog', () => {
  it('adds a quote and edits one through the quote dialog; an edit of the volume keeps the stored time and price', async () => {
    await withApp(async (app) => {
      const acme = await app.invoke('save_item', { item: item('Acme Quotes', 'ACME') });
      await app.invoke('save_bulk_quotes', {
        rows: [quote(acme.id, '2024-01-15T14:32:17.000Z', 10.5, { volume: 100 }), quote(acme.id, '2024-01-16T16:00:00.000Z', 11.25)],
      });
      const [first, second] = byTime(await app.invoke('list_all_quotes', { itemId: acme.id }));
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Quotes');
      await openQuotesTab(dialog, 2);
      // The latest quote is selected when the tab opens.
      assert.equal(await quoteRows(dialog).nth(1).getAttribute('aria-selected'), 'true');
      await settled(page);
      await screenshot(page, 'item-dialog-quotes-tab');

      // Edit: only the volume changes.
      await quoteRows(dialog).nth(0).dblclick();
      let quoteDialog = page.locator('app-quote-form-dialog');
      await quoteDialog.getByRole('heading', { name: 'Edit Quote' }).waitFor();
      assert.equal(await quoteDialog.getByLabel('Price', { exact: true }).inputValue(), '10.50');
      await settled(page);
      await screenshot(page, 'item-dialog-quote-edit');
      // Date, time and price in one row, the four optional figures in the next; every label is shown
      // whole (none cut to "Open (op…").
      const fields = await quoteDialog.locator('mat-form-field').evaluateAll((all) =>
        all.map((f) => {
          // The label's text against the box that clips it.
          const label = f.querySelector('mat-label');
          const box = f.querySelector('.mat-mdc-text-field-wrapper')?.getBoundingClientRect();
          const range = document.createRange();
          if (label) range.selectNodeContents(label);
          const text = label ? range.getBoundingClientRect() : null;
          return { top: Math.round(f.getBoundingClientRect().top), text: label?.textContent?.trim(), cut: !text || !box || text.right > box.right - 2 };
        }),
      );
      assert.equal(fields.length, 7);
      assert.deepEqual(
        fields.filter((f) => f.cut),
        [],
        JSON.stringify(fields),
      );
      // At the dialog's own width every field sits in one row.
      assert.equal(new Set(fields.map((f) => f.top)).size, 1, JSON.stringify(fields));
      // A cleared date disables Update (the quote would replace the one of today) until it is typed again.
      for (const label of ['Date', 'Time']) {
        const field = quoteDialog.getByLabel(label, { exact: true });
        const text = await field.inputValue();
        await field.fill('');
        await field.blur();
        await until(() => quoteDialog.getByRole('button', { name: 'Update' }).isDisabled(), `Update disabled without a ${label}`);
        await field.fill(text);
        await field.blur();
        await until(() => quoteDialog.getByRole('button', { name: 'Update' }).isEnabled(), `Update enabled with the ${label}`);
      }
      await quoteDialog.getByLabel('Volume (optional)', { exact: true }).fill('250');
      await quoteDialog.getByRole('button', { name: 'Update' }).click();
      await quoteDialog.waitFor({ state: 'detached' });
      await until(async () => (await app.invoke('list_all_quotes', { itemId: acme.id })).some((q) => q.volume === 250), 'the edited volume stored');
      const edited = byTime(await app.invoke('list_all_quotes', { itemId: acme.id }));
      assert.deepEqual(edited, [{ ...first, volume: 250 }, second]);
      // The edited row is listed with its volume and selected.
      await until(async () => (await quoteRows(dialog).nth(0).textContent()).includes('250'), 'the volume shown');
      assert.equal(await quoteRows(dialog).nth(0).getAttribute('aria-selected'), 'true');

      // Ctrl+A and Cmd+A with the table focused select every row.
      const table = dialog.getByRole('table', { name: 'Quote history' });
      for (const keys of ['Control+a', 'Meta+a']) {
        await quoteRows(dialog).nth(0).click();
        await page.keyboard.press(keys);
        await until(
          async () => (await quoteRows(dialog).evaluateAll((rs) => rs.map((r) => r.getAttribute('aria-selected')))).every((v) => v === 'true'),
          `${keys} selects all`,
        );
      }
      // Widening "Date / Time" takes the room from the other columns in proportion to their widths.
      const headWidths = () => table.getByRole('columnheader').evaluateAll((hs) => hs.map((h) => h.getBoundingClientRect().width));
      const before = await headWidths();
      const handle = table.getByRole('columnheader').first().locator('.resize');
      const box = await handle.boundingBox();
      const tableBox = await table.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + tableBox.width * 0.1, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      const after = await headWidths();
      assert.ok(after[0] > before[0] + tableBox.width * 0.08, `the first column widened: ${before} -> ${after}`);
      const ratios = after.slice(1).map((w, i) => w / before[i + 1]);
      assert.ok(
        ratios.every((r) => r < 0.99 && Math.abs(r - ratios[0]) < 0.02),
        `the others shrink alike: ${ratios}`,
      );

      // Add: the dialog proposes the current time; the price is typed.
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      quoteDialog = page.locator('app-quote-form-dialog');
      await quoteDialog.getByRole('heading', { name: 'Add Quote' }).waitFor();
      await quoteDialog.getByLabel('Price', { exact: true }).fill('abc');
      await quoteDialog.getByLabel('Price', { exact: true }).blur();
      await quoteDialog.getByText('Price must be a number').waitFor();
      assert.equal(await quoteDialog.getByRole('button', { name: 'Add Quote' }).isDisabled(), true);
      await quoteDialog.getByLabel('Price', { exact: true }).fill('12.75');
      await settled(page);
      await screenshot(page, 'item-dialog-quote-add');
      await quoteDialog.getByRole('button', { name: 'Add Quote' }).click();
      await quoteDialog.waitFor({ state: 'detached' });
      await until(async () => (await quoteRows(dialog).count()) === 3, 'three quotes listed');
      const stored = byTime(await app.invoke('list_all_quotes', { itemId: acme.id }));
      assert.equal(stored.length, 3);
      assert.equal(stored[2].price, 12.75);
      assert.ok(Math.abs(Date.parse(stored[2].timestamp) - Date.now()) < 24 * 3600 * 1000, `a current time, got ${stored[2].timestamp}`);

      // Editing, the dialog offers Close, not Cancel: the quotes are written already and stay.
      assert.equal(await dialog.getByRole('button', { name: 'Cancel', exact: true }).count(), 0);
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await app.invoke('list_all_quotes', { itemId: acme.id })).length, 3);
    });
  });

  it('a split through the split dialog: a refused apply keeps the dialog usable, then prices and transactions are rewritten and both tabs re-read', async () => {
    await withApp(async (app) => {
      const acme = await app.invoke('save_item', { item: item('Acme Split', 'ASP') });
      await app.invoke('save_bulk_quotes', {
        rows: [quote(acme.id, '2024-03-04T16:00:00.000Z', 10), quote(acme.id, '2024-03-05T16:00:00.000Z', 20), quote(acme.id, '2024-03-06T16:00:00.000Z', 30)],
      });
      await app.invoke('save_transaction', {
        tx: {
          id: '',
          item_id: acme.id,
          type: 'buy',
          date: '2024-03-05T10:00:00.000Z',
          quantity: 5,
          price: 20,
          amount: null,
          taxes: 0,
          notes: 'lot',
          mirror_tx_id: null,
          recurring_id: null,
        },
      });
      // A dividend in the range is no trade: the split leaves it, and the preview does not count it.
      await app.invoke('save_transaction', {
        tx: {
          id: '',
          item_id: acme.id,
          type: 'dividend',
          date: '2024-03-05T11:00:00.000Z',
          quantity: 1,
          price: 4,
          amount: null,
          taxes: 0,
          notes: 'div',
          mirror_tx_id: null,
          recurring_id: null,
        },
      });
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Split');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === 2, 'the transactions listed');
      await openQuotesTab(dialog, 3);
      await quoteRows(dialog).nth(0).click();
      await quoteRows(dialog)
        .nth(2)
        .click({ modifiers: ['Shift'] });
      await dialog.getByRole('button', { name: 'Split / Formula', exact: true }).click();
      const split = page.locator('app-split-formula-dialog');
      await split.getByRole('heading', { name: 'Split / Apply Formula' }).waitFor();
      await split.getByText('Quotes affected: 3 | Transactions affected: 1').waitFor();
      await settled(page);
      await screenshot(page, 'item-dialog-split');

      // The core refuses: the failure is reported and the dialog can apply again.
      await page.route('**/invoke/apply_split_formula', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'the database is locked', kind: 'other', path: null }) }),
      );
      await split.getByRole('button', { name: 'Apply' }).click();
      const failed = infoDialog(page, 'Split / Formula Failed');
      await failed.getByText('The split/formula adjustment could not be applied.').waitFor();
      await failed.getByText('the database is locked').waitFor();
      await failed.getByRole('button', { name: 'Close', exact: true }).click();
      await failed.waitFor({ state: 'detached' });
      await until(() => split.getByRole('button', { name: 'Apply' }).isEnabled(), 'the split dialog usable again');
      assert.deepEqual(
        byTime(await app.invoke('list_all_quotes', { itemId: acme.id })).map((q) => q.price),
        [10, 20, 30],
      );
      await page.unroute('**/invoke/apply_split_formula');

      await split.getByRole('button', { name: 'Apply' }).click();
      const applied = infoDialog(page, 'Split / Formula Applied');
      await applied.waitFor();
      await split.waitFor({ state: 'detached' });
      const message = (await applied.locator('mat-dialog-content').innerText()).replace(/\s+/g, ' ').trim();
      assert.match(message, /^Applied formula q\/2 from \S+ to \S+\. Quotes updated: 3 Transactions updated: 1/);
      await applied.getByRole('button', { name: 'Close', exact: true }).click();
      await applied.waitFor({ state: 'detached' });
      assert.deepEqual(
        byTime(await app.invoke('list_all_quotes', { itemId: acme.id })).map((q) => q.price),
        [5, 10, 15],
      );
      await until(async () => (await quoteRows(dialog).nth(2).textContent()).includes('15.00'), 'the halved prices listed');

      const txs = await app.invoke('list_transactions', { itemId: acme.id });
      const tx = txs.find((t) => t.type === 'buy');
      assert.equal(tx.price, 10);
      assert.equal(tx.quantity, 10);
      const dividend = txs.find((t) => t.type === 'dividend');
      assert.equal(dividend.price, 4, 'the dividend is left as it was');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      // Units doubled and price halved, as the core stored them.
      await until(
        async () => /Buy\n[\s\S]*\n10\n10\.0000\n/.test(await txRows(dialog).filter({ hasText: 'Buy' }).first().innerText()),
        'the re-read transaction',
      );
    });
  });

  it('Multiply by Currency Item follows the currency item chosen on the General tab before it is saved', async () => {
    await withApp(async (app) => {
      const euro = await app.invoke('save_item', { item: item('Euro', 'EURUSD', { category: 'currency' }) });
      const stock = await app.invoke('save_item', { item: item('Acme Euro', 'AEU') });
      await app.invoke('save_bulk_quotes', { rows: [quote(euro.id, '2024-03-01T12:00:00.000Z', 2)] });
      await app.invoke('save_bulk_quotes', { rows: [quote(stock.id, '2024-03-04T16:00:00.000Z', 10)] });
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Euro');
      await openQuotesTab(dialog, 1);
      const options = dialog.getByRole('button', { name: 'Split and formula options' });
      assert.equal(await options.isDisabled(), true);

      await dialog.getByRole('tab', { name: 'General' }).click();
      await dialog.getByRole('checkbox', { name: 'Currency conversion' }).check();
      await dialog.getByRole('combobox', { name: 'Currency item' }).click();
      await page.getByRole('option', { name: 'Euro (EURUSD)' }).click();
      await openQuotesTab(dialog, 1);
      await until(() => options.isEnabled(), 'the multiplication offered');
      await options.click();
      await page.getByRole('menuitem', { name: 'Multiply by Currency Item' }).click();
      const confirm = page.locator('app-confirm-dialog');
      await confirm.getByText('Multiply 1 selected quote by "Euro" (EURUSD)?').waitFor();
      await confirm.getByRole('button', { name: 'Multiply' }).click();
      await infoDialog(page, 'Currency Conversion Applied').getByText('Updated 1 selected quote.').waitFor();
      assert.deepEqual(
        (await app.invoke('list_all_quotes', { itemId: stock.id })).map((q) => q.price),
        [20],
      );
      // Nothing of the item itself was saved.
      const saved = (await app.invoke('list_items')).find((i) => i.id === stock.id);
      assert.equal(saved.currencyConversionEnabled, false);
    });
  });

  it('the total item opens on its quotes from the screen; the transactions entry stays disabled there', async () => {
    await withApp(async (app) => {
      const total = (await app.invoke('list_items')).find((i) => i.id === '2');
      const page = await openScreen(app);
      await itemRow(page, total.name).click({ button: 'right' });
      assert.equal(await page.getByRole('menuitem', { name: 'Investment', exact: true }).isDisabled(), true);
      await page.getByRole('menuitem', { name: 'Quotes', exact: true }).click();
      const dialog = itemDialog(page);
      await until(async () => (await dialog.getByRole('tab', { name: 'Quotes' }).getAttribute('aria-selected')) === 'true', 'the Quotes tab shown');
      await dialog.getByRole('heading', { name: 'Quote History' }).waitFor();
      // The total item has no historical import.
      await dialog.getByRole('button', { name: 'Add quote options' }).click();
      assert.equal(await page.getByRole('menuitem', { name: 'Import Historical Quotes' }).isDisabled(), true);
      await page.keyboard.press('Escape');
    });
  });
});

describe('quote servers from the General tab', () => {
  async function fillServer(page, name) {
    const form = serverDialog(page);
    await form.getByRole('heading', { name: 'Add Quote Server' }).waitFor();
    await form.getByLabel('Name', { exact: true }).fill(name);
    await form.getByLabel('URL', { exact: true }).fill(`${quoteServer.url}/q/{symbol}`);
    await form.getByRole('switch', { name: 'JS Rendered' }).click();
    return form;
  }

  it('a server added from the dialog is saved and selected, and the item saves with it', async () => {
    await withApp(async (app) => {
      await app.invoke('save_server', { server: server('Loop') });
      await app.invoke('save_item', { item: item('Acme Served', 'ACME', { serverId: 'Loop' }) });
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Served');
      const serverSelect = dialog.getByRole('combobox', { name: 'Server' });
      assert.match(await serverSelect.textContent(), /Loop/);
      await dialog.getByRole('button', { name: 'Add server' }).click();
      const form = await fillServer(page, 'Loop Two');
      await settled(page);
      await screenshot(page, 'item-dialog-server-form');
      await form.getByRole('button', { name: 'Add', exact: true }).click();
      await form.waitFor({ state: 'detached' });
      await until(async () => (await serverSelect.textContent()).includes('Loop Two'), 'the new server selected');
      const stored = (await app.invoke('list_servers')).find((s) => s.name === 'Loop Two');
      assert.equal(stored?.url, `${quoteServer.url}/q/{symbol}`);
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await app.invoke('list_items')).find((i) => i.name === 'Acme Served').serverId, 'Loop Two');

      // Edit opens the form on the selected server with the item's symbol.
      const again = await openItem(page, 'Acme Served');
      await again.getByRole('button', { name: 'Edit server' }).click();
      const edit = serverDialog(page);
      await edit.getByRole('heading', { name: 'Edit Quote Server' }).waitFor();
      assert.equal(await edit.getByLabel('Name', { exact: true }).inputValue(), 'Loop Two');
      assert.equal(await edit.getByLabel('Symbol', { exact: true }).inputValue(), 'ACME');
      await edit.getByRole('button', { name: 'Cancel' }).click();
      await edit.waitFor({ state: 'detached' });
    });
  });

  it('a refused server save reports "Save Server Failed" and keeps the selection', async () => {
    await withApp(async (app) => {
      await app.invoke('save_server', { server: server('Loop') });
      await app.invoke('save_item', { item: item('Acme Refused', 'ACME', { serverId: 'Loop' }) });
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Refused');
      await page.route('**/invoke/save_server', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'the settings folder is read-only', kind: 'other', path: null }) }),
      );
      await dialog.getByRole('button', { name: 'Add server' }).click();
      const form = await fillServer(page, 'Loop Refused');
      await form.getByRole('button', { name: 'Add', exact: true }).click();
      const info = infoDialog(page, 'Save Server Failed');
      await info.getByText('Could not save the quote server.').waitFor();
      await info.getByText('the settings folder is read-only').waitFor();
      await settled(page);
      await screenshot(page, 'item-dialog-save-server-failed');
      await info.getByRole('button', { name: 'Close', exact: true }).click();
      await info.waitFor({ state: 'detached' });
      assert.match(await dialog.getByRole('combobox', { name: 'Server' }).textContent(), /Loop/);
      assert.doesNotMatch(await dialog.getByRole('combobox', { name: 'Server' }).textContent(), /Refused/);
      const names = (await app.invoke('list_servers')).map((s) => s.name);
      assert.ok(names.includes('Loop') && !names.includes('Loop Refused'), names.join(', '));
    });
  });
});

describe('Fields that do not read', () => {
  it('say under the field what is wrong; Enter and the submit button leave such a form alone', async () => {
    await withApp(async (app) => {
      const acme = await app.invoke('save_item', { item: item('Acme Fields', 'AFD') });
      await app.invoke('save_bulk_quotes', { rows: [quote(acme.id, '2024-03-04T16:00:00.000Z', 10), quote(acme.id, '2024-03-05T16:00:00.000Z', 20)] });
      const cashName = (await app.invoke('list_items')).find((i) => i.id === '1').name;
      const page = await openScreen(app);

      // Each opener returns the dialog and its submit button with the other fields complete.
      const quoteDialog = async (dialog) => {
        await openQuotesTab(dialog, 2);
        await dialog.getByRole('button', { name: 'Add', exact: true }).click();
        const d = page.locator('app-quote-form-dialog');
        // As a person does, it types once the dialog is open: the opening ends by focusing the first field.
        await dialogOpened(d);
        await d.getByLabel('Price', { exact: true }).fill('12.5');
        return { d, submit: 'Add Quote' };
      };
      const txDialog = async (dialog, recurring = false) => {
        await selectTab(dialog, 'Investment');
        await dialog.getByRole('button', { name: 'Add', exact: true }).click();
        const d = page.locator('app-transaction-form-dialog');
        await dialogOpened(d);
        await d.getByLabel('Units', { exact: true }).fill('3');
        await d.getByLabel('Price', { exact: true }).fill('10');
        if (recurring) await d.getByText('Recurring', { exact: true }).click();
        return { d, submit: recurring ? 'Save Recurring' : 'Create Transaction' };
      };
      const openers = {
        quote: quoteDialog,
        transaction: (dialog) => txDialog(dialog),
        template: (dialog) => txDialog(dialog, true),
        split: async (dialog) => {
          await openQuotesTab(dialog, 3); // with the quote the Open case saved
          await dialog.getByRole('button', { name: 'Split / Formula', exact: true }).click();
          const d = page.locator('app-split-formula-dialog');
          await dialogOpened(d);
          await d.getByRole('combobox', { name: 'Formula' }).click();
          await page.getByRole('option', { name: 'Custom formula...' }).click();
          return { d, submit: 'Apply' };
        },
        cash: async (dialog) => {
          await selectTab(dialog, 'Statement');
          await dialog.getByRole('button', { name: 'Add', exact: true }).click();
          const d = page.locator('app-transaction-form-dialog');
          await dialogOpened(d);
          return { d, submit: 'Create Transaction' };
        },
      };
      // dialog, field, input, the text under the field, whether the form may still be submitted
      const cases = [
        ['quote', 'Price', 'abc', 'Price must be a number', false],
        ['quote', 'Price', '', 'Enter a price', false],
        ['quote', 'Date', '', 'Enter a valid date', false],
        ['quote', 'Time', '', 'Enter a valid time', false],
        ['quote', 'Open (optional)', 'n/a', 'Not a number: saved empty', true],
        ['transaction', 'Price', 'abc', 'Price must be a number or a formula', false],
        ['transaction', 'Units', '10 Sh', 'Units must be a number or a formula', false],
        ['transaction', 'Date', '', 'Enter a valid date', false],
        ['template', 'End Date (optional)', 'abc', 'Enter a valid date or leave the field empty', false],
        ['split', 'Custom formula', '2*q+', 'Invalid formula: unexpected end of formula', false],
        ['cash', 'Amount', '50+50', 'Amount must be a number (no formula here)', false],
      ];
      for (const [kind, label, input, text, submits] of cases) {
        const what = `${kind} ${label} ${JSON.stringify(input)}`;
        const dialog = await openItem(page, kind === 'cash' ? cashName : 'Acme Fields');
        const { d, submit } = await openers[kind](dialog);
        const field = d.getByLabel(label, { exact: true });
        await field.fill(input);
        await field.blur();
        // The text sits in the field's own box, whole (a narrow field wraps it rather than cut it).
        const shown = d
          .locator('mat-form-field')
          .filter({ has: page.getByLabel(label, { exact: true }) })
          .getByText(text, { exact: true });
        await shown.waitFor();
        const whole = await shown.evaluate((e) => {
          const range = document.createRange();
          range.selectNodeContents(e);
          const text = range.getBoundingClientRect();
          const box = e.closest('mat-form-field').getBoundingClientRect();
          return text.left >= box.left - 1 && text.right <= box.right + 1;
        });
        assert.ok(whole, `${what}: the text is shown whole`);
        assert.equal(await d.getByRole('button', { name: submit, exact: true }).isEnabled(), submits, what);
        await field.press('Enter');
        if (submits) {
          await d.waitFor({ state: 'detached' });
        } else {
          assert.equal(await d.count(), 1, `${what}: Enter keeps the dialog open`);
          if (kind === 'split') await screenshot(page, 'split-formula-error');
          await d.getByRole('button', { name: 'Close dialog' }).click();
          await d.waitFor({ state: 'detached' });
        }
        await dialog.getByRole('button', { name: 'Close dialog' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
      // The quote saved with its unreadable figure left empty; nothing else was written.
      const stored = byTime(await app.invoke('list_all_quotes', { itemId: acme.id }));
      assert.deepEqual(
        stored.map((q) => [q.price, q.open ?? null]),
        [
          [10, null],
          [20, null],
          [12.5, null],
        ],
      );
      assert.equal((await app.invoke('list_transactions', { itemId: acme.id })).length, 0);
      assert.equal((await app.invoke('list_recurring', { itemId: acme.id })).length, 0);
    });
  });
});
