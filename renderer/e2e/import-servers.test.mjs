// Import servers managed from the historical import dialog against the real program: a server added
// and tested live against a loopback answer (the preview re-read in the window as the fields change),
// an edited server saved asking for days, and a deleted one that no item names any more.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openPageWith, screenReady, screenshot, until, withApp as withAppIn } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { dialogTitled } from './screens/dialogs.mjs';

let browser;
let quotes;
before(async () => {
  browser = await launchBrowser();
  quotes = await startQuoteServer({
    '/hist': { type: 'text/csv', body: 'Date;Close\n2024-01-02;101,5\n2024-01-03;102,25\n' },
    // The help's JSON example answer, one day more than asked for at each end.
    '/rows': {
      type: 'application/json',
      body: JSON.stringify({
        rows: [
          { t: '2026-10-22', close: 100 },
          { t: '2026-10-23', close: '101.50' },
          { t: '2026-10-26', close: 102.25 },
          { t: '2026-10-27', close: 103 },
        ],
      }),
    },
  });
});
after(async () => {
  await browser?.close();
  await quotes?.close();
});

function withApp(body, tz) {
  return withAppIn(body, { tz }, { fresh: true });
}

async function openIn(app, tz) {
  return screenReady(await openPageWith(browser, app, { viewport: { width: 1280, height: 900 }, timezoneId: tz }));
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
const kWeekly = {
  name: 'Weekly',
  url: 'http://127.0.0.1:9/weekly/{symbol}',
  numberFormat: 'en-US',
  format: 'json',
  interval: '1wk',
  timeField: 't[]',
  priceField: 'c[]',
  info: null,
  symbolSearchUrl: null,
  openField: null,
  lowField: null,
  highField: null,
  volumeField: null,
};

async function choose(page, scope, label, option) {
  await scope.getByRole('combobox', { name: label, exact: true }).click();
  await page.getByRole('option', { name: option }).click();
  await page.getByRole('listbox').waitFor({ state: 'detached' });
}

// The "Add" form of the historical import dialog, opened for a new item "Abc Corp" (ABC).
async function openAddServer(app, tz) {
  await app.invoke('save_item', { item: { ...kItem, symbol: 'ABC', name: 'Abc Corp' } });
  const page = await openIn(app, tz);
  await page.getByRole('table', { name: 'Portfolio items' }).getByText('Abc Corp').click();
  await page.getByRole('button', { name: 'Import Historical Quotes...' }).click();
  const history = dialogTitled(page, 'Import Historical Quotes');
  await history.getByRole('button', { name: 'Add' }).click();
  return { page, history, form: dialogTitled(page, 'Add Historical Import Server') };
}

describe('import servers', () => {
  it("read the help's JSONPath example in the dialog and in the download, keeping only the chosen days", async () => {
    const tz = 'Europe/Berlin';
    await withApp(async (app) => {
      const { page, form } = await openAddServer(app, tz);
      await form.getByLabel('Name', { exact: true }).fill('Rows JSON');
      await form.getByLabel('Historical URL').fill(`${quotes.url}/rows?s={symbol}`);
      await choose(page, form, 'Format', 'JSON');
      await form.getByLabel('Date/time field/path').fill('$.rows[*].t');
      await form.getByLabel('Price field/path').fill('$.rows[*].close');
      for (const [label, value] of [
        ['From', '2026-10-23'],
        ['To', '2026-10-26'],
      ]) {
        await form.getByLabel(label, { exact: true }).fill(value);
        await form.getByLabel(label, { exact: true }).press('Tab');
      }
      await form.getByRole('button', { name: 'Download' }).click();
      const preview = form.getByRole('table', { name: 'Extraction preview' });
      // A bare date is 20:00 in Berlin (18:00Z in summer time on 23 Oct, 19:00Z after the change on
      // 26 Oct), and the preview shows it in that zone.
      await preview.getByRole('row', { name: /2026-10-23 20:00 101\.5/ }).waitFor();
      await preview.getByRole('row', { name: /2026-10-26 20:00 102\.25/ }).waitFor();
      assert.equal(await preview.getByRole('row', { name: /2026-10-22|2026-10-27/ }).count(), 0, 'days outside the range are left out');
      await screenshot(page, 'import-server-jsonpath');
      await form.getByRole('button', { name: 'Save' }).click();
      await form.waitFor({ state: 'detached' });
      // The dialog closes with the server; the save that follows may still be on its way.
      let server;
      await until(async () => {
        server = (await app.invoke('list_import_servers')).find((s) => s.name === 'Rows JSON');
        return server !== undefined;
      }, 'the saved import server');
      assert.equal(server.timeField, '$.rows[*].t');
      const rows = await app.invoke('download_historical_quotes', { server, symbol: 'ABC', fromDate: '2026-10-23', toDate: '2026-10-26' });
      assert.deepEqual(
        rows.map((r) => [r.timestamp, r.price]),
        [
          ['2026-10-23T18:00:00+00:00', 101.5],
          ['2026-10-26T19:00:00+00:00', 102.25],
        ],
      );
    }, tz);
  });

  // On a slow machine the page may apply a change of one date field only after the person has typed
  // into the other: what is typed there must stay, and the download asks for the days on screen.
  it('a date typed into one field is kept when the other field changes meanwhile', async () => {
    await withApp(async (app) => {
      const { page, form } = await openAddServer(app, 'Europe/Berlin');
      await form.getByLabel('Name', { exact: true }).fill('Rows JSON');
      await form.getByLabel('Historical URL').fill(`${quotes.url}/rows?s={symbol}`);
      await choose(page, form, 'Format', 'JSON');
      await form.getByLabel('Date/time field/path').fill('$.rows[*].t');
      await form.getByLabel('Price field/path').fill('$.rows[*].close');
      const from = form.getByLabel('From', { exact: true });
      const to = form.getByLabel('To', { exact: true });
      await to.fill('2026-10-26');
      // From's change arrives while To still has the focus, as a late change would.
      await from.evaluate((input) => {
        input.value = '2026-10-23';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.equal(await to.inputValue(), '2026-10-26', 'what was typed into To is still there');
      await to.press('Tab');
      await form.getByRole('button', { name: 'Download' }).click();
      const preview = form.getByRole('table', { name: 'Extraction preview' });
      await preview.getByRole('row', { name: /2026-10-26 20:00 102\.25/ }).waitFor();
      assert.equal(await preview.getByRole('row', { name: /2026-10-22|2026-10-27/ }).count(), 0, 'days outside the range are left out');
    }, 'Europe/Berlin');
  });

  it('Enter submits a complete form: Save in the import-server dialog, Download in the historical import', async () => {
    const tz = 'Asia/Kolkata';
    await withApp(async (app) => {
      const { page, history, form } = await openAddServer(app, tz);
      await choose(page, form, 'Format', 'JSON');
      // field filled, the field Enter is then pressed in, whether that saves the server
      const cases = [
        ['Name', 'Keyed Rows', 'Name', false],
        ['Historical URL', `${quotes.url}/rows?s={symbol}`, 'Historical URL', false],
        ['Date/time field/path', '$.rows[*].t', 'Date/time field/path', false],
        ['Price field/path', '$.rows[*].close', 'Price field/path', true],
      ];
      for (const [label, value, at, saves] of cases) {
        await form.getByLabel(label, { exact: true }).fill(value);
        await form.getByLabel(at, { exact: true }).press('Enter');
        if (saves) await form.waitFor({ state: 'detached' });
        else assert.equal(await form.count(), 1, `Enter in ${at} keeps an incomplete form`);
      }
      // The dialog closes with the server; the save that follows may still be on its way.
      let saved;
      await until(async () => {
        saved = (await app.invoke('list_import_servers')).find((s) => s.name === 'Keyed Rows');
        return saved !== undefined;
      }, 'the server saved by Enter');
      assert.deepEqual([saved?.url, saved?.priceField], [`${quotes.url}/rows?s={symbol}`, '$.rows[*].close']);

      // The historical import: Enter downloads once the request is complete.
      const serverSelect = history.getByRole('combobox', { name: 'Import server' });
      await until(async () => (await serverSelect.innerText()).includes('Keyed Rows'), 'the added server chosen');
      const symbol = history.getByLabel('Request symbol');
      const before = quotes.hits('/rows?s=ABC');
      for (const [text, downloads] of [
        ['', false],
        ['ABC', true],
      ]) {
        await symbol.fill(text);
        await symbol.press('Enter');
        if (downloads) await until(() => quotes.hits('/rows?s=ABC') === before + 1, 'the download started by Enter');
        else {
          // An incomplete request names what is missing under its field.
          await history.getByText('Request symbol is required.').waitFor();
          assert.equal(quotes.hits('/rows?s=ABC'), before, `no download for the symbol ${JSON.stringify(text)}`);
        }
      }
      await screenshot(page, 'historical-import-enter');
    }, tz);
  });

  it('are added with a live test, edited to ask for days, and deleted from every item', async () => {
    const tz = 'Europe/Berlin';
    await withApp(async (app) => {
      await app.invoke('save_import_server', { server: kWeekly });
      const abc = await app.invoke('save_item', { item: { ...kItem, symbol: 'ABC', name: 'Abc Corp', importServerId: 'Weekly' } });
      const page = await openIn(app, tz);
      await page.getByRole('table', { name: 'Portfolio items' }).getByText('Abc Corp').click();
      await page.getByRole('button', { name: 'Import Historical Quotes...' }).click();
      const history = dialogTitled(page, 'Import Historical Quotes');
      const serverSelect = history.getByRole('combobox', { name: 'Import server' });
      await until(async () => (await serverSelect.innerText()).includes('Weekly'), "the item's own server chosen");

      // Add: a CSV server with German numbers, first tested with a price column the answer lacks.
      await history.getByRole('button', { name: 'Add' }).click();
      const form = dialogTitled(page, 'Add Historical Import Server');
      await form.getByLabel('Name', { exact: true }).fill('Loopback CSV');
      await form.getByLabel('Historical URL').fill(`${quotes.url}/hist?s={symbol}&from={fromYear}-{fromMonth}-{fromDay}`);
      await choose(page, form, 'Number Format', /^de-DE/);
      await choose(page, form, 'Format', 'CSV');
      await form.getByText('CSV format', { exact: true }).waitFor();
      // The CSV help keeps its lines.
      await form.getByLabel('CSV format basics').hover();
      const tip = page.locator('.multiline-tooltip');
      await tip.waitFor();
      assert.match(await tip.innerText(), /^CSV data example:\nDate,Open,High,Low,Close,Volume\n2026-08-11,/);
      await screenshot(page, 'import-server-csv-help');
      await form.getByLabel('Name', { exact: true }).hover();
      await form.getByLabel('Date/time field/path').fill('date');
      await form.getByLabel('Price field/path').fill('Kurs');
      assert.equal(await form.getByLabel('Symbol', { exact: true }).inputValue(), 'ABC');
      const from = form.getByLabel('From', { exact: true });
      await from.fill('');
      await from.press('Tab');
      await form.getByRole('button', { name: 'Download' }).click();
      await form.getByRole('alert').getByText('Symbol and date range are required.').waitFor();
      await form.getByText('From date is required.').waitFor();
      await from.fill('2024-01-01');
      await from.press('Tab');
      await form.getByRole('button', { name: 'Download' }).click();
      await form.getByRole('alert').getByText('Historical CSV missing field: Kurs').waitFor();
      await form.getByText('No rows extracted from current config.').waitFor();
      assert.match(await form.locator('.summary').innerText(), /\/hist\?s=ABC&from=2024-01-01\b/);

      // The held answer is read again in the window as the price field changes: the preview shows
      // the time the import would store (20:00 Berlin time) and the number by the chosen format.
      await form.getByLabel('Price field/path').fill('Kur');
      await form.getByRole('status').getByText('No match found for price field/path: Kur').waitFor();
      await form.getByLabel('Price field/path').fill('close');
      const preview = form.getByRole('table', { name: 'Extraction preview' });
      await preview.getByRole('row', { name: /2024-01-02 20:00 101\.5/ }).waitFor();
      await preview.getByRole('row', { name: /2024-01-03 20:00 102\.25/ }).waitFor();
      await form.getByText('Extraction preview (first 2 rows)').waitFor();
      assert.equal(await form.getByRole('status').count(), 0);
      await preview.scrollIntoViewIfNeeded();
      await screenshot(page, 'import-server-form');
      await form.getByRole('button', { name: 'Save' }).click();
      await form.waitFor({ state: 'detached' });
      await until(async () => (await serverSelect.innerText()).includes('Loopback CSV'), 'the added server chosen');
      const added = (await app.invoke('list_import_servers')).find((s) => s.name === 'Loopback CSV');
      assert.deepEqual(
        { format: added.format, numberFormat: added.numberFormat, interval: added.interval, timeField: added.timeField, priceField: added.priceField },
        { format: 'csv', numberFormat: 'de-DE', interval: '1d', timeField: 'date', priceField: 'close' },
      );

      // Edit: the weekly server is saved asking for days, as every server of the form.
      await choose(page, history, 'Import server', 'Weekly');
      await history.getByRole('button', { name: 'Edit' }).click();
      const edit = dialogTitled(page, 'Edit Historical Import Server');
      assert.equal(await edit.getByLabel('Date/time field/path').inputValue(), 't[]');
      await edit.getByLabel('Symbol Info').fill('Weekly closes');
      await edit.getByLabel('Symbol Search URL').fill('https://search.example/search?q={name}');
      await edit.getByRole('button', { name: 'Save' }).click();
      await edit.waitFor({ state: 'detached' });
      await until(async () => {
        const weekly = (await app.invoke('list_import_servers')).find((s) => s.name === 'Weekly');
        return weekly?.info === 'Weekly closes' && weekly.interval === '1d';
      }, 'the edited server stored with the interval "1d"');

      // The edited server's symbol search opens for the typed symbol.
      const opened = [];
      await page.route('**/invoke/open_url', async (route) => {
        opened.push(JSON.parse(route.request().postData() ?? '{}').url);
        await route.fulfill({ contentType: 'application/json', body: '{"ok":null}' });
      });
      await history.getByText('Weekly closes').waitFor();
      await history.getByLabel('Request symbol').fill('DE 123');
      await history.getByRole('button', { name: 'Open symbol search in browser' }).click();
      await until(() => opened.length === 1, 'the open_url call');
      assert.equal(opened[0], 'https://search.example/search?q=DE%20123');

      // Delete: confirmed, the item no longer names it and the first remaining server is chosen.
      await history.getByRole('button', { name: 'Delete' }).click();
      const confirm = dialogTitled(page, 'Delete Import Server');
      await confirm.getByText('Delete "Weekly"? This action cannot be undone.').waitFor();
      await confirm.getByRole('button', { name: 'Delete' }).click();
      let remaining = [];
      await until(async () => {
        remaining = (await app.invoke('list_import_servers')).map((s) => s.name);
        return !remaining.includes('Weekly');
      }, 'the server deleted');
      assert.ok(remaining.includes('Loopback CSV'));
      await until(async () => (await serverSelect.innerText()).includes(remaining[0]), 'the first remaining server chosen');
      const stored = (await app.invoke('list_items')).find((i) => i.id === abc.id);
      assert.equal(stored.importServerId, null);
      await screenshot(page, 'historical-import-after-delete');
    }, tz);
  });
});
