// Opening portfolio files that cannot be opened now, as a person meets them in the window: a healthy
// file another program holds is busy (offered again, never "recovered" into a copy), a damaged file
// skipped at start-up is named beside the file opened instead, and a damaged file opened from the
// menu is recovered into a copy that tells what it kept and what it left behind.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readdirSync, renameSync, statSync, writeSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openPage, screenReady, screenshot, until, withApp } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const itemsTable = (page) => page.getByRole('table', { name: 'Portfolio items' });
const item = (symbol, name) => ({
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
});

// Another program takes the file for itself (sqlite3 with an exclusive transaction); release() ends it.
async function holdFile(file) {
  const holder = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  holder.stdin.write("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT 'held';\n");
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  return async () => {
    holder.stdin.end('ROLLBACK;\n');
    await new Promise((resolve) => holder.once('exit', resolve));
  };
}

// The data folder's default portfolio files with their sizes and times of change.
function defaultFiles(app) {
  const data = `${app.root}/data`;
  if (!existsSync(data)) return [];
  return readdirSync(data, { recursive: true })
    .filter((f) => path.basename(f).startsWith('portfolio.ztvdb'))
    .map((f) => {
      const s = statSync(path.join(data, f));
      return `${f} ${s.size} ${s.mtimeMs}`;
    });
}

// Two portfolios: the active one with "Mine", and `name` with "Held Item".
async function twoFiles(app, name) {
  await app.invoke('save_item', { item: item('MIN', 'Mine') });
  const mine = await app.invoke('get_portfolio_path');
  const other = `${app.root}/home/${name}.ztvdb`;
  await app.queueDialogs([other]);
  await app.invoke('new_portfolio');
  await app.invoke('save_item', { item: item('HLD', 'Held Item') });
  await app.invoke('open_recent_portfolio', { filePath: mine });
  return { mine, other };
}

describe('a file another program holds', () => {
  for (const [how, open] of [
    [
      'File > Open in the window’s menu',
      async (app) => {
        await app.menu('menu_open_portfolio');
      },
    ],
    [
      'the page’s Open Portfolio > Browse…',
      async (app, page) => {
        await page.getByRole('button', { name: 'Open Portfolio' }).click();
        await page.getByRole('menuitem', { name: 'Browse…' }).click();
      },
    ],
  ]) {
    it(`is busy through ${how}: "Try again" opens it once it is free, no recovery is offered`, async () => {
      await withApp(
        async (app) => {
          const { mine, other } = await twoFiles(app, 'Held');
          const page = await openPage(browser, app);
          await screenReady(page);
          await itemsTable(page).getByText('Mine').waitFor();

          const release = await holdFile(other);
          let released = false;
          try {
            await app.queueDialogs([other]);
            await open(app, page);
            // The core waits out its busy time (5 s) before it gives up on the held file.
            const dialog = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Portfolio File Busy' }) });
            await dialog.waitFor();
            const text = await dialog.textContent();
            assert.match(text, /The portfolio file is busy: another program is using it\. Try again when it has finished\./);
            assert.ok(text.includes(`File: ${other}`), text);
            assert.equal(await dialog.getByRole('button', { name: 'Recover' }).count(), 0);
            await screenshot(page, `portfolio-held-${how.includes('menu') ? 'menu' : 'browse'}`);
            assert.equal(await app.invoke('get_portfolio_path'), mine);
            assert.ok((await app.invoke('get_settings')).recentPortfolios.includes(other));

            // Still held: "Try again" leaves the dialog up and the window on its file.
            const tryAgain = dialog.locator('button.confirm');
            assert.equal((await tryAgain.textContent()).trim(), 'Try again');
            await tryAgain.click();
            await until(() => tryAgain.isDisabled(), 'the second attempt runs');
            await until(() => tryAgain.isEnabled(), 'the second attempt ends');
            assert.equal(await app.invoke('get_portfolio_path'), mine);

            await release();
            released = true;
            await tryAgain.click();
            await dialog.waitFor({ state: 'detached' });
            await itemsTable(page).getByText('Held Item').waitFor();
            assert.equal(await app.invoke('get_portfolio_path'), other);
          } finally {
            if (!released) await release();
          }
          // Nothing was copied beside the file.
          const beside = readdirSync(path.dirname(other)).filter((f) => f.startsWith('Held') && !/^Held\.ztvdb(-wal|-shm)?$/.test(f));
          assert.deepEqual(beside, []);
        },
        { tz: 'Europe/Berlin' },
        { fresh: true },
      );
    });
  }
});

