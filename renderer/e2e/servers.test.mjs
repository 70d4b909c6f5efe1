// Quote servers and the quote history against the real program: the live server test on loopback
// pages, the inert preview of a scripted page, "Open in browser", "Save a copy", the runtime offer,
// and the quote clean-ups by the user's local calendar day.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { guardWaits, launchBrowser, screenshot, until, withApp as withAppIn } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { serverDialog } from './screens/dialogs.mjs';

let browser;
let quotes;
before(async () => {
  browser = await launchBrowser();
  quotes = await startQuoteServer();
});
after(async () => {
  await browser?.close();
  await quotes?.close();
});

function withApp(body, options) {
  return withAppIn(body, options, { fresh: true });
}

// A page on a route of the program, with the browser in the program's zone.
async function openRoute(app, route, { timezoneId = 'UTC', beforeGoto } = {}) {
  const context = guardWaits(await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'en-US', timezoneId }));
  const page = await context.newPage();
  if (beforeGoto) await beforeGoto(page, context);
  await page.goto(`${app.url}#/${route}`);
  return page;
}

const server = (fields) => ({
  name: 'S',
  url: '',
  symbolSearchUrl: null,
  info: '',
  selectorMode: 'html',
  htmlSelector: null,
  numberFormat: 'en-US',
  regex: '(?<price>[0-9.,]+)',
  jsonPath: null,
  jsRendered: false,
  updatedAt: null,
  ...fields,
});

const resultOf = (dialog) => dialog.getByLabel('Test result');

async function fill(dialog, label, text) {
  const field = dialog.getByLabel(label, { exact: true });
  await field.fill(text);
}

