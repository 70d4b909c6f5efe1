// CSV import and export against the real program: quotes with a new symbol, transactions with
// duplicate questions, the round trip through the window and the command line under a zone with a
// clock change, and a failed export.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openPageWith, runCli, screenReady, screenshot, until, withApp as withAppIn } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { dialogTitled } from './screens/dialogs.mjs';

let browser;
let files;
before(async () => {
  browser = await launchBrowser();
  files = mkdtempSync(path.join(tmpdir(), 'zentrova-import-'));
});
after(async () => {
  await browser?.close();
  if (files) rmSync(files, { recursive: true, force: true });
});

function withApp(body, tz = 'UTC') {
  return withAppIn(body, { tz }, { fresh: true });
}

// The page in the same zone as the program.
async function openIn(app, tz) {
  return screenReady(await openPageWith(browser, app, { viewport: { width: 1280, height: 800 }, timezoneId: tz }));
}

const kItem = {
  id: '',
  category: 'stock',
  color: null,
  note: null,
  serverId: null,
  importServerId: null,
  importSymbol: null,
  currencyConversionEnabled: false,
  currencyConversionItemId: null,
  isSystem: false,
};
const addItem = (app, symbol, name) => app.invoke('save_item', { item: { ...kItem, symbol, name } });

function csvFile(name, text) {
  const file = path.join(files, name);
  writeFileSync(file, text);
  return file;
}

// Runs one import from the menu up to the preview; answers the preview with its summary line.
async function openPreview(app, page, menuId, file, title) {
  await app.queueDialogs([file]);
  await app.menu(menuId);
  const preview = dialogTitled(page, title);
  await preview.getByText('Symbol / File:').waitFor();
  return preview;
}

async function finish(page) {
  const notice = dialogTitled(page, 'Import Complete');
  await notice.waitFor();
  const text = await notice.locator('.message').innerText();
  await notice.getByRole('button', { name: 'OK' }).click();
  await notice.waitFor({ state: 'detached' });
  return text;
}

const comparable = (txs) =>
  txs
    .map((t) => ({
      date: t.date,
      type: t.type,
      quantity: t.quantity ?? null,
      price: t.price ?? null,
      amount: t.amount ?? null,
      taxes: t.taxes ?? 0,
      notes: t.notes ?? null,
    }))
    .sort((a, b) => `${a.date}${a.type}${a.amount}`.localeCompare(`${b.date}${b.type}${b.amount}`));
const cashView = (txs) => comparable(txs).map(({ date, type, amount, notes }) => ({ date, type, amount, notes }));
// The cash balance: the price of the cash item's latest quote.
const balance = async (app) => [...(await app.invoke('list_all_quotes', { itemId: '1' }))].sort((a, b) => a.timestamp.localeCompare(b.timestamp)).at(-1).price;
const quoteView = (qs) => qs.map((q) => ({ timestamp: q.timestamp, price: q.price })).sort((a, b) => a.timestamp.localeCompare(b.timestamp));

