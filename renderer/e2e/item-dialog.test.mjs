// The item dialog against the real program: General tab of system and ordinary items, server
// deletion, quote tools against a loopback quote server, transactions and templates entered and
// edited through the dialog, and a deletion the core refuses. Records are read through the bridge.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { dialogOpened, launchBrowser, openPageWith, screenReady, screenshot, until, withApp as withAppIn } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { itemDialog, openItem, txRows } from './screens/item-dialog.mjs';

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
        if (lastPage) await screenshot(lastPage, `item-dialog-failure-${++failures}`);
      },
    },
  );
}

const server = (name) => ({
  name,
  url: `${quoteServer.url}/q/{symbol}`,
  info: 'Loopback quotes',
  selectorMode: 'html',
  htmlSelector: '.price',
  numberFormat: 'en-US',
  regex: '(?<price>[\\d.,]+)',
  jsRendered: false,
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

async function openScreen(app) {
  const page = await openPageWith(browser, app, { timezoneId: kZone });
  lastPage = page;
  return screenReady(page);
}

async function tabNames(dialog) {
  return (await dialog.getByRole('tab').allTextContents()).map((t) => t.replace(/^(tune|show_chart|receipt)/, '').trim());
}

describe('General tab', () => {
  it('the clearing account has General and Statement only and saves without a server; the total item has a disabled Investment tab', async () => {
    await withApp(async (app) => {
      const items = await app.invoke('list_items');
      const cash = items.find((i) => i.id === '1');
      const total = items.find((i) => i.id === '2');
      const page = await openScreen(app);
      let dialog = await openItem(page, cash.name);
      assert.deepEqual(await tabNames(dialog), ['General', 'Statement']);
      assert.equal(await dialog.getByRole('combobox', { name: 'Server' }).count(), 0);
      assert.equal(await dialog.getByLabel('Symbol', { exact: true }).isEditable(), false);
      await screenshot(page, 'item-dialog-cash-general');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      const saved = (await app.invoke('list_items')).find((i) => i.id === '1');
      assert.equal(saved.serverId ?? null, null);
      assert.equal(saved.currencyConversionEnabled, false);

      dialog = await openItem(page, total.name);
      assert.deepEqual(await tabNames(dialog), ['General', 'Quotes', 'Investment']);
      assert.equal(await dialog.getByRole('tab', { name: 'Investment' }).getAttribute('aria-disabled'), 'true');
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
    });
  });

  it('a new item gets the first free colour and the remembered server, and the picker takes a hex colour', async () => {
    await withApp(async (app) => {
      await app.invoke('save_server', { server: server('Loop A') });
      await app.invoke('save_server', { server: server('Loop B') });
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, lastServerName: 'Loop B' } });
      const page = await openScreen(app);
      await page.getByRole('button', { name: 'Add Item' }).click();
      const dialog = itemDialog(page);
      await dialog.getByRole('heading', { name: 'Add Item' }).waitFor();
      await dialogOpened(dialog);
      await until(async () => (await dialog.getByRole('combobox', { name: 'Server' }).textContent()).includes('Loop B'), 'the remembered server');
      await dialog.getByLabel('Name', { exact: true }).fill('Widget Corp');
      await dialog.getByLabel('Symbol', { exact: true }).fill(' wdg ');
      await dialog.getByLabel('Symbol', { exact: true }).blur();
      assert.equal(await dialog.getByLabel('Symbol', { exact: true }).inputValue(), 'WDG');
      await dialog.getByRole('button', { name: 'Pick color' }).click();
      const picker = page.locator('app-color-picker-dialog');
      await picker.getByRole('heading', { name: 'Pick a Color' }).waitFor();
      await dialogOpened(picker);
      await screenshot(page, 'color-picker');
      await picker.getByLabel('Hex color', { exact: true }).fill('#12ab34');
      await picker.getByLabel('Hex color', { exact: true }).press('Enter');
      await picker.getByLabel('Hex color', { exact: true }).blur();
      await until(async () => (await picker.getByTestId('picked-color').textContent()) === '#12ab34', 'the typed colour');
      await picker.getByRole('button', { name: 'OK' }).click();
      await picker.waitFor({ state: 'detached' });
      await screenshot(page, 'item-dialog-add');
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      const saved = (await app.invoke('list_items')).find((i) => i.name === 'Widget Corp');
      assert.equal(saved.symbol, 'WDG');
      assert.equal(saved.color, '#12ab34');
      assert.equal(saved.serverId, 'Loop B');
    });
  });

  it('a refused server deletion is reported; deleting a server used by two other items warns with their count and clears it from every item', async () => {
    await withApp(async (app) => {
      await app.invoke('save_server', { server: server('Loop') });
      for (const [name, sym] of [
        ['Alpha One', 'AAA'],
        ['Beta Two', 'BBB'],
        ['Gamma Three', 'CCC'],
      ]) {
        await app.invoke('save_item', { item: item(name, sym, { serverId: 'Loop' }) });
      }
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Alpha One');
      const serverSelect = dialog.getByRole('combobox', { name: 'Server' });

      // A refused deletion is reported and leaves the selection as it was.
      await page.route('**/invoke/delete_server', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'the server file is locked', kind: 'other', path: null }) }),
      );
      await dialog.getByRole('button', { name: 'Delete server' }).click();
      await page.locator('app-confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      const info = page.locator('app-info-dialog');
      await info.getByRole('heading', { name: 'Delete Server Failed' }).waitFor();
      await info.getByText('Could not delete the quote server.').waitFor();
      await info.getByText('the server file is locked').waitFor();
      await info.getByRole('button', { name: 'Close', exact: true }).click();
      await info.waitFor({ state: 'detached' });
      assert.match(await serverSelect.textContent(), /Loop/);
      await page.unroute('**/invoke/delete_server');

      await dialog.getByRole('button', { name: 'Delete server' }).click();
      const confirm = page.locator('app-confirm-dialog');
      await confirm.getByText('Delete "Loop"? Warning: 2 other item(s) use this server. This action cannot be undone.', { exact: true }).waitFor();
      await screenshot(page, 'delete-server-confirm');
      await confirm.getByRole('button', { name: 'Delete' }).click();
      await until(async () => (await serverSelect.textContent()).includes('— None —'), 'the server cleared in the form');
      const items = await app.invoke('list_items');
      assert.deepEqual(
        items.filter((i) => i.serverId === 'Loop').map((i) => i.name),
        [],
      );
      assert.ok(!(await app.invoke('list_servers')).some((s) => s.name === 'Loop'));
    });
  });
});