describe('live server test', () => {
  it('reads the downloaded page as the refresh does, in every format', async () => {
    quotes.set('/t/ABC', { body: '<html><body><p id="q">Last: 1.234,50 EUR</p><p id="fr">1\u202f234,56</p></body></html>' });
    quotes.set('/j/ABC', { type: 'application/json', body: '{"quotes":[{"price":1},{"price":"2,5"}]}' });
    await withApp(async (app) => {
      const page = await openRoute(app, 'quote-servers');
      await page.getByRole('button', { name: 'Add server' }).click();
      const dialog = serverDialog(page);
      await dialog.getByRole('heading', { name: 'Add Quote Server' }).waitFor();
      // A new server starts script-rendered with the default pattern.
      assert.equal(await dialog.getByRole('switch', { name: 'JS Rendered' }).getAttribute('aria-checked'), 'true');
      assert.equal(await dialog.getByLabel('Regex', { exact: true }).inputValue(), '(?<price>[0-9.,]+)');
      await dialog.getByText('Enter a symbol and click Download to fetch the page and test your configuration live.').waitFor();

      await fill(dialog, 'Name', 'Loopback');
      await fill(dialog, 'URL', `${quotes.url}/t/{symbol}`);
      await dialog.getByRole('switch', { name: 'JS Rendered' }).click();
      await fill(dialog, 'Symbol', 'ABC');
      await dialog.getByRole('button', { name: 'Download', exact: true }).click();
      const result = resultOf(dialog);
      await result.getByText('Regex matched → 1.234,50 (parsed price: 1.2345)').waitFor();

      await dialog.getByLabel('Number Format').click();
      await page.getByRole('option', { name: 'de-DE  —  1.234,56' }).click();
      await result.getByText('Regex matched → 1.234,50 (parsed price: 1,234.5)').waitFor();

      await fill(dialog, 'HTML/CSS Selector (optional)', '#missing');
      await result.getByText('Selector Selector not found').waitFor();
      assert.equal(await result.getByText('Regex matched').count(), 0);

      await dialog.getByLabel('Number Format').click();
      await page.getByRole('option', { name: 'fr-FR  —  1 234,56' }).click();
      await fill(dialog, 'HTML/CSS Selector (optional)', '#fr');
      await fill(dialog, 'Regex', '.+');
      await result.getByText('Regex matched → 1\u202f234,56 (parsed price: 1,234.56)').waitFor();
      await result.getByText('Selector matched').waitFor();
      await screenshot(page, 'server-form-live-test');

      // Search in the raw text, and a proposal that selects the text found.
      await dialog.getByLabel('Plain text quote:').fill('last:');
      await until(async () => (await dialog.getByLabel('Match counter').textContent()).trim() === '1/1', 'one match');
      await dialog.getByLabel('Proposed HTML/CSS Selector').waitFor();
      assert.equal(await dialog.getByLabel('HTML/CSS Selector (optional)').inputValue(), '#fr');

      // Switching the mode keeps the download; JSON strings are read under the server's format.
      await dialog.getByRole('radio', { name: 'JSON' }).check();
      await fill(dialog, 'URL', `${quotes.url}/j/{symbol}`);
      await dialog.getByText('Enter a symbol and click Download to fetch the page and test your configuration live.').waitFor();
      await fill(dialog, 'Price JSONPath', '$.quotes[-1].price');
      await dialog.getByRole('button', { name: 'Download', exact: true }).click();
      await result.getByText('JSONPath matched → 2.5').waitFor();
      await fill(dialog, 'Price JSONPath', 'quotes.price');
      await result.getByText('Error: JSONPath must start with $').waitFor();
      await fill(dialog, 'Price JSONPath', '$.quotes[0].price');
      await result.getByText('JSONPath matched → 1').waitFor();

      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      await page.getByRole('button', { name: 'Edit server Loopback' }).waitFor();
      const saved = (await app.invoke('list_servers')).find((s) => s.name === 'Loopback');
      assert.equal(saved.numberFormat, 'fr-FR');
      assert.equal(saved.selectorMode, 'jsonPath');
      assert.equal(saved.jsonPath.price, '$.quotes[0].price');
      assert.equal(saved.htmlSelector, '#fr');
    });
  });

  it('the core and the live test read an it-IT page alike', async () => {
    quotes.set('/it/XY', { body: '<p id="p">1.234,56</p>' });
    await withApp(async (app) => {
      const out = await app.invoke('test_server', {
        server: server({ name: 'It', url: `${quotes.url}/it/{symbol}`, htmlSelector: '#p', regex: '.+', numberFormat: 'it-IT' }),
        symbol: 'XY',
      });
      assert.equal(out.price, 1234.56);
    });
  });
  it('drops a reply that arrives after the URL changed, and is ready for the next download', async () => {
    let release;
    quotes.set('/slow/ABC', { body: '<p>7</p>', hold: new Promise((r) => (release = r)) });
    await withApp(async (app) => {
      const page = await openRoute(app, 'quote-servers');
      await page.getByRole('button', { name: 'Add server' }).click();
      const dialog = serverDialog(page);
      await fill(dialog, 'URL', `${quotes.url}/slow/{symbol}`);
      await dialog.getByRole('switch', { name: 'JS Rendered' }).click();
      await fill(dialog, 'Symbol', 'ABC');
      const download = dialog.getByRole('button', { name: 'Download', exact: true });
      await download.click();
      await until(() => download.isDisabled(), 'the download running');
      await until(() => quotes.hits('/slow/ABC') === 1, 'the request at the server');
      await fill(dialog, 'URL', `${quotes.url}/other/{symbol}`);
      release();
      await until(() => download.isEnabled(), 'the download finished');
      await dialog.getByText('Enter a symbol and click Download to fetch the page and test your configuration live.').waitFor();
      assert.equal(await resultOf(dialog).count(), 0);
    });
  });
});