describe('importing from the window', () => {
  it('a tab-separated file is read by its columns; an empty or a binary file is named as such and nothing is stored', async () => {
    await withApp(async (app) => {
      await addItem(app, 'ABC', 'Abc Corp');
      const page = await openIn(app, 'UTC');
      const tsv = csvFile('quotes.tsv', 'symbol\tdate\tprice\nABC\t2024-01-02\t1,234.5\nABC\t2024-01-03\t12.25\n');
      const preview = await openPreview(app, page, 'menu_import_quotes_csv', tsv, 'Import Quotes CSV');
      await screenshot(page, 'import-tsv-preview');
      assert.equal(await preview.locator('.chip.invalid').count(), 0, 'no row of a tab-separated file is invalid');
      await preview.getByRole('button', { name: 'Import' }).click();
      await finish(page);
      const abc = (await app.invoke('list_items')).find((i) => i.symbol === 'ABC');
      assert.deepEqual(
        quoteView(await app.invoke('list_all_quotes', { itemId: abc.id })).map((q) => q.price),
        [1234.5, 12.25],
      );

      const cases = [
        [csvFile('empty.csv', ''), 'empty.csv is empty: it holds no rows to import.'],
        [
          csvFile('photo.csv', Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01])),
          'photo.csv is not a text file (it looks like binary data), so it cannot be read as CSV.',
        ],
      ];
      for (const [file, text] of cases) {
        await app.queueDialogs([file]);
        await app.menu('menu_import_transactions_csv');
        const notice = dialogTitled(page, 'Import Transactions CSV');
        await notice.getByText(text).waitFor();
        await notice.getByText('Nothing was imported.').waitFor();
        await notice.getByRole('button', { name: 'Close', exact: true }).click();
        await notice.waitFor({ state: 'detached' });
      }
      assert.equal((await app.invoke('list_transactions', { itemId: abc.id })).length, 0);
    });
  });

  it('a quotes file creates the item of a new symbol and stores every row', async () => {
    await withApp(async (app) => {
      const abc = await addItem(app, 'ABC', 'Abc Corp');
      const page = await openIn(app, 'UTC');
      const file = csvFile('quotes-new.csv', 'symbol,date,time,price,name\nabc,2024-01-15,,10,\nNEW,2024-01-15,18:00:00,"5,5",New Co\nABC,someday,,1,\n');
      const preview = await openPreview(app, page, 'menu_import_quotes_csv', file, 'Import Quotes CSV');
      await preview.getByText('2 valid, 0 duplicates, 1 invalid').waitFor();
      await preview.getByText('(new item: New Co)').waitFor();
      await preview.getByText('Invalid date/time').waitFor();
      await preview.getByText(/a time in its own column without a zone \("20:00"\) is UTC.*is 20:00 in this computer's time zone/).waitFor();
      await screenshot(page, 'import-quotes-preview');
      await preview.getByRole('button', { name: 'Import' }).click();
      assert.equal(await finish(page), 'Imported: 2, overwritten: 0, skipped: 1, new items created: 1');

      const items = await app.invoke('list_items');
      const created = items.find((i) => i.symbol === 'NEW');
      assert.equal(created?.name, 'New Co');
      assert.deepEqual(quoteView(await app.invoke('list_all_quotes', { itemId: created.id })), [{ timestamp: '2024-01-15T18:00:00.000Z', price: 5.5 }]);
      assert.deepEqual(quoteView(await app.invoke('list_all_quotes', { itemId: abc.id })), [{ timestamp: '2024-01-15T20:00:00.000Z', price: 10 }]);
      await page.getByRole('table', { name: 'Portfolio items' }).getByText('New Co').waitFor();
    });
  });

  it('a sell beyond the holding and negative units are marked invalid with the reason, and only the valid rows are stored', async () => {
    await withApp(async (app) => {
      const abc = await addItem(app, 'ABC', 'Abc Corp');
      await app.invoke('save_transaction', {
        tx: { id: '', item_id: abc.id, type: 'buy', date: '2024-01-15T12:00:00.000Z', quantity: 70, price: 10, amount: 700, taxes: 0, notes: null },
      });
      const page = await openIn(app, 'Europe/Berlin');
      const file = csvFile(
        'tx-oversell.csv',
        'symbol,transaction,date,qty,price\nABC,sell,2024-01-16,100000,10\nABC,buy,2024-01-17,-3,10\nABC,sell,2024-01-18,70,11\n',
      );
      const preview = await openPreview(app, page, 'menu_import_transactions_csv', file, 'Import Transactions CSV');
      await preview.getByText('1 valid, 0 duplicates, 2 invalid').waitFor();
      await preview.getByText('Cannot sell 100000 Abc Corp on 2024-01-16 12:00: only 70 held at that date').waitFor();
      await preview.getByText('Units must not be negative: buy of -3 Abc Corp on 2024-01-17 12:00').waitFor();
      await screenshot(page, 'import-oversell-preview');
      await preview.getByRole('button', { name: 'Import' }).click();
      assert.equal(await finish(page), 'Imported: 1, overwritten: 0, skipped: 2');
      assert.deepEqual(await app.invoke('get_qty_and_cost', { itemId: abc.id }), { quantity: 0, costBasis: 0 });
      // Cash: -700 for the buy, +770 for the sell of all 70 at 11.
      assert.equal(await balance(app), 70);
    });
  });

  it('a transactions file asks about duplicates; Skip All keeps the stored rows, a dismissed question saves nothing', async () => {
    await withApp(async (app) => {
      const abc = await addItem(app, 'ABC', 'Abc Corp');
      await app.invoke('save_transaction', {
        tx: { id: '', item_id: abc.id, type: 'buy', date: '2024-01-15T12:00:00.000Z', quantity: 10, price: 5, amount: 50, taxes: 0, notes: null },
      });
      const page = await openIn(app, 'UTC');
      const file = csvFile(
        'tx-dup.csv',
        'symbol,transaction,date,qty,price,notes\nABC,buy,2024-01-15,10,5,\nABC,buy,2024-01-16,1,6,second\nABC,sell,2024-01-17,1,7,\nCASH,credit,2024-01-17,7,,\n',
      );
      let preview = await openPreview(app, page, 'menu_import_transactions_csv', file, 'Import Transactions CSV');
      await preview.getByText('3 valid, 1 duplicates, 0 invalid').waitFor();
      await preview.getByText(/^Previous: buy 10 on Jan 15, 2024, 12:00 PM/).waitFor();
      await preview.getByRole('button', { name: 'Import' }).click();
      let question = dialogTitled(page, 'Duplicate Row');
      await question.getByText('Duplicate transaction for ABC (line 2)').waitFor();
      await screenshot(page, 'import-duplicate-question');
      await question.getByRole('button', { name: 'Skip All' }).click();
      // The cash line equals the sell's automatic entry and is not stored twice.
      assert.equal(await finish(page), 'Imported: 2, overwritten: 0, skipped: 2');
      const stored = comparable(await app.invoke('list_transactions', { itemId: abc.id }));
      assert.deepEqual(
        stored.map((t) => [t.date.slice(0, 10), t.type, t.notes]),
        [
          ['2024-01-15', 'buy', null],
          ['2024-01-16', 'buy', 'second'],
          ['2024-01-17', 'sell', null],
        ],
      );
      const cashBefore = await app.invoke('list_transactions', { itemId: '1' });
      assert.equal(cashBefore.filter((t) => t.date.startsWith('2024-01-17')).length, 1);

      preview = await openPreview(
        app,
        page,
        'menu_import_transactions_csv',
        csvFile('tx-dup2.csv', 'symbol,transaction,date,qty,price\nABC,buy,2024-01-18,2,2\nABC,buy,2024-01-15,10,5\n'),
        'Import Transactions CSV',
      );
      await preview.getByRole('button', { name: 'Import' }).click();
      question = dialogTitled(page, 'Duplicate Row');
      await question.waitFor();
      await page.keyboard.press('Escape');
      await question.waitFor({ state: 'detached' });
      await page.getByRole('dialog').first().waitFor({ state: 'detached' });
      assert.equal((await app.invoke('list_transactions', { itemId: abc.id })).length, 3);
    });
  });
});

