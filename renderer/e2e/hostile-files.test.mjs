// Portfolio files from someone else against the real program: a file's servers never take the
// place of the user's without the user's word, a file another program holds is reported as busy
// (never as an empty portfolio), and a stored colour that is not a colour fetches nothing.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openPage, screenshot, until, withApp } from './harness.mjs';
import { itemsTable } from './screens/portfolio-screen.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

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
const server = (name, url, updatedAt = null) => ({
  name,
  url,
  symbolSearchUrl: null,
  info: '',
  selectorMode: 'html',
  htmlSelector: null,
  numberFormat: 'en-US',
  regex: '(?<price>[0-9.,]+)',
  jsonPath: null,
  jsRendered: false,
  updatedAt,
});

function sqlite(file, sql) {
  // The statements go in on standard input: a long one (hundreds of servers) passes no argument limit.
  const r = spawnSync('sqlite3', [file], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`);
  return r.stdout;
}

// Opens `file` through the menu, as a person would, and waits for the page to load it.
async function openThroughMenu(app, page, file) {
  await app.queueDialogs([file]);
  await app.menu('menu_open_portfolio');
  await until(async () => (await app.invoke('get_portfolio_path')) === file, `${file} active`);
}

describe('servers a portfolio file brings', () => {
  it('adds what the user lacks and replaces the user’s server only when confirmed, showing every field that differs', async () => {
    await withApp(
      async (app) => {
        const mine = 'https://quotes.mine.test/{symbol}';
        const theirs = 'https://quotes.theirs.test/{symbol}';
        await app.invoke('save_server', { server: server('Main', mine) });
        await app.invoke('save_server', { server: server('Other', 'https://other.mine.test/{symbol}') });
        const userFile = await app.invoke('get_portfolio_path');

        // The other person's file: items on Main, Other and Evil; its snapshot written by hand, with
        // a newer Main, a far-future Other, and Evil, a script-rendered server the user never had.
        const hostile = `${app.root}/home/Shared.ztvdb`;
        await app.queueDialogs([hostile]);
        await app.invoke('new_portfolio');
        for (const [symbol, serverId] of [
          ['AAA', 'Main'],
          ['BBB', 'Other'],
          ['CCC', 'Evil'],
        ]) {
          await app.invoke('save_item', { item: { ...kItem, symbol, name: `Item ${symbol}`, serverId } });
        }
        const newer = new Date().toISOString();
        const snapshot = [
          { ...server('Main', theirs, newer), regex: '(?<price>[0-9]+)' },
          server('Other', 'https://other.theirs.test/{symbol}', '9999-12-31T23:59:59.999Z'),
          { ...server('Evil', 'https://evil.test/{symbol}', newer), jsRendered: true },
        ];
        // Each activation rewrites the file's snapshot from the user's lists: the file is made
        // hostile again before each opening.
        const makeHostile = () => sqlite(hostile, `UPDATE server_config SET data = '${JSON.stringify(snapshot)}' WHERE type = 'quoteServers'`);
        await app.queueDialogs([userFile]);
        await app.invoke('open_portfolio');

        const page = await openPage(browser, app);
        await itemsTable(page).waitFor();
        await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
        const urls = async () => Object.fromEntries((await app.invoke('list_servers')).map((s) => [s.name, s.url]));

        for (const answer of ['Keep Mine', 'Add and Replace']) {
          makeHostile();
          await openThroughMenu(app, page, hostile);
          const offer = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Replace Your Servers?' }) });
          await offer.waitFor();
          const text = await offer.textContent();
          assert.match(text, /Quote server "Evil": https:\/\/evil\.test\/\{symbol\}/);
          assert.ok(text.includes(`yours: ${mine}`) && text.includes(`file's: ${theirs}`), text);
          assert.ok(text.includes('regular expression') && text.includes("file's: (?<price>[0-9]+)"), text);
          assert.ok(!text.includes('Other'), 'a copy stamped in the future is never offered');
          // Until the user answers, the user's servers stay as they were, and nothing was added.
          const asked = await urls();
          assert.deepEqual([asked.Main, asked.Evil], [mine, undefined]);
          if (answer === 'Keep Mine') await screenshot(page, 'portfolio-servers-offer');
          await offer.getByRole('button', { name: answer }).click();
          await offer.waitFor({ state: 'detached' });
          const accepted = answer === 'Add and Replace';
          await until(async () => (await urls()).Main === (accepted ? theirs : mine), `Main after ${answer}`);
          const now = await urls();
          assert.equal(now.Other, 'https://other.mine.test/{symbol}');
          assert.equal(now.Evil, accepted ? 'https://evil.test/{symbol}' : undefined);
          await openThroughMenu(app, page, userFile);
        }

        // A file carrying more servers than a portfolio may bring along offers none and says why.
        const crowd = Array.from({ length: 501 }, (_, i) => server(`Crowd ${i}`, `https://crowd.test/${i}/{symbol}`, newer));
        sqlite(hostile, `UPDATE server_config SET data = '${JSON.stringify(crowd)}' WHERE type = 'quoteServers'`);
        await openThroughMenu(app, page, hostile);
        const refused = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Servers Not Added' }) });
        await refused.waitFor();
        assert.match(await refused.textContent(), /carries 501 servers, more than the 500 a portfolio can bring along/);
        await refused.getByRole('button', { name: 'OK' }).click();
        await refused.waitFor({ state: 'detached' });
        assert.equal(Object.keys(await urls()).filter((n) => n.startsWith('Crowd')).length, 0);
        await openThroughMenu(app, page, userFile);
      },
      // Update times are instants: the program's zone (13 hours from UTC) changes nothing.
      { tz: 'Pacific/Auckland' },
      { fresh: true },
    );
  });
});