describe('downloaded page in the window', () => {
  it('a scripted page runs nothing in the preview and sends no beacon', async () => {
    quotes.set('/beacon', { body: 'seen' });
    quotes.set('/img-beacon', { body: 'seen' });
    quotes.set('/s/EVIL', {
      body:
        '<html><body><h1 id="t">Scripted page 42</h1>' +
        `<script>document.getElementById('t').textContent='SCRIPT RAN'; fetch('${quotes.url}/beacon');</script>` +
        `<img src="${quotes.url}/img-beacon" onerror="document.body.append('HANDLER RAN')">` +
        '</body></html>',
    });
    await withApp(async (app) => {
      await app.invoke('save_server', { server: server({ name: 'Evil', url: `${quotes.url}/s/{symbol}`, htmlSelector: '#t' }) });
      const page = await openRoute(app, 'quote-servers');
      await page.getByLabel('Test symbol').fill('EVIL');
      await page.getByRole('button', { name: 'Edit server Evil' }).click();
      const dialog = serverDialog(page);
      await dialog.getByRole('heading', { name: 'Edit Quote Server' }).waitFor();
      await dialog.getByRole('button', { name: 'Download', exact: true }).click();
      await resultOf(dialog).getByText('Regex matched → 42 (parsed price: 42)').waitFor();
      const frame = page.frameLocator('iframe[title="Downloaded content preview"]');
      await frame.getByText('Scripted page 42').waitFor();
      assert.equal(await frame.getByText('SCRIPT RAN').count(), 0);
      assert.equal(await frame.getByText('HANDLER RAN').count(), 0);
      // The raw view shows the script as text.
      await dialog.getByRole('tab', { name: 'Raw data' }).click();
      await dialog.getByLabel('Raw data').getByText('fetch(', { exact: false }).first().waitFor();
      await screenshot(page, 'server-form-scripted-page');
      // Every request the page could make would have been made while it was drawn.
      assert.equal(quotes.hits('/beacon'), 0);
      assert.equal(quotes.hits('/img-beacon'), 0);
      assert.equal(quotes.hits('/s/EVIL'), 1);
    });
  });

  it('"Open in browser" asks for the address the refresh fetches', async () => {
    await withApp(async (app) => {
      const opened = [];
      const page = await openRoute(app, 'quote-servers', {
        beforeGoto: async (p) => {
          await p.clock.setFixedTime(new Date('2026-03-06T14:05:00Z'));
          await p.route('**/invoke/open_url', async (route) => {
            opened.push(JSON.parse(route.request().postData()).url);
            await route.continue();
          });
        },
      });
      await page.getByRole('button', { name: 'Add server' }).click();
      const dialog = serverDialog(page);
      await fill(dialog, 'URL', ` ${quotes.url}/o/{symbol}?again={symbol}&d={day}.{month}.{year} `);
      await fill(dialog, 'Symbol', ' A&B ');
      await dialog.getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Open in browser' }).click();
      await until(() => opened.length === 1, 'the open_url request');
      assert.equal(opened[0], `${quotes.url}/o/%20A%26B%20?again=%20A%26B%20&d=06.03.2026`);
    });
  });
});