describe('quote tools', () => {
  it('a test download succeeds, and Download Quote with intraday storage adds exactly one row', async () => {
    await withApp(async (app) => {
      await app.invoke('save_server', { server: server('Loop') });
      const acme = await app.invoke('save_item', { item: item('Acme Quotes', 'ACME', { serverId: 'Loop' }) });
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, disableIntradayQuoteStorage: false } });
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Quotes');
      await dialog.getByRole('button', { name: 'Test Quote Download' }).click();
      const info = page.locator('app-info-dialog');
      await info.getByRole('heading', { name: 'Quote Download Succeeded' }).waitFor();
      await info.getByText('Downloaded quote: 123.45').waitFor();
      await screenshot(page, 'test-quote-download');
      await info.getByRole('button', { name: 'Close', exact: true }).click();
      await info.waitFor({ state: 'detached' });

      const before = (await app.invoke('list_all_quotes', { itemId: acme.id })).length;
      await dialog.getByRole('button', { name: 'Quote actions' }).click();
      await page.getByRole('menuitem', { name: 'Download Quote' }).click();
      await until(async () => (await app.invoke('list_all_quotes', { itemId: acme.id })).length > before, 'the downloaded quote');
      // The download has finished when the menu offers it again.
      await dialog.getByRole('button', { name: 'Quote actions' }).click();
      await until(() => page.getByRole('menuitem', { name: 'Download Quote' }).isEnabled(), 'the download finished');
      await page.keyboard.press('Escape');
      const rows = await app.invoke('list_all_quotes', { itemId: acme.id });
      assert.equal(rows.length, before + 1);
      assert.equal(rows.at(-1).price, 123.45);
    });
  });
});