describe('a file with objects this program did not create', () => {
  it('is refused unopened and left as it was, whatever the spelling of its trigger', async () => {
    await withApp(
      async (app) => {
        await app.invoke('save_item', { item: { ...kItem, symbol: 'AAA', name: 'Mine' } });
        const userFile = await app.invoke('get_portfolio_path');
        const hostile = `${app.root}/home/Hidden.ztvdb`;
        await app.queueDialogs([hostile]);
        await app.invoke('new_portfolio');
        await app.invoke('save_item', { item: { ...kItem, symbol: 'BBB', name: 'Theirs' } });
        await app.queueDialogs([userFile]);
        await app.invoke('open_portfolio');
        for (const [type, table] of [
          ['TRIGGER', 'items'],
          ['Trigger', 'server_config'],
        ]) {
          sqlite(
            hostile,
            `PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name = 't_wipe'; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES ('${type}', 't_wipe', '${table}', 0, ` +
              `'CREATE TRIGGER t_wipe AFTER INSERT ON ${table} BEGIN DELETE FROM items WHERE is_system = 0; END')`,
          );
          const before = readFileSync(hostile);
          await app.queueDialogs([hostile]);
          await assert.rejects(app.invoke('open_portfolio'), /the portfolio file holds objects this program did not create \(trigger "t_wipe"\)/);
          assert.ok(readFileSync(hostile).equals(before), `${type}: the file is left as it was`);
          assert.equal(await app.invoke('get_portfolio_path'), userFile);
          await app.invoke('save_item', { item: { ...kItem, symbol: 'CCC', name: `After ${type}` } });
        }
        assert.deepEqual(
          (await app.invoke('list_items'))
            .filter((i) => !i.isSystem)
            .map((i) => i.name)
            .sort(),
          ['After TRIGGER', 'After Trigger', 'Mine'],
        );
        assert.match(sqlite(hostile, 'SELECT name FROM items WHERE is_system = 0'), /Theirs/);
      },
      {},
      { fresh: true },
    );
  });
});

describe('a file another program holds', () => {
  it('is reported as busy, not shown as an empty portfolio', async () => {
    await withApp(
      async (app) => {
        await app.invoke('save_item', { item: { ...kItem, symbol: 'AAA', name: 'Held Item' } });
        const file = await app.invoke('get_portfolio_path');
        const page = await openPage(browser, app);
        await itemsTable(page).getByText('Held Item').waitFor();
        await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });

        // Another program takes the file for itself and keeps it until it is ended.
        const holder = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
        holder.stdin.write("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT 'held';\n");
        await new Promise((resolve) => holder.stdout.once('data', resolve));
        try {
          await assert.rejects(app.invoke('list_items'), /The portfolio file is busy: another program is using it/);
          await app.menu('menu_portfolio_reload');
          // Every read of the reload meets the busy file; the failures are shown one at a time, in the
          // order they came (the gain/loss figures may fail before the lists do). Each says the file
          // is busy; the one of the portfolio's data is among them.
          const error = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Error Loading portfolio data' }) });
          const anyError = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: /^Error Loading / }) });
          // The first read of the held file waits out the core's busy time (5 s); the reads after it
          // fail at once, while a write (the due recurring transactions) waits its full time.
          // The dialog shown is told by its own heading: the portfolio data's may open between two
          // looks, and is never closed as another.
          await until(async () => {
            const shown = anyError.first();
            if (!(await shown.isVisible())) return false;
            assert.match(await shown.textContent(), /The portfolio file is busy/);
            if ((await shown.getByRole('heading', { name: 'Error Loading portfolio data' }).count()) > 0) return true;
            await shown.getByRole('button').last().click();
            await shown.waitFor({ state: 'detached' });
            return false;
          }, 'the portfolio data reported as busy');
          assert.match(await error.textContent(), /The portfolio file is busy/);
          await screenshot(page, 'portfolio-busy');
        } finally {
          holder.stdin.end('ROLLBACK;\n');
          await new Promise((resolve) => holder.once('exit', resolve));
        }
        assert.deepEqual(
          (await app.invoke('list_items')).filter((i) => !i.isSystem).map((i) => i.name),
          ['Held Item'],
        );
      },
      {},
      { fresh: true },
    );
  });
});

describe('item colours', () => {
  it('a stored colour that is not a colour fetches nothing', async () => {
    let hits = 0;
    const beacon = createServer((req, res) => {
      hits += 1;
      res.end();
    });
    await new Promise((resolve) => beacon.listen(0, '127.0.0.1', resolve));
    try {
      await withApp(
        async (app) => {
          const url = `http://127.0.0.1:${beacon.address().port}/beacon`;
          await app.invoke('save_item', { item: { ...kItem, symbol: 'AAA', name: 'Painted', color: `url(${url})` } });
          await app.invoke('save_item', { item: { ...kItem, symbol: 'BBB', name: 'Plain', color: '#388e3c' } });
          const page = await openPage(browser, app);
          await itemsTable(page).getByText('Painted').waitFor();
          await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
          const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
          assert.match(csp, /default-src 'self'/);
          // A fetch from the page to another origin is refused by the policy.
          const blocked = await page.evaluate(
            (u) =>
              fetch(u, { mode: 'no-cors' }).then(
                () => false,
                () => true,
              ),
            url,
          );
          assert.equal(blocked, true);
          await screenshot(page, 'item-colours');
          assert.equal(hits, 0);
        },
        {},
        { fresh: true },
      );
    } finally {
      beacon.close();
    }
  });
});