describe('runtime offer', () => {
  it('is made for a script-rendered server failing for want of the runtime, and only then', async () => {
    await withApp(
      async (app) => {
        await app.invoke('save_server', { server: server({ name: 'Scripted', url: `${quotes.url}/js/{symbol}`, jsRendered: true }) });
        await app.invoke('save_server', { server: server({ name: 'Plain', url: `${quotes.url}/missing/{symbol}` }) });
        const page = await openRoute(app, 'quote-servers', {
          beforeGoto: (p) =>
            p.route('**/invoke/get_js_runtime_download_plan', (route) =>
              route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'manifest unreachable', kind: 'other', path: null }) }),
            ),
        });
        await page.getByLabel('Test symbol').fill('ABC');

        await page.getByRole('button', { name: 'Edit server Plain' }).click();
        let dialog = serverDialog(page);
        await dialog.getByRole('button', { name: 'Download', exact: true }).click();
        await dialog.getByRole('alert').waitFor();
        assert.equal(await dialog.getByRole('button', { name: 'Install runtime' }).count(), 0);
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });

        await page.getByRole('button', { name: 'Edit server Scripted' }).click();
        dialog = serverDialog(page);
        await dialog.getByRole('button', { name: 'Download', exact: true }).click();
        await dialog.getByRole('alert').getByText('failed to start jsRendered sidecar', { exact: false }).waitFor();
        await dialog.getByText('JS-rendered servers need sidecar runtime support on this installation.').waitFor();
        await screenshot(page, 'server-form-runtime-offer');
        await dialog.getByRole('button', { name: 'Install runtime' }).click();
        const info = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'JavaScript Runtime Required' }) });
        await info.getByText('Failed to load runtime download plan from manifest.').waitFor();
        await info.getByText('manifest unreachable').waitFor();
      },
      { extraEnv: { PATH: '/nonexistent', ZENTROVA_JS_RUNTIME_MANIFEST_URL: 'https://127.0.0.1:9/none.json' } },
    );
  });

  it("names the system's package instead where no download server is configured", async () => {
    await withApp(
      async (app) => {
        await app.invoke('save_server', { server: server({ name: 'Scripted', url: `${quotes.url}/js/{symbol}`, jsRendered: true }) });
        const page = await openRoute(app, 'quote-servers');
        await page.getByLabel('Test symbol').fill('ABC');
        await page.getByRole('button', { name: 'Edit server Scripted' }).click();
        const dialog = serverDialog(page);
        await dialog.getByRole('button', { name: 'Download', exact: true }).click();
        await dialog.getByRole('alert').getByText('no Node.js runtime: "node" was not found', { exact: false }).waitFor();
        const note = dialog.getByTestId('runtime-packages');
        await note.getByText('Install the nodejs package instead', { exact: false }).waitFor();
        assert.match(await note.textContent(), /^No download server is configured for the JavaScript runtime in this build\./);
        assert.equal(await dialog.getByRole('button', { name: 'Install runtime' }).count(), 0);
        await screenshot(page, 'server-form-runtime-packages');
      },
      { extraEnv: { PATH: '/nonexistent' } },
    );
  });
});

describe('save a copy', () => {
  it('suggests the first free name, refuses a taken one and then edits the copy', async () => {
    await withApp(async (app) => {
      for (const name of ['Broker', 'Broker (copy)', 'Broker (copy 2)']) {
        await app.invoke('save_server', { server: server({ name, url: `${quotes.url}/b/{symbol}` }) });
      }
      const page = await openRoute(app, 'quote-servers');
      await page.getByRole('button', { name: 'Edit server Broker', exact: true }).click();
      const dialog = serverDialog(page);
      await dialog.getByRole('button', { name: 'More save actions' }).click();
      await page.getByRole('menuitem', { name: 'Save a copy' }).click();
      const copy = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Save Server Copy' }) });
      const name = copy.getByLabel('Server copy name');
      await until(async () => (await name.inputValue()) === 'Broker (copy 3)', 'the suggested name');
      await name.fill('Broker');
      await copy.getByRole('button', { name: 'Save Copy' }).click();
      await copy.getByText('A server config with this name already exists').waitFor();
      await name.fill(' broker ');
      await name.press('Enter');
      await copy.waitFor({ state: 'detached' });
      await until(async () => (await dialog.getByLabel('Name', { exact: true }).inputValue()) === 'broker', 'the name of the copy');
      const names = (await app.invoke('list_servers')).map((s) => s.name);
      assert.ok(names.includes('broker'));
      assert.ok(names.includes('Broker'));
    });
  });
});