describe('the open file renamed away', () => {
  it('fails its work as a missing file, creates nothing in its place, and offers to open or create one', async () => {
    await withApp(
      async (app) => {
        const mine = `${app.root}/home/Away.ztvdb`;
        const moved = `${app.root}/home/Away (moved).ztvdb`;
        await app.queueDialogs([mine]);
        await app.invoke('new_portfolio');
        await app.invoke('save_item', { item: item('MIN', 'Mine') });
        const page = await openPage(browser, app);
        await screenReady(page);
        await itemsTable(page).getByText('Mine').waitFor();
        const defaultsBefore = defaultFiles(app);

        // A file manager renames the file (and any companion beside it).
        for (const suffix of ['', '-wal', '-shm']) {
          if (existsSync(mine + suffix)) renameSync(mine + suffix, moved + suffix);
        }
        await assert.rejects(app.invoke('save_item', { item: item('GON', 'While gone') }), (err) => {
          assert.equal(err.message, `portfolio file does not exist: ${mine}`);
          return true;
        });
        assert.equal(await app.invoke('get_portfolio_path'), mine);

        // The page's next read meets the missing file and says so, with the ways on.
        await app.menu('menu_portfolio_reload');
        const dialog = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Portfolio File Missing' }) });
        await dialog.waitFor();
        const text = await dialog.textContent();
        assert.ok(text.includes('The portfolio file Away.ztvdb no longer exists.'), text);
        assert.ok(text.includes(`File: ${mine}`), text);
        assert.equal(await dialog.getByRole('button', { name: 'Recover' }).count(), 0);
        await dialog.getByRole('button', { name: 'Create New Portfolio' }).waitFor();
        await screenshot(page, 'portfolio-renamed-away');
        assert.deepEqual(defaultFiles(app), defaultsBefore, 'nothing was created in the data folder');

        // Open Portfolio… locates the file where it went.
        await app.queueDialogs([moved]);
        await dialog.getByRole('button', { name: 'Open Portfolio…' }).click();
        await dialog.waitFor({ state: 'detached' });
        await until(async () => (await app.invoke('get_portfolio_path')) === moved, 'the moved file is open');
        await itemsTable(page).getByText('Mine').waitFor();
        const names = (await app.invoke('list_items')).map((i) => i.name);
        assert.ok(!names.includes('While gone'), names.join(', '));
        assert.deepEqual(defaultFiles(app), defaultsBefore);
      },
      { tz: 'America/St_Johns' },
      { fresh: true },
    );
  });
});

describe('a damaged file at start-up', () => {
  it('is named, with the file opened instead, and nothing else opens in its place', async () => {
    await withApp(
      async (app) => {
        await app.invoke('save_item', { item: item('MIN', 'Mine') });
        const mine = await app.invoke('get_portfolio_path');
        const dead = `${app.root}/home/Dead.ztvdb`;
        await app.queueDialogs([dead]);
        await app.invoke('new_portfolio');
        // The last portfolio is damaged on disk: its first page (the schema, or the page that points to
        // the schema's pages) is overwritten after the file header.
        const fd = openSync(dead, 'r+');
        writeSync(fd, Buffer.alloc(3996, 0xff), 0, 3996, 100);
        closeSync(fd);

        const defaultsBefore = defaultFiles(app);
        const page = await openPage(browser, app);
        const dialog = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Portfolio Not Opened' }) });
        await dialog.waitFor();
        const text = await dialog.textContent();
        assert.ok(text.includes('The portfolio file Dead.ztvdb could not be opened. Suite.ztvdb is open instead.'), text);
        assert.ok(text.includes(`File: ${dead}`), text);
        assert.ok(text.includes(`portfolio database is corrupted at '${dead}'`), text);
        await screenshot(page, 'portfolio-startup-not-opened');
        await dialog.getByRole('button', { name: 'Close', exact: true }).click();
        await itemsTable(page).getByText('Mine').waitFor();
        assert.equal(await app.invoke('get_portfolio_path'), mine);
        // The data folder's default file, when the program made one before, was not written on the
        // damaged file's behalf.
        assert.deepEqual(defaultFiles(app), defaultsBefore);
      },
      { tz: 'Australia/Sydney' },
      { fresh: true },
    );
  });
});