describe('transactions', () => {
  it('units "500/p" at 25 give 20, the mirror notice follows the setting, and editing only the notes keeps the record', async () => {
    await withApp(async (app) => {
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, autoMirrorClearingTransaction: false } });
      const acme = await app.invoke('save_item', { item: item('Acme Trades', 'ACT') });
      const stored = {
        id: '',
        item_id: acme.id,
        type: 'buy',
        date: '2024-03-05T14:30:45.000Z',
        quantity: 0.123456789,
        price: 1234.56789,
        amount: 152.5,
        taxes: 0.000123,
        notes: 'first lot',
        mirror_tx_id: null,
        recurring_id: null,
      };
      await app.invoke('save_transaction', { tx: stored });
      const [original] = await app.invoke('list_transactions', { itemId: acme.id });
      const page = await openScreen(app);
      let dialog = await openItem(page, 'Acme Trades');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === 1, 'the stored transaction listed');
      await screenshot(page, 'item-dialog-transactions');

      // Only the notes change: every other field is stored as it was.
      await txRows(dialog).first().dblclick();
      let txDialog = page.locator('app-transaction-form-dialog');
      await txDialog.getByRole('heading', { name: 'Edit Transaction' }).waitFor();
      await dialogOpened(txDialog);
      await screenshot(page, 'transaction-dialog-edit');
      // A cleared date disables Update (it must not move the record to today) until it is typed again.
      const date = txDialog.getByLabel('Date', { exact: true });
      const dateText = await date.inputValue();
      await date.fill('');
      await date.blur();
      await until(() => txDialog.getByRole('button', { name: 'Update' }).isDisabled(), 'Update disabled without a date');
      await date.fill(dateText);
      await date.blur();
      await until(() => txDialog.getByRole('button', { name: 'Update' }).isEnabled(), 'Update enabled with the date');
      await txDialog.getByLabel('Notes', { exact: true }).fill('first lot, checked');
      await txDialog.getByRole('button', { name: 'Update' }).click();
      await txDialog.waitFor({ state: 'detached' });
      const [edited] = await app.invoke('list_transactions', { itemId: acme.id });
      assert.deepEqual(edited, { ...original, notes: 'first lot, checked' });

      // "Cancel" from the keyboard closes without a record, by Enter and by Space.
      for (const key of ['Enter', 'Space']) {
        await dialog.getByRole('button', { name: 'Add', exact: true }).click();
        txDialog = page.locator('app-transaction-form-dialog');
        await dialogOpened(txDialog);
        await txDialog.getByLabel('Price', { exact: true }).fill('25');
        await txDialog.getByRole('button', { name: 'Cancel' }).focus();
        await page.keyboard.press(key);
        await txDialog.waitFor({ state: 'detached' });
      }
      assert.equal((await app.invoke('list_transactions', { itemId: acme.id })).length, 1);

      // A new buy with a units formula, the mirror setting off.
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      txDialog = page.locator('app-transaction-form-dialog');
      await txDialog.getByRole('heading', { name: 'Create Transaction' }).waitFor();
      await dialogOpened(txDialog);
      await txDialog.getByLabel('Price', { exact: true }).fill('25');
      await txDialog.getByLabel('Units', { exact: true }).fill('500/p');
      await txDialog.getByText('= 20', { exact: true }).waitFor();
      await screenshot(page, 'transaction-dialog-formula');
      await txDialog.getByLabel('Units', { exact: true }).blur();
      await until(async () => (await txDialog.getByLabel('Units', { exact: true }).inputValue()) === '20', 'the applied formula');
      await txDialog.getByRole('button', { name: 'Create Transaction' }).click();
      await txDialog.waitFor({ state: 'detached' });
      await until(async () => (await app.invoke('list_transactions', { itemId: acme.id })).length === 2, 'the new transaction');
      const added = (await app.invoke('list_transactions', { itemId: acme.id })).find((t) => t.id !== original.id);
      assert.equal(added.quantity, 20);
      assert.equal(added.price, 25);
      assert.equal(await page.getByText('Clearing Transaction Synced').count(), 0);

      // With the setting on (read by the page when it starts), the notice shows.
      await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), autoMirrorClearingTransaction: true } });
      await page.reload();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      dialog = await openItem(page, 'Acme Trades');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === 2, 'two rows listed');
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      txDialog = page.locator('app-transaction-form-dialog');
      await dialogOpened(txDialog);
      await txDialog.getByLabel('Price', { exact: true }).fill('10');
      await txDialog.getByLabel('Units', { exact: true }).fill('3');
      await txDialog.getByRole('button', { name: 'Create Transaction' }).click();
      const notice = page.locator('app-confirm-dialog');
      await notice.getByText('Automatically created mirrored clearing account transaction for this Buy entry.').waitFor();
      await notice.getByRole('heading', { name: 'Clearing Transaction Synced' }).waitFor();
      await notice.getByRole('button', { name: 'OK' }).click();
      await until(async () => (await txRows(dialog).count()) === 3, 'three rows listed');
    });
  });

  it('a sell beyond the holding is refused with the reason and the dialog keeps its input; a buy needs units', async () => {
    await withApp(async (app) => {
      const acme = await app.invoke('save_item', { item: item('Acme Trades', 'ACT') });
      await app.invoke('save_transaction', {
        tx: {
          id: '',
          item_id: acme.id,
          type: 'buy',
          date: '2024-03-05T14:30:00.000Z',
          quantity: 70,
          price: 10,
          amount: 700,
          taxes: 0,
          notes: null,
          mirror_tx_id: null,
          recurring_id: null,
        },
      });
      const cashBefore = await app.invoke('list_transactions', { itemId: '1' });
      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Trades');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === 1, 'the stored buy listed');
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      const txDialog = page.locator('app-transaction-form-dialog');
      await dialogOpened(txDialog);
      await txDialog.getByLabel('Price', { exact: true }).fill('10');
      assert.equal(await txDialog.getByLabel('Units', { exact: true }).inputValue(), '');
      assert.equal(await txDialog.getByRole('button', { name: 'Create Transaction' }).isDisabled(), true, 'a buy without units');

      await txDialog.locator('mat-button-toggle', { hasText: 'Sell' }).click();
      await txDialog.getByLabel('Units', { exact: true }).fill('100000');
      await txDialog.getByLabel('Notes', { exact: true }).fill('too many');
      await txDialog.getByRole('button', { name: 'Create Transaction' }).click();
      const alert = txDialog.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.innerText(), /^Save failed: Cannot sell 100000 Acme Trades on \d{4}-\d{2}-\d{2} \d{2}:\d{2}: only 70 held at that date$/);
      await screenshot(page, 'transaction-dialog-oversell');
      assert.equal(await txDialog.getByLabel('Units', { exact: true }).inputValue(), '100000');
      assert.equal(await txDialog.getByLabel('Notes', { exact: true }).inputValue(), 'too many');
      assert.equal((await app.invoke('list_transactions', { itemId: acme.id })).length, 1);
      assert.deepEqual(await app.invoke('list_transactions', { itemId: '1' }), cashBefore);

      // A negative price would turn the sale into a cash debit: refused with its reason, nothing kept.
      await txDialog.getByLabel('Units', { exact: true }).fill('2');
      await txDialog.getByLabel('Price', { exact: true }).fill('-5');
      await txDialog.getByRole('button', { name: 'Create Transaction' }).click();
      await until(async () => /Price must not be negative/.test(await alert.innerText()), 'the price refusal');
      assert.match(await alert.innerText(), /^Save failed: Price must not be negative: -5 for a sell of Acme Trades on \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
      await screenshot(page, 'transaction-dialog-negative-price');
      assert.equal((await app.invoke('list_transactions', { itemId: acme.id })).length, 1);
      assert.deepEqual(await app.invoke('list_transactions', { itemId: '1' }), cashBefore);

      // Corrected in place, the same dialog saves.
      await txDialog.getByLabel('Price', { exact: true }).fill('10');
      await txDialog.getByLabel('Units', { exact: true }).fill('70');
      await txDialog.getByRole('button', { name: 'Create Transaction' }).click();
      await txDialog.waitFor({ state: 'detached' });
      assert.deepEqual(await app.invoke('get_qty_and_cost', { itemId: acme.id }), { quantity: 0, costBasis: 0 });
    });
  });

  it('a monthly template started three months ago has generated its transactions, and editing its notes generates none again', async () => {
    await withApp(async (app) => {
      const acme = await app.invoke('save_item', { item: item('Acme Plan', 'APL') });
      const now = new Date();
      const start = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - 3, 10, 9, 0, 0));
      await app.invoke('save_recurring', {
        template: {
          id: '',
          item_id: acme.id,
          type: 'buy',
          frequency: 'monthly',
          start_date: start.toISOString(),
          end_date: null,
          quantity: 2,
          price: 50,
          amount: null,
          taxes: 0,
          notes: 'savings plan',
          last_generated_date: null,
        },
      });
      const generated = (await app.invoke('list_transactions', { itemId: acme.id })).filter((t) => t.recurring_id);
      const n = generated.length;
      assert.ok(n >= 3, `generated ${n}`);
      const [template] = await app.invoke('list_recurring', { itemId: acme.id });

      const page = await openScreen(app);
      const dialog = await openItem(page, 'Acme Plan');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === n + 1, 'the transactions and the template listed');
      await txRows(dialog).filter({ hasText: 'autorenew' }).dblclick();
      const txDialog = page.locator('app-transaction-form-dialog');
      await txDialog.getByRole('heading', { name: 'Edit Transaction' }).waitFor();
      await txDialog.getByLabel('Start Date', { exact: true }).waitFor();
      await dialogOpened(txDialog);
      await screenshot(page, 'transaction-dialog-template');
      await txDialog.getByLabel('Notes', { exact: true }).fill('savings plan (edited)');
      await txDialog.getByRole('button', { name: 'Update' }).click();
      await txDialog.waitFor({ state: 'detached' });
      await until(async () => (await app.invoke('list_recurring', { itemId: acme.id }))[0].notes === 'savings plan (edited)', 'the edited template');
      const [after] = await app.invoke('list_recurring', { itemId: acme.id });
      assert.deepEqual(after, { ...template, notes: 'savings plan (edited)' });
      const again = (await app.invoke('list_transactions', { itemId: acme.id })).filter((t) => t.recurring_id);
      assert.equal(again.length, n);
    });
  });

  it('a deletion the core refuses reports "Delete Failed" and lists the rows again', async () => {
    await withApp(async (app) => {
      // With mirroring on (the default) the buy gets a clearing-account mirror, hence the warning.
      const acme = await app.invoke('save_item', { item: item('Acme Keep', 'AKP') });
      await app.invoke('save_transaction', {
        tx: {
          id: '',
          item_id: acme.id,
          type: 'buy',
          date: '2024-01-10T10:00:00.000Z',
          quantity: 5,
          price: 10,
          amount: null,
          taxes: 0,
          notes: 'keep me',
          mirror_tx_id: null,
          recurring_id: null,
        },
      });
      const page = await openScreen(app);
      await page.route('**/invoke/delete_transaction', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'the disk is read-only', kind: 'other', path: null }) }),
      );
      const dialog = await openItem(page, 'Acme Keep');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === 1, 'the row listed');
      await txRows(dialog).first().click();
      await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
      const confirm = page.locator('app-confirm-dialog');
      await confirm
        .getByText(
          /^Delete transaction 'Type: Buy \| Date: 2024-01-10 \| Units: 5 \| Amount: 50\.00'\? This can impact linked entries\. This cannot be undone\.$/,
        )
        .waitFor();
      await screenshot(page, 'delete-transaction-confirm');
      await confirm.getByRole('button', { name: 'Delete' }).click();
      const info = page.locator('app-info-dialog');
      await info.getByRole('heading', { name: 'Delete Failed' }).waitFor();
      await info.getByText('The entries could not be deleted.').waitFor();
      await info.getByText('the disk is read-only').waitFor();
      await screenshot(page, 'delete-failed');
      await info.getByRole('button', { name: 'Close', exact: true }).click();
      await until(async () => (await txRows(dialog).count()) === 1, 'the row listed again');
      // The row the core kept stays selected, so the deletion can be tried again.
      await until(() => dialog.getByRole('button', { name: 'Delete', exact: true }).isEnabled(), 'the kept row still selected');
      assert.match(await dialog.getByText(/Transaction History/).textContent(), /\(1\)/);
      assert.equal((await app.invoke('list_transactions', { itemId: acme.id })).length, 1);
    });
  });

  it('a partial sale is weighed against its oldest lots, and trades read back from a file keep their fees (Pacific/Auckland)', async () => {
    const zone = 'Pacific/Auckland';
    await withAppIn(
      async (app) => {
        const acme = await app.invoke('save_item', { item: item('Acme Lots', 'ALT') });
        // The second buy and the sale carry units x price as their amount, as a CSV import stores
        // them; the sale is at local midnight of 5 April 2026, the day the clock goes back.
        const trades = [
          ['buy', '2026-02-09T21:00:00.000Z', 10, 100, null, 5],
          ['buy', '2026-03-09T21:00:00.000Z', 10, 120, 1200, 5],
          ['sell', '2026-04-04T11:00:00.000Z', 15, 150, 2250, 7],
        ];
        for (const [type, date, quantity, price, amount, taxes] of trades) {
          await app.invoke('save_transaction', {
            tx: { id: '', item_id: acme.id, type, date, quantity, price, amount, taxes, notes: type, mirror_tx_id: null, recurring_id: null },
          });
        }
        await app.invoke('save_quote', {
          row: { id: '', item_id: acme.id, timestamp: '2026-12-10T04:00:00.000Z', price: 172, open: null, low: null, high: null, volume: null },
        });
        const page = await openPageWith(browser, app, { timezoneId: zone });
        lastPage = page;
        await screenReady(page);
        const dialog = await openItem(page, 'Acme Lots');
        await dialog.getByRole('tab', { name: 'Investment' }).click();
        await until(async () => (await txRows(dialog).count()) === 3, 'the three trades listed');
        const cells = async (type) => (await txRows(dialog).filter({ hasText: type }).allInnerTexts()).map((t) => t.split(/\s*\n\s*/).filter(Boolean));
        // 15 sold for 15 x 150 − 7 = 2243: the first lot's 10 at 100.5 and 5 of the second at 120.5
        // cost 1607.5, 107.1667 a unit: (149.5333 − 107.1667) / 107.1667 = 39.53%.
        const [sale] = await cells('Sell');
        assert.deepEqual(sale.slice(1), ['Apr 05, 2026, 12:00 AM', 'sell', '15', '150.0000', '7.00', '39.53%', '39.53%', '2,243.00']);
        // The rest of the second lot, 5 at 120.5, at the latest 172: +42.74%.
        const buys = await cells('Buy');
        assert.deepEqual(
          buys.map((r) => [r[1], r.at(-3), r.at(-1)]),
          [
            ['Feb 10, 2026, 10:00 AM', '—', '1,005.00'],
            ['Mar 10, 2026, 10:00 AM', '42.74%', '1,205.00'],
          ],
        );
        await screenshot(page, 'investment-tab-fifo-sale');
      },
      { tz: zone },
      { fresh: true, onFailure: async () => lastPage && screenshot(lastPage, `item-dialog-failure-${++failures}`) },
    );
  });
});