describe('round trip under Europe/Berlin', () => {
  const tz = 'Europe/Berlin';

  // A portfolio with a deposit, a buy with fees at the clock change (its note looks like a formula
  // to a spreadsheet), a dividend given by its price alone and a quote at 23:30 UTC (the next local
  // day).
  async function seed(app) {
    const abc = await addItem(app, 'ABC', 'Abc Corp');
    const tx = (f) => app.invoke('save_transaction', { tx: { id: '', item_id: abc.id, taxes: 0, notes: null, ...f } });
    await app.invoke('save_transaction', {
      tx: { id: '', item_id: '1', type: 'credit', date: '2024-01-10T12:00:00.000Z', quantity: null, price: null, amount: 1000, taxes: 0, notes: 'deposit' },
    });
    // A deposit as the clearing account's own dialog stores it: a buy of the account at 1.
    await app.invoke('save_transaction', {
      tx: { id: '', item_id: '1', type: 'buy', date: '2024-02-01T09:00:00.000Z', quantity: 500, price: 1, amount: 500, taxes: 0, notes: 'dialog deposit' },
    });
    await tx({ type: 'buy', date: '2024-03-31T00:30:00.000Z', quantity: 10, price: 5, amount: 50, taxes: 2, notes: '=1+2 first lot' });
    await tx({ type: 'dividend', date: '2024-06-03T12:00:00.000Z', quantity: null, price: 20, amount: 20 });
    await app.invoke('save_quote', {
      row: { id: '', item_id: abc.id, timestamp: '2024-01-15T23:30:00.000Z', price: 12.5, open: null, low: null, high: null, volume: null },
    });
    return abc;
  }

  // Exports through the menu; the notice that follows names the written file and is closed.
  async function exportFromMenu(app, page, menuId, target) {
    await app.queueDialogs([target]);
    await app.menu(menuId);
    const notice = dialogTitled(page, 'Export Complete');
    await notice.getByText(target).waitFor();
    await until(() => existsSync(target), `the export ${path.basename(target)}`);
    await notice.getByRole('button', { name: 'OK' }).click();
    await notice.waitFor({ state: 'detached' });
    return readFileSync(target, 'utf8');
  }

  it('window export, import into the same portfolio stores nothing, into a copy the same rows; the command line agrees', async () => {
    const quotesCsv = path.join(files, 'rt-quotes.csv');
    const txCsv = path.join(files, 'rt-transactions.csv');
    let original;
    await withApp(async (app) => {
      const abc = await seed(app);
      const page = await openIn(app, tz);
      const quotesText = await exportFromMenu(app, page, 'menu_export_quotes_csv', quotesCsv);
      assert.match(quotesText, /\nAbc Corp,ABC,2024-01-16,00:30:00\+01:00,12\.5,,,,(\r?\n|$)/);
      const txText = await exportFromMenu(app, page, 'menu_export_transactions_csv', txCsv);
      assert.ok(txText.includes('\r\n') && !txText.endsWith('\n'), 'lines end with CR LF, none after the last line');
      assert.match(txText, /ABC,buy,2024-03-31,01:30:00\+01:00,10,5,2,'=1\+2 first lot/);
      assert.match(txText, /ABC,dividend,2024-06-03,14:00:00\+02:00,,20,0,/);
      assert.match(txText, /CASH,credit,2024-01-10,13:00:00\+01:00,,1000,0,deposit/);
      assert.match(txText, /CASH,buy,2024-02-01,10:00:00\+01:00,500,1,0,dialog deposit/);
      assert.doesNotMatch(txText, /CASH,debit/);

      let preview = await openPreview(app, page, 'menu_import_quotes_csv', quotesCsv, 'Import Quotes CSV');
      await preview.getByText('0 valid, 0 duplicates, 0 invalid, 1 already present').waitFor();
      await preview.getByText('Already present', { exact: true }).waitFor();
      assert.equal(await preview.getByRole('button', { name: 'Import' }).isDisabled(), true);
      await screenshot(page, 'import-roundtrip-quotes-preview');
      await preview.getByRole('button', { name: 'Cancel' }).click();
      await preview.waitFor({ state: 'detached' });

      preview = await openPreview(app, page, 'menu_import_transactions_csv', txCsv, 'Import Transactions CSV');
      await preview.getByText('0 valid, 4 duplicates, 0 invalid').waitFor();
      await preview.getByRole('button', { name: 'Import' }).click();
      await dialogTitled(page, 'Duplicate Row').getByRole('button', { name: 'Skip All' }).click();
      assert.equal(await finish(page), 'Imported: 0, overwritten: 0, skipped: 4');
      original = {
        abc: comparable(await app.invoke('list_transactions', { itemId: abc.id })),
        cash: cashView(await app.invoke('list_transactions', { itemId: '1' })),
        quotes: quoteView(await app.invoke('list_all_quotes', { itemId: abc.id })),
      };
      assert.equal(original.abc.length, 2);
      assert.equal(original.cash.length, 5);
      // By hand: 10 units at 5 with fees 2 cost 52; cash 1000 + 500 − 52 + 20 = 1468.
      original.holding = await app.invoke('get_qty_and_cost', { itemId: abc.id });
      original.balance = await balance(app);
      assert.deepEqual(original.holding, { quantity: 10, costBasis: 52 });
      assert.equal(original.balance, 1468);
    }, tz);

    // A copy without those rows, filled by the window's import.
    await withApp(async (app) => {
      const abc = await addItem(app, 'ABC', 'Abc Corp');
      const page = await openIn(app, tz);
      let preview = await openPreview(app, page, 'menu_import_quotes_csv', quotesCsv, 'Import Quotes CSV');
      await preview.getByRole('button', { name: 'Import' }).click();
      assert.equal(await finish(page), 'Imported: 1, overwritten: 0, skipped: 0');
      preview = await openPreview(app, page, 'menu_import_transactions_csv', txCsv, 'Import Transactions CSV');
      await preview.getByRole('button', { name: 'Import' }).click();
      assert.equal(await finish(page), 'Imported: 4, overwritten: 0, skipped: 0');
      assert.deepEqual(comparable(await app.invoke('list_transactions', { itemId: abc.id })), original.abc);
      assert.deepEqual(cashView(await app.invoke('list_transactions', { itemId: '1' })), original.cash);
      assert.deepEqual(await app.invoke('get_qty_and_cost', { itemId: abc.id }), original.holding);
      assert.equal(await balance(app), original.balance);
      assert.deepEqual(quoteView(await app.invoke('list_all_quotes', { itemId: abc.id })), original.quotes);
    }, tz);

    // A copy filled by the command line from the window's files, exported by the command line and
    // read back by the window.
    await withApp(async (app) => {
      const abc = await addItem(app, 'ABC', 'Abc Corp');
      const file = await app.invoke('get_portfolio_path');
      for (const args of [
        ['--import-quotes-csv', quotesCsv],
        ['--import-transactions-csv', txCsv],
      ]) {
        const run = await runCli(app, ['--file', file, ...args], { tz });
        assert.equal(run.code, 0, run.stderr);
      }
      assert.deepEqual(comparable(await app.invoke('list_transactions', { itemId: abc.id })), original.abc);
      assert.deepEqual(cashView(await app.invoke('list_transactions', { itemId: '1' })), original.cash);
      assert.deepEqual(quoteView(await app.invoke('list_all_quotes', { itemId: abc.id })), original.quotes);

      const cliQuotes = path.join(files, 'cli-quotes.csv');
      const cliTx = path.join(files, 'cli-transactions.csv');
      for (const args of [
        ['--export-quotes-csv', cliQuotes],
        ['--export-transactions-csv', cliTx],
      ]) {
        const run = await runCli(app, ['--file', file, ...args], { tz });
        assert.equal(run.code, 0, run.stderr);
      }
      const page = await openIn(app, tz);
      const preview = await openPreview(app, page, 'menu_import_transactions_csv', cliTx, 'Import Transactions CSV');
      await preview.getByText('0 valid, 4 duplicates, 0 invalid').waitFor();
      await preview.getByRole('button', { name: 'Import' }).click();
      await dialogTitled(page, 'Duplicate Row').getByRole('button', { name: 'Skip All' }).click();
      assert.equal(await finish(page), 'Imported: 0, overwritten: 0, skipped: 4');
      const quotesPreview = await openPreview(app, page, 'menu_import_quotes_csv', cliQuotes, 'Import Quotes CSV');
      await quotesPreview.getByText(/0 valid, 0 duplicates, 0 invalid, \d+ already present/).waitFor();
      await quotesPreview.getByRole('button', { name: 'Cancel' }).click();
      assert.deepEqual(comparable(await app.invoke('list_transactions', { itemId: abc.id })), original.abc);
      assert.deepEqual(cashView(await app.invoke('list_transactions', { itemId: '1' })), original.cash);
    }, tz);
  });
});

describe('historical import', () => {
  it('under America/New_York keeps the Friday quote stamped after midnight UTC and drops the weekend', async () => {
    const tz = 'America/New_York';
    // Thursday, Friday and Saturday at 20:00 New York time, as epoch seconds.
    const server = await startQuoteServer({ '/hist': { type: 'application/json', body: { t: [1705021200, 1705107600, 1705194000], c: [10, 11, 12] } } });
    try {
      await withApp(async (app) => {
        const abc = await addItem(app, 'ABC', 'Abc Corp');
        await app.invoke('save_import_server', {
          server: {
            name: 'Loopback History',
            url: `${server.url}/hist?s={symbol}&from={fromEpochSec}&to={toEpochSec}`,
            numberFormat: 'en-US',
            format: 'json',
            interval: '1d',
            timeField: 't[]',
            priceField: 'c[]',
            info: null,
            symbolSearchUrl: null,
            openField: null,
            lowField: null,
            highField: null,
            volumeField: null,
          },
        });
        const page = await openIn(app, tz);
        await page.getByRole('table', { name: 'Portfolio items' }).getByText('Abc Corp').click();
        await page.getByRole('button', { name: 'Import Historical Quotes...' }).click();
        const dialog = dialogTitled(page, 'Import Historical Quotes');
        await dialog.getByText('Choose the import server, request symbol, and date range for Abc Corp.').waitFor();
        const serverSelect = dialog.getByRole('combobox', { name: 'Import server' });
        await serverSelect.click();
        await page.getByRole('option', { name: 'Loopback History' }).click();
        await page.getByRole('listbox').waitFor({ state: 'detached' });
        await until(async () => (await serverSelect.innerText()).includes('Loopback History'), 'the chosen server');
        await dialog.getByLabel('From', { exact: true }).fill('2024-01-08');
        await dialog.getByLabel('From', { exact: true }).press('Tab');
        await dialog.getByLabel('To', { exact: true }).fill('2024-01-14');
        await dialog.getByLabel('To', { exact: true }).press('Tab');
        await screenshot(page, 'historical-import-dialog');
        await dialog.getByRole('button', { name: 'Download' }).click();
        const preview = dialogTitled(page, 'Import Historical Quotes (2024-01-08 -> 2024-01-14)');
        await preview.getByText('2 valid, 0 duplicates, 0 invalid, 1 ignored weekends').waitFor();
        await screenshot(page, 'historical-import-preview');
        await preview.getByRole('button', { name: 'Import' }).click();
        const notice = dialogTitled(page, 'Historical Import Complete');
        await notice.getByText('Imported: 2, overwritten: 0, skipped: 0').waitFor();
        await notice.getByRole('button', { name: 'OK' }).click();
        assert.deepEqual(quoteView(await app.invoke('list_all_quotes', { itemId: abc.id })), [
          { timestamp: '2024-01-12T01:00:00.000Z', price: 10 },
          { timestamp: '2024-01-13T01:00:00.000Z', price: 11 },
        ]);
        const saved = (await app.invoke('list_items')).find((i) => i.id === abc.id);
        assert.equal(saved.importServerId, 'Loopback History');
        assert.equal((await app.invoke('get_settings')).lastHistoricalImportServerName, 'Loopback History');

        // Again over two items: Abc is up to date, its import completes without a question or a
        // write, and the series goes on to the second item.
        await addItem(app, 'DEF', 'Def Corp');
        await page.reload();
        await screenReady(page);
        const table = page.getByRole('table', { name: 'Portfolio items' });
        await table.getByText('Abc Corp').click();
        await table.getByText('Def Corp').click({ modifiers: ['Shift'] });
        await page.getByRole('button', { name: 'Import Historical Quotes...' }).click();
        for (const [name, summary, result] of [
          ['Abc Corp', '0 valid, 0 duplicates, 0 invalid, 2 already present, 1 ignored weekends', 'Imported: 0, overwritten: 0, skipped: 2'],
          ['Def Corp', '2 valid, 0 duplicates, 0 invalid, 1 ignored weekends', 'Imported: 2, overwritten: 0, skipped: 0'],
        ]) {
          const again = dialogTitled(page, 'Import Historical Quotes');
          await again.getByText(`Choose the import server, request symbol, and date range for ${name}.`).waitFor();
          await again.getByLabel('From', { exact: true }).fill('2024-01-08');
          await again.getByLabel('From', { exact: true }).press('Tab');
          await again.getByLabel('To', { exact: true }).fill('2024-01-14');
          await again.getByLabel('To', { exact: true }).press('Tab');
          await again.getByRole('button', { name: 'Download' }).click();
          const shown = dialogTitled(page, 'Import Historical Quotes (2024-01-08 -> 2024-01-14)');
          await shown.getByText(summary).waitFor();
          if (name === 'Abc Corp') await screenshot(page, 'historical-import-preview-up-to-date');
          await shown.getByRole('button', { name: 'Import' }).click();
          // The next item's dialog opens over this notice at once.
          await dialogTitled(page, 'Historical Import Complete').filter({ hasText: result }).waitFor();
        }
        for (let open = 2; open > 0; open--) {
          const done = dialogTitled(page, 'Historical Import Complete');
          await until(async () => (await done.count()) === open, `${open} notices`);
          await done.last().getByRole('button', { name: 'OK' }).click();
        }
        assert.equal((await app.invoke('list_all_quotes', { itemId: abc.id })).length, 2);
        const def = (await app.invoke('list_items')).find((i) => i.symbol === 'DEF');
        assert.equal((await app.invoke('list_all_quotes', { itemId: def.id })).length, 2);
      }, tz);
    } finally {
      await server.close();
    }
  });

  it('from the item dialog, the import runs under the typed symbol, fills its Quotes tab, reports a failed download, and a save keeps the import server', async () => {
    const server = await startQuoteServer({
      // Thursday and Friday, 20:00 New York time: Friday's close is a Saturday in UTC and is left out.
      '/hist': { type: 'application/json', body: { t: [1705021200, 1705107600], c: [10, 11] } },
      '/broken': { status: 500, body: 'upstream down' },
    });
    try {
      await withApp(async (app) => {
        const abc = await addItem(app, 'ABC', 'Abc Corp');
        for (const [name, route] of [
          ['Loopback History', 'hist'],
          ['Broken History', 'broken'],
        ]) {
          await app.invoke('save_import_server', {
            server: {
              name,
              url: `${server.url}/${route}?s={symbol}`,
              numberFormat: 'en-US',
              format: 'json',
              interval: '1d',
              timeField: 't[]',
              priceField: 'c[]',
              info: null,
              symbolSearchUrl: null,
              openField: null,
              lowField: null,
              highField: null,
              volumeField: null,
            },
          });
        }
        const page = await openIn(app, 'UTC');
        await page.getByRole('table', { name: 'Portfolio items' }).getByText('Abc Corp').click({ button: 'right' });
        await page.getByRole('menuitem', { name: 'Quotes', exact: true }).click();
        const item = page.locator('app-investment-item-form');
        await item.getByRole('heading', { name: 'Quote History' }).waitFor();
        // A symbol typed on the General tab and not yet saved is the one the import uses.
        await item.getByRole('tab', { name: 'General' }).click();
        await item.getByLabel('Symbol', { exact: true }).fill(' abx ');
        await item.getByRole('tab', { name: 'Quotes' }).click();
        const openImport = async () => {
          await item.getByRole('button', { name: 'Add quote options' }).click();
          await page.getByRole('menuitem', { name: 'Import Historical Quotes' }).click();
          return dialogTitled(page, 'Import Historical Quotes');
        };
        const chooseAndDownload = async (dialog, serverName) => {
          const serverSelect = dialog.getByRole('combobox', { name: 'Import server' });
          await serverSelect.click();
          await page.getByRole('option', { name: serverName }).click();
          await page.getByRole('listbox').waitFor({ state: 'detached' });
          await dialog.getByLabel('From', { exact: true }).fill('2024-01-08');
          await dialog.getByLabel('From', { exact: true }).press('Tab');
          await dialog.getByLabel('To', { exact: true }).fill('2024-01-14');
          await dialog.getByLabel('To', { exact: true }).press('Tab');
          await dialog.getByRole('button', { name: 'Download' }).click();
        };

        // A server that answers 500: the download failure is named as such, and the dialog stays.
        let dialog = await openImport();
        await chooseAndDownload(dialog, 'Broken History');
        const failed = dialogTitled(page, 'Historical Download Failed');
        await failed.getByText('Could not download historical quotes for the selected range.').waitFor();
        await screenshot(page, 'item-dialog-historical-download-failed');
        await failed.getByRole('button', { name: 'Close', exact: true }).click();
        await dialog.getByRole('alert').getByText('Could not download historical quotes for the selected range.').waitFor();
        // The title's close button dismisses the dialog.
        await dialog.getByRole('button', { name: 'Close dialog' }).click();
        await dialog.waitFor({ state: 'detached' });
        assert.equal((await app.invoke('list_all_quotes', { itemId: abc.id })).length, 0);

        dialog = await openImport();
        await chooseAndDownload(dialog, 'Loopback History');
        const preview = dialogTitled(page, 'Import Historical Quotes (2024-01-08 → 2024-01-14)');
        await preview.getByText('ABX / Loopback History').waitFor();
        assert.equal(await preview.getByText('ABC', { exact: false }).count(), 0);
        await screenshot(page, 'item-dialog-historical-preview');
        await preview.getByRole('button', { name: 'Import' }).click();
        const notice = dialogTitled(page, 'Historical Import Complete');
        await notice.getByText('Imported: 1, overwritten: 0, skipped: 0').waitFor();
        await notice.getByRole('button', { name: 'OK' }).click();
        // The stored item keeps its symbol until the dialog is saved.
        assert.equal((await app.invoke('list_items')).find((i) => i.id === abc.id).symbol, 'ABC');
        // The tab shows the new quote without reopening the dialog.
        const rows = item.getByRole('table', { name: 'Quote history' }).getByRole('rowgroup').getByRole('row');
        await until(async () => (await rows.count()) === 1, 'the imported quote in the tab');
        await screenshot(page, 'item-dialog-historical-import');
        // Saving the item afterwards keeps what the import stored.
        await item.getByRole('button', { name: 'Save', exact: true }).click();
        await item.waitFor({ state: 'detached' });
        const saved = (await app.invoke('list_items')).find((i) => i.id === abc.id);
        assert.equal(saved.importServerId, 'Loopback History');
        assert.equal(saved.symbol, 'ABX');
      });
    } finally {
      await server.close();
    }
  });
});

describe('exports', () => {
  it('an export to a folder that cannot exist says so', async () => {
    await withApp(async (app) => {
      await addItem(app, 'ABC', 'Abc Corp');
      const page = await openIn(app, 'UTC');
      const blocker = csvFile('plain-file', 'x');
      await app.queueDialogs([path.join(blocker, 'quotes.csv')]);
      await app.menu('menu_export_quotes_csv');
      const info = dialogTitled(page, 'Export Failed');
      await info.getByText(/Not a directory/).waitFor();
      await screenshot(page, 'export-failed');
    });
  });

  it('the workbook holds every item and the transactions, a buy total with its fees', async () => {
    await withApp(async (app) => {
      const abc = await addItem(app, 'ABC', 'Abc Corp');
      await app.invoke('save_transaction', {
        tx: { id: '', item_id: abc.id, type: 'buy', date: '2024-01-15T12:00:00.000Z', quantity: 10, price: 5, amount: 50, taxes: 2, notes: null },
      });
      await app.invoke('save_transaction', {
        tx: { id: '', item_id: '1', type: 'credit', date: '2024-01-10T12:00:00.000Z', quantity: null, price: null, amount: 100, taxes: 0, notes: null },
      });
      await openIn(app, 'UTC');
      const target = path.join(files, 'portfolio.xlsx');
      await app.queueDialogs([target]);
      await app.menu('menu_export_excel');
      await until(() => existsSync(target), 'the workbook');
      const part = (name) => execFileSync('unzip', ['-p', target, name], { encoding: 'utf8' });
      const workbook = part('xl/workbook.xml');
      assert.match(workbook, /name="Portfolio".*name="Transactions"/s);
      // Portfolio: the header and ABC, CASH and TOTAL; Transactions: the header, the buy and the deposit.
      assert.match(part('xl/worksheets/sheet1.xml'), /<dimension ref="A1:N4"\/>/);
      const sheet = part('xl/worksheets/sheet2.xml');
      assert.match(sheet, /<dimension ref="A1:H3"\/>/);
      assert.match(sheet, /<v>52<\/v>/);
      // Texts are written in their cells (the writer streams rows instead of keeping a string table).
      for (const text of ['Buy', 'Credit', 'Abc Corp', 'Fees/Taxes', '2024-01-15']) assert.ok(sheet.includes(`<t>${text}`), text);

      // An office suite opens it: every sheet converted to CSV, on a profile of its own.
      const out = path.join(files, 'converted');
      execFileSync(
        'soffice',
        [
          `-env:UserInstallation=file://${path.join(files, 'office-profile')}`,
          '--headless',
          '--convert-to',
          'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1',
          '--outdir',
          out,
          target,
        ],
        { stdio: 'ignore', timeout: 120_000 },
      );
      const converted = (sheet) => readFileSync(path.join(out, `portfolio-${sheet}.csv`), 'utf8');
      assert.match(converted('Portfolio'), /Abc Corp/);
      const txLines = converted('Transactions').trim().split(/\r?\n/);
      assert.equal(txLines.length, 3);
      assert.ok(
        txLines.some((l) => l.includes('Abc Corp') && l.includes('Buy') && /(^|,)52(,|$)/.test(l)),
        txLines.join('\n'),
      );
    });
  });
});