describe('quote history by local day', () => {
  const item = {
    id: '',
    symbol: 'NYQ',
    name: 'New York Quotes',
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
  // New York times: Thu 10:00, Thu 12:00, Thu 23:30 (a UTC Friday), Fri 20:00 (a UTC Saturday), Sun 10:00.
  const times = ['2026-03-05T15:00:00Z', '2026-03-05T17:00:00Z', '2026-03-06T04:30:00Z', '2026-03-07T01:00:00Z', '2026-03-08T14:00:00Z'];

  async function seed(app) {
    // A portfolio of its own, so that the page's start-up opens the file the quotes are saved into.
    await app.freshPortfolio();
    // Several quotes a day are kept only while intraday storage is on.
    const settings = await app.invoke('get_settings');
    await app.invoke('save_settings', { settings: { ...settings, disableIntradayQuoteStorage: false } });
    const saved = await app.invoke('save_item', { item });
    const rows = times.map((timestamp, i) => ({
      id: '',
      item_id: saved.id,
      timestamp,
      price: 10 + i,
      open: null,
      low: null,
      high: null,
      volume: i === 0 ? null : 100 * i,
    }));
    await app.invoke('save_bulk_quotes', { rows });
    assert.equal((await app.invoke('list_all_quotes', { itemId: saved.id })).length, times.length);
    return saved.id;
  }

  const table = (page) => page.getByRole('table', { name: 'Quote history' });
  const bodyRows = (page) => table(page).getByRole('rowgroup').getByRole('row');

  async function confirmFrom(page, menuEntry, message) {
    await page.getByRole('button', { name: 'Delete options' }).click();
    await page.getByRole('menuitem', { name: menuEntry }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: message });
    await confirm.waitFor();
    return confirm;
  }

  it('removes intraday and weekend quotes by the New York calendar, keeping the Friday close', async () => {
    await withApp(
      async (app) => {
        const id = await seed(app);
        const page = await openRoute(app, `quote-history/${id}`, { timezoneId: 'America/New_York' });
        await until(async () => (await bodyRows(page).count()) === 5, 'five quotes shown');
        await page.getByRole('heading', { name: 'Quote History' }).waitFor();
        await table(page).getByText('Mar 06, 2026, 08:00 PM').waitFor();
        await screenshot(page, 'quotes-tab');

        let confirm = await confirmFrom(page, 'Delete Intraday', 'Delete 2 duplicate quote entries (keeping latest per calendar day)? This cannot be undone.');
        await confirm.getByRole('button', { name: 'Delete' }).click();
        await until(async () => (await bodyRows(page).count()) === 3, 'three quotes left');
        const left = (await app.invoke('list_all_quotes', { itemId: id })).map((q) => q.timestamp).sort();
        assert.deepEqual(left, ['2026-03-06T04:30:00.000Z', '2026-03-07T01:00:00.000Z', '2026-03-08T14:00:00.000Z']);

        confirm = await confirmFrom(page, 'Delete Weekends', 'Delete 1 weekend quote entry? This cannot be undone.');
        await confirm.getByRole('button', { name: 'Delete' }).click();
        await until(async () => (await bodyRows(page).count()) === 2, 'two quotes left');
        await table(page).getByText('Mar 06, 2026, 08:00 PM').waitFor();
        const kept = (await app.invoke('list_all_quotes', { itemId: id })).map((q) => q.timestamp).sort();
        assert.deepEqual(kept, ['2026-03-06T04:30:00.000Z', '2026-03-07T01:00:00.000Z']);
      },
      { tz: 'America/New_York' },
    );
  });

  it('a failing deletion shows its error and keeps the quotes', async () => {
    await withApp(async (app) => {
      const id = await seed(app);
      const page = await openRoute(app, `quote-history/${id}`, {
        beforeGoto: (p) =>
          p.route('**/invoke/delete_bulk_quotes', (route) =>
            route.fulfill({
              status: 200,
              contentType: 'application/json',
              body: JSON.stringify({ err: 'failed to delete quotes: disk I/O error', kind: 'other', path: null }),
            }),
          ),
      });
      await until(async () => (await bodyRows(page).count()) === 5, 'five quotes shown');
      const confirm = await confirmFrom(page, 'Delete All', 'Delete all 5 quote entries? This cannot be undone.');
      await confirm.getByRole('button', { name: 'Delete' }).click();
      const info = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Delete Failed' }) });
      await info.getByText('The quotes could not be deleted.').waitFor();
      await info.getByText('failed to delete quotes: disk I/O error').waitFor();
      // A read that meets the file busy answers no rows: ask until the stored quotes answer.
      await until(async () => (await app.invoke('list_all_quotes', { itemId: id })).length === 5, 'the five stored quotes');
      // The person closes the failure, then looks at the table: while the dialog is open it hides the
      // page from the roles the rows are counted by.
      await info.getByRole('button', { name: 'Close', exact: true }).click();
      await info.waitFor({ state: 'detached' });
      // The page may be re-reading its lists (a start-up still ending under a slow build): the rows it
      // settles on are the five kept.
      await until(async () => (await bodyRows(page).count()) === 5, 'the five quotes shown after the failure');
    });
  });
});