describe('keyboard', () => {
  it('Enter submits a complete form (not from the note), a template opens with Edit and Enter, and a delete confirmation starts on Cancel', async () => {
    await withApp(async (app) => {
      await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), autoMirrorClearingTransaction: false } });
      const plan = await app.invoke('save_item', { item: item('Acme Plan', 'APL') });
      const now = new Date();
      const start = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - 2, 10, 9, 0, 0));
      const template = { id: '', item_id: plan.id, type: 'buy', frequency: 'monthly', start_date: start.toISOString(), end_date: null };
      await app.invoke('save_recurring', {
        template: { ...template, quantity: 2, price: 50, amount: null, taxes: 0, notes: 'savings plan', last_generated_date: null },
      });
      const generated = (await app.invoke('list_transactions', { itemId: plan.id })).length;
      const page = await openScreen(app);
      const focusedText = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

      // Add Item: Enter in the note is a line break; Enter in a text field saves; an incomplete form stays.
      await page.getByRole('button', { name: 'Add Item' }).click();
      const itemForm = itemDialog(page);
      await dialogOpened(itemForm);
      await itemForm.getByLabel('Name', { exact: true }).press('Enter');
      await itemForm.getByLabel('Notes', { exact: true }).fill('line 1');
      await itemForm.getByLabel('Notes', { exact: true }).press('Enter');
      await itemForm.getByLabel('Notes', { exact: true }).pressSequentially('line 2');
      await itemForm.getByLabel('Name', { exact: true }).fill('Keyed Corp');
      await itemForm.getByLabel('Symbol', { exact: true }).fill('KEY');
      assert.equal(await itemForm.count(), 1, 'the dialog stays open while incomplete and from the note');
      await itemForm.getByLabel('Symbol', { exact: true }).press('Enter');
      await itemForm.waitFor({ state: 'detached' });
      const keyed = (await app.invoke('list_items')).find((i) => i.name === 'Keyed Corp');
      assert.equal(keyed?.note, 'line 1\nline 2');

      // A template row opens with Edit and with Enter.
      const dialog = await openItem(page, 'Acme Plan');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await until(async () => (await txRows(dialog).count()) === generated + 1, 'the transactions and the template listed');
      const txDialog = page.locator('app-transaction-form-dialog');
      for (const open of [() => dialog.getByRole('button', { name: 'Edit', exact: true }).click(), () => page.keyboard.press('Enter')]) {
        await txRows(dialog).filter({ hasText: 'autorenew' }).click();
        await open();
        await txDialog.getByLabel('Start Date', { exact: true }).waitFor();
        await dialogOpened(txDialog);
        await page.keyboard.press('Escape');
        await txDialog.waitFor({ state: 'detached' });
      }

      // Create Transaction: Enter with the units missing does nothing; with them it saves.
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      await dialogOpened(txDialog);
      await txDialog.getByLabel('Price', { exact: true }).fill('10');
      await txDialog.getByLabel('Price', { exact: true }).press('Enter');
      await txDialog.getByLabel('Units', { exact: true }).fill('3');
      assert.equal(await txDialog.count(), 1, 'no save without units');
      await txDialog.getByLabel('Units', { exact: true }).press('Enter');
      await txDialog.waitFor({ state: 'detached' });
      const added = (await app.invoke('list_transactions', { itemId: plan.id })).filter((t) => !t.recurring_id);
      assert.deepEqual(
        added.map((t) => [t.quantity, t.price]),
        [[3, 10]],
      );

      // Delete, then Enter: the confirmation starts on Cancel, so nothing is deleted.
      await until(async () => (await txRows(dialog).count()) === generated + 2, 'the new row listed');
      await txRows(dialog).filter({ hasNotText: 'autorenew' }).first().click();
      await page.keyboard.press('Delete');
      const confirm = page.locator('app-confirm-dialog');
      await dialogOpened(confirm);
      await until(async () => (await focusedText()) === 'Cancel', 'Cancel focused');
      await screenshot(page, 'delete-confirm-cancel-focused');
      await page.keyboard.press('Enter');
      await confirm.waitFor({ state: 'detached' });
      assert.equal((await app.invoke('list_transactions', { itemId: plan.id })).length, generated + 1);

      // Add Quote: Enter in the price field saves the quote.
      await dialog.getByRole('tab', { name: 'Quotes' }).click();
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      const quoteDialog = page.locator('app-quote-form-dialog');
      await dialogOpened(quoteDialog);
      // Its seven fields sit in one row, every label whole.
      const fields = await quoteDialog.locator('mat-form-field').evaluateAll((els) =>
        els.map((e) => {
          // The label's text as laid out (a range measures it whole even where the field clips it).
          const label = e.querySelector('.mdc-floating-label');
          const text = document.createRange();
          text.selectNodeContents(label);
          const box = e.querySelector('.mdc-text-field').getBoundingClientRect();
          return { top: Math.round(e.getBoundingClientRect().top), label: label.textContent.trim(), cut: text.getBoundingClientRect().right > box.right };
        }),
      );
      assert.equal(fields.length, 7);
      assert.deepEqual(
        fields.filter((f) => f.cut).map((f) => f.label),
        [],
      );
      assert.equal(new Set(fields.map((f) => f.top)).size, 1, `one row: ${JSON.stringify(fields)}`);
      await screenshot(page, 'quote-dialog-one-row');
      await quoteDialog.getByLabel('Price', { exact: true }).fill('12.75');
      await quoteDialog.getByLabel('Price', { exact: true }).press('Enter');
      await quoteDialog.waitFor({ state: 'detached' });
      const quotes = await app.invoke('list_all_quotes', { itemId: plan.id });
      assert.deepEqual(
        quotes.map((q) => q.price),
        [12.75],
      );
    });
  });
});