function sqlite(file, sql) {
  const r = spawnSync('sqlite3', [file], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`);
  return r.stdout.trim().split('\n');
}

describe('a damaged file opened from the menu', () => {
  it('is recovered into a copy on "Recover", and the dialog names what was kept and what was left behind', async () => {
    await withApp(
      async (app) => {
        await app.invoke('save_item', { item: item('MIN', 'Mine') });
        const mine = await app.invoke('get_portfolio_path');
        const ledger = `${app.root}/home/Ledger.ztvdb`;
        await app.queueDialogs([ledger]);
        await app.invoke('new_portfolio');
        await app.invoke('open_recent_portfolio', { filePath: mine });
        // Apple and two transactions (a credit of 1,000 and a buy of 10 @ 20), a Total history made of
        // them; then the page of the transactions is overwritten.
        const [, pageSize, txPage] = sqlite(
          ledger,
          "INSERT INTO items (id, symbol, name, category) VALUES (3, 'APL', 'Apple', 'stock');\n" +
            "INSERT INTO tx (item_id, type, date, amount) VALUES (1, 'credit', 1709287200, 1000);\n" +
            "INSERT INTO tx (item_id, type, date, quantity, price) VALUES (3, 'buy', 1709373600, 10, 20);\n" +
            'INSERT INTO quote_history (item_id, timestamp, price) VALUES (3, 1709373600, 20), (2, 1709287200, 1000), ' +
            '(2, 1709373600, 1000);\n' +
            "PRAGMA journal_mode=DELETE;\nPRAGMA page_size;\nSELECT rootpage FROM sqlite_master WHERE name = 'tx';\n",
        );
        const size = Number(pageSize);
        const fd = openSync(ledger, 'r+');
        writeSync(fd, Buffer.alloc(size, 0xff), 0, size, (Number(txPage) - 1) * size);
        closeSync(fd);

        const page = await openPage(browser, app);
        await screenReady(page);
        await itemsTable(page).getByText('Mine').waitFor();
        await app.queueDialogs([ledger]);
        await app.menu('menu_open_portfolio');
        const offer = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Recover' }) });
        await offer.waitFor();
        assert.match(await offer.textContent(), /Do you want to try to recover the data into Ledger-recovered\.ztvdb\?/);
        await offer.getByRole('button', { name: 'Recover' }).click();

        const copy = `${app.root}/home/Ledger-recovered.ztvdb`;
        const told = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Portfolio Recovered' }) });
        await told.waitFor();
        const text = await told.textContent();
        assert.ok(text.includes(`Recovered data was opened from ${copy}.`), text);
        // CASH, TOTAL and Apple; both transactions and nothing else were lost.
        assert.match(text, /Recovered: 3 items, 0 of 2 transactions, [\d,]+ quotes, 0 recurring transactions/);
        assert.ok(text.includes('Left behind, because they could not be read: 2 transactions.'), text);
        assert.ok(text.includes(`The damaged file was left unchanged:`) && text.includes(ledger), text);
        await screenshot(page, 'portfolio-recovered-report');
        assert.equal(await page.getByRole('heading', { name: 'Portfolio File Repaired' }).count(), 0);
        assert.equal(await app.invoke('get_portfolio_path'), copy);
      },
      { tz: 'America/St_Johns' },
      { fresh: true },
    );
  });
});