describe('multiply by a currency item', () => {
  it('converts the selected quotes by the rate in force at each, and refuses a quote older than every rate', async () => {
    await withApp(async (app) => {
      const base = { category: 'stock', color: null, note: null, serverId: null, importServerId: null, importSymbol: null, isSystem: false };
      const euro = await app.invoke('save_item', {
        item: { ...base, id: '', symbol: 'EURUSD', name: 'Euro', currencyConversionEnabled: false, currencyConversionItemId: null },
      });
      const stock = await app.invoke('save_item', {
        item: { ...base, id: '', symbol: 'STK', name: 'Stock', currencyConversionEnabled: true, currencyConversionItemId: euro.id },
      });
      const row = (itemId, timestamp, price) => ({ id: '', item_id: itemId, timestamp, price, open: null, low: null, high: null, volume: null });
      await app.invoke('save_bulk_quotes', {
        rows: [row(euro.id, '2026-03-02T12:00:00Z', 1.5), row(euro.id, '2026-03-04T12:00:00Z', 0), row(euro.id, '2026-03-05T12:00:00Z', 2)],
      });
      await app.invoke('save_bulk_quotes', {
        rows: [row(stock.id, '2026-03-01T12:00:00Z', 7), row(stock.id, '2026-03-04T20:00:00Z', 10), row(stock.id, '2026-03-05T20:00:00Z', 20)],
      });
      const page = await openRoute(app, `quote-history/${stock.id}`);
      const rows = page.getByRole('table', { name: 'Quote history' }).getByRole('rowgroup').getByRole('row');
      await until(async () => (await rows.count()) === 3, 'three quotes shown');

      const multiply = async () => {
        await page.getByRole('button', { name: 'Split and formula options' }).click();
        await page.getByRole('menuitem', { name: 'Multiply by Currency Item' }).click();
      };
      // The oldest quote has no rate at or before it: nothing changes.
      await rows.nth(0).click();
      await rows.nth(2).click({ modifiers: ['Shift'] });
      await multiply();
      const failed = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Currency Conversion Failed' }) });
      await failed.getByText('Every selected quote must have a usable currency quote at or before its timestamp.').waitFor();
      await failed.getByText('No usable currency quote exists at or before 2026-03-01T12:00:00.000Z.').waitFor();
      await failed.getByRole('button', { name: 'Close', exact: true }).click();
      await failed.waitFor({ state: 'detached' });

      await rows.nth(1).click();
      await rows.nth(2).click({ modifiers: ['Shift'] });
      await multiply();
      const confirm = page.getByRole('dialog').filter({ hasText: 'Multiply 2 selected quotes by "Euro" (EURUSD)?' });
      await confirm.waitFor();
      await screenshot(page, 'quotes-tab-multiply');
      await confirm.getByRole('button', { name: 'Multiply' }).click();
      await page.getByRole('dialog').filter({ hasText: 'Updated 2 selected quotes.' }).waitFor();
      const prices = (await app.invoke('list_all_quotes', { itemId: stock.id })).map((q) => q.price).sort((a, b) => a - b);
      // 10 at the rate of March 2 (the zero rate of March 4 is passed over), 20 at the rate of March 5.
      assert.deepEqual(prices, [7, 15, 40]);
    });
  });
});
