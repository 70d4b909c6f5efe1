// Opening portfolio files that cannot be opened now, as a person meets them in the window: a healthy
// file another program holds is busy (offered again, never "recovered" into a copy), a damaged file
// skipped at start-up is named beside the file opened instead, and a damaged file opened from the
// menu is recovered into a copy that tells what it kept and what it left behind, and a healthy file in a
// folder that cannot be written opens for reading, says so once and refuses writes with why.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  existsSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dialogOpened, launchBrowser, openPage, openPageWith, programPath, screenReady, screenshot, shownRows, until, withApp } from './harness.mjs';
import { itemsTable } from './screens/portfolio-screen.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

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

// ---- a damaged copy of the sample portfolio ---------------------------------------------------

const samplePath = path.join(path.dirname(programPath), 'resources', 'portfolios', 'Sample-Portfolio.ztvdb');
const rowsOf = (file, sql) =>
  sqlite(file, `.mode list\n${sql}\n`)
    .filter((l) => l !== '')
    .map((l) => l.split('|'));

// Where the sample's rows lie on disk: the page size and count, each table's pages (root first, then
// its leaves in key order with their row counts) and the rows themselves, in rowid order.
function sampleLayout() {
  const [pageSize, pageCount] = sqlite(samplePath, 'PRAGMA page_size;\nPRAGMA page_count;').map(Number);
  const pages = rowsOf(samplePath, 'SELECT name, path, pageno, pagetype, ncell FROM dbstat ORDER BY name, path;');
  const tree = (name) => pages.filter((p) => p[0] === name).map(([, at, pageno, type, ncell]) => ({ at, pageno: +pageno, type, ncell: +ncell }));
  const rows = {
    items: rowsOf(samplePath, 'SELECT id, name FROM items ORDER BY rowid;').map(([id, name]) => ({ id: +id, name })),
    tx: rowsOf(samplePath, 'SELECT id, item_id, type, date, quantity, price, amount FROM tx ORDER BY rowid;').map(
      ([id, item, type, date, quantity, price, amount]) => ({ id: +id, item: +item, type, date: +date, quantity: +quantity, price: +price, amount: +amount }),
    ),
    quote_history: rowsOf(samplePath, 'SELECT row_id, item_id, timestamp, price FROM quote_history ORDER BY rowid;').map(([id, item, at, price]) => ({
      id: +id,
      item: +item,
      at: +at,
      price: +price,
    })),
  };
  // The rows each leaf holds: a table's leaves hold its rows in rowid order.
  const leafOf = {};
  for (const name of Object.keys(rows)) {
    const nodes = tree(name);
    let next = 0;
    for (const leaf of nodes.filter((n) => n.type === 'leaf')) {
      // A row is reachable through its leaf and every page above it.
      const above = nodes.filter((n) => n.type !== 'leaf' && leaf.at.startsWith(n.at)).map((n) => n.pageno);
      for (const row of rows[name].slice(next, next + leaf.ncell)) leafOf[`${name}:${row.id}`] = [leaf.pageno, ...above];
      next += leaf.ncell;
    }
  }
  const root = (name) => Number(sqlite(samplePath, `SELECT rootpage FROM sqlite_master WHERE name = '${name}';`)[0]);
  return { pageSize, pageCount, rows, leafOf, root };
}

// The figures a person should see after the salvage, summed by hand from the sample's rows that lie
// on pages still whole: the items that were read (CASH and TOTAL always), their transactions, and
// their quotes; cash is the sum of the cash item's credits less its debits, each holding is valued
// at its newest quote that was kept, else at its newest trade's price.
function handFigures(layout, lost) {
  const kept = (table, row) => layout.leafOf[`${table}:${row.id}`].every((p) => !lost(p));
  const items = layout.rows.items.filter((i) => i.id <= 2 || kept('items', i));
  const itemIds = new Set([1, 2, ...items.map((i) => i.id)]);
  const tx = layout.rows.tx.filter((t) => kept('tx', t) && itemIds.has(t.item));
  const quotes = layout.rows.quote_history.filter((q) => kept('quote_history', q) && itemIds.has(q.item));
  const cash = tx.filter((t) => t.item === 1).reduce((s, t) => s + (t.type === 'credit' ? t.amount : t.type === 'debit' ? -t.amount : 0), 0);
  const holdings = items
    .filter((i) => i.id > 2)
    .map((i) => {
      const trades = tx.filter((t) => t.item === i.id && (t.type === 'buy' || t.type === 'sell')).sort((a, b) => a.date - b.date || a.id - b.id);
      const units = trades.reduce((s, t) => s + (t.type === 'buy' ? t.quantity : -t.quantity), 0);
      const own = quotes.filter((q) => q.item === i.id).sort((a, b) => a.at - b.at || a.id - b.id);
      const price = own.length > 0 ? own[own.length - 1].price : trades.length > 0 ? trades[trades.length - 1].price : null;
      return { name: i.name, units, price };
    });
  const total = cash + holdings.reduce((s, h) => s + (h.units && h.price ? h.units * h.price : 0), 0);
  return {
    counts: { items: items.length, tx: tx.length, quotes: quotes.length },
    lostCounts: {
      items: layout.rows.items.length - items.length,
      tx: layout.rows.tx.length - tx.length,
      quotes: layout.rows.quote_history.length - quotes.length,
    },
    cash,
    total,
    holdings,
  };
}

const money = (n) => n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const figure = (text) => Number(String(text).replace(/,/g, ''));
const counted = (n, one, many) => `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;

// What the window offers for the damaged file, followed as a person would: a report of an automatic
// salvage is read; "Portfolio Not Opened" at start-up is closed and the file chosen again from the
// Open Portfolio button's recent files; an offer to recover is taken (`beforeRecover` runs first).
// Answers the titles of the dialogs met, in order, and the last dialog (left open).
async function followTheWindow(page, fileName, beforeRecover) {
  const titles = [];
  const dialog = page.getByRole('dialog');
  for (;;) {
    await dialog.first().waitFor();
    const heading = (await dialog.first().getByRole('heading').first().textContent()).trim();
    titles.push(heading);
    if (heading === 'Portfolio Not Opened') {
      await dialog.first().getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.first().waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Open Portfolio' }).click();
      await page.getByRole('menuitem', { name: fileName }).click();
      continue;
    }
    const recover = dialog.first().getByRole('button', { name: 'Recover' });
    if (heading.startsWith('Error Loading') && (await recover.count()) > 0) {
      beforeRecover();
      await recover.click();
      const outcome = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: /^Portfolio Recover(ed|y Failed)$/ }) });
      await outcome.waitFor();
      titles.push((await outcome.getByRole('heading').first().textContent()).trim());
      return { titles, last: outcome };
    }
    return { titles, last: dialog.first() };
  }
}

describe('a damaged copy of the sample portfolio', () => {
  const layout = sampleLayout();
  const { pageSize, pageCount } = layout;
  // The leaf that holds Acme's newest quotes: losing it changes what Acme is worth.
  const acme = layout.rows.items.find((i) => i.name === 'Acme Industries').id;
  const newestAcme = layout.rows.quote_history.filter((q) => q.item === acme).at(-1).id;
  const quoteLeaf = layout.leafOf[`quote_history:${newestAcme}`][0];

  const overwrite = (page) => ({ bytes: (b) => b.fill(0xff, (page - 1) * pageSize + (page === 1 ? 100 : 0), page * pageSize), lost: (p) => p === page });
  // A page cut short is lost with those past it.
  const cut = (length) => ({ bytes: (b) => b.subarray(0, length), lost: (p) => p > Math.floor(length / pageSize) });
  const cases = [
    // An automatic salvage replaces the file and keeps the damaged original beside it.
    { name: 'cut in half', ...cut(Math.floor((pageCount * pageSize) / 2)), outcome: 'repaired' },
    { name: 'cut to four pages', ...cut(4 * pageSize), outcome: 'repaired' },
    // The file opens, a read meets the damage: "Recover" copies it into a new file.
    { name: 'a quote-table leaf page overwritten', ...overwrite(quoteLeaf), outcome: 'recovered' },
    { name: "the tx table's page overwritten", ...overwrite(layout.root('tx')), outcome: 'recovered' },
    // Nothing can be salvaged: the recovery fails and says what it left.
    { name: 'the schema page overwritten', ...overwrite(1), outcome: 'failed' },
    { name: "the items table's page overwritten", ...overwrite(layout.root('items')), outcome: 'failed' },
  ];
  const ways = [
    // The damaged file was the last one open: the next start meets it.
    [
      'at start-up',
      async (app, depot, damaged) => {
        await app.queueDialogs([depot]);
        await app.invoke('new_portfolio');
        for (const suffix of ['-wal', '-shm', '-journal']) rmSync(depot + suffix, { force: true });
        writeFileSync(depot, damaged);
        return openPageWith(browser, app, { timezoneId: 'Pacific/Chatham' });
      },
    ],
    [
      'through Open Portfolio',
      async (app, depot, damaged) => {
        writeFileSync(depot, damaged);
        const page = await openPageWith(browser, app, { timezoneId: 'Pacific/Chatham' });
        await screenReady(page);
        await app.queueDialogs([depot]);
        await page.getByRole('button', { name: 'Open Portfolio' }).click();
        await page.getByRole('menuitem', { name: 'Browse…' }).click();
        return page;
      },
    ],
  ];

  for (const c of cases) {
    for (const [how, arrive] of ways) {
      it(`${c.name}, ${how}: ${c.outcome}, with the figures a hand sum of the kept rows gives`, async () => {
        await withApp(
          async (app) => {
            const suite = await app.invoke('get_portfolio_path');
            const depot = `${app.root}/home/Depot.ztvdb`;
            const copy = `${app.root}/home/Depot-recovered.ztvdb`;
            const damaged = c.bytes(readFileSync(samplePath));
            const hand = handFigures(layout, c.lost);

            const page = await arrive(app, depot, damaged);
            // What the damaged file holds when "Recover" is asked for (an opening that went well as far
            // as it could may have written to it before it met the damage).
            let offered = damaged;
            const { titles, last } = await followTheWindow(page, 'Depot', () => (offered = readFileSync(depot)));
            const text = (await last.textContent()).replace(/\s+/g, ' ');
            await screenshot(page, `damaged-sample-${c.name.replace(/\W+/g, '-')}-${how.replace(/\W+/g, '-')}`);
            const seen = `${titles.join(' → ')}: ${text}`;

            if (c.outcome === 'failed') {
              assert.equal(titles.at(-1), 'Portfolio Recovery Failed', seen);
              assert.ok(text.includes('No new file was made, and the damaged file was left unchanged.'), seen);
              assert.ok(text.includes(`Damaged file: ${depot}`), seen);
              assert.ok(!existsSync(copy), 'no recovered file stays');
              assert.ok(readFileSync(depot).equals(offered), 'the damaged file is as it was');
              await last.getByRole('button', { name: 'Close', exact: true }).click();
              await screenReady(page);
              assert.equal(await app.invoke('get_portfolio_path'), suite);
              return;
            }

            const { counts, lostCounts } = hand;
            const recoveredCounts = new RegExp(
              `Recovered: ${counts.items} (of [\\d,]+ )?items, ${counts.tx.toLocaleString('en-US')} (of [\\d,]+ )?transactions, ` +
                `${counts.quotes.toLocaleString('en-US')} (of [\\d,]+ )?quotes`,
            );
            assert.match(text, recoveredCounts, seen);
            if (c.outcome === 'repaired') {
              assert.equal(titles.at(-1), 'Portfolio File Repaired', seen);
              // A file cut short: what stood past its end cannot be counted.
              assert.ok(text.includes('how many is not known'), seen);
              const kept = /kept unchanged as: (\S+Depot-corrupt-\S+\.ztvdb)/.exec(text);
              assert.ok(kept && readFileSync(kept[1]).equals(damaged), seen);
              assert.equal(await app.invoke('get_portfolio_path'), depot);
            } else {
              assert.equal(titles.at(-1), 'Portfolio Recovered', seen);
              const lost = [
                [lostCounts.items, 'item', 'items'],
                [lostCounts.tx, 'transaction', 'transactions'],
                [lostCounts.quotes, 'quote', 'quotes'],
              ]
                .filter(([n]) => n > 0)
                .map(([n, one, many]) => counted(n, one, many));
              assert.ok(text.includes(`Left behind, because they could not be read: ${lost.join(', ')}.`), seen);
              assert.ok(readFileSync(depot).equals(offered), 'the damaged file is as it was');
              assert.equal(await app.invoke('get_portfolio_path'), copy);
            }
            await last.getByRole('button', { name: 'Close', exact: true }).click();
            await screenReady(page);

            // The rows: every kept item with its units and price, Cash and the Total as summed by hand.
            const want = Object.fromEntries(
              [
                ['Total', money(hand.total)],
                ['Clearing Account', money(hand.cash)],
                ...hand.holdings.map((h) => [h.name, h.units ? `${h.units} @ ${h.price}` : '—']),
              ].sort(([a], [b]) => a.localeCompare(b)),
            );
            const shown = async () => {
              const rows = (await shownRows(page)).sort((a, b) => a.Name.localeCompare(b.Name));
              return Object.fromEntries(
                rows.map((r) => {
                  if (r.Name === 'Total' || r.Name === 'Clearing Account') return [r.Name, r['Last/Close']];
                  return [r.Name, r.Units === '—' || r.Units === '' ? '—' : `${figure(r.Units)} @ ${figure(r['Last/Close'])}`];
                }),
              );
            };
            await until(async () => JSON.stringify(await shown()) === JSON.stringify(want), 'the hand-summed figures').catch(async (err) => {
              err.message += `\nwant ${JSON.stringify(want)}\nshown ${JSON.stringify(await shown())}`;
              throw err;
            });
            await screenshot(page, `damaged-sample-${c.name.replace(/\W+/g, '-')}-${how.replace(/\W+/g, '-')}-rows`);
          },
          { tz: 'Pacific/Chatham' },
          { fresh: true },
        );
      });
    }
  }
});

// How the program is started with `folder` read-only. The superuser writes through a folder's mode,
// so as root the program runs in a mount namespace of its own where the folder is bound read-only
// over itself (the file system's read-only flag, which stops everyone); any other user gets the
// folder's mode 0555. Null when this machine allows neither (root without mount rights).
function readOnlyFolderStart(folder) {
  if (process.getuid() !== 0) {
    chmodSync(folder, 0o555);
    return { options: {}, restore: () => chmodSync(folder, 0o755) };
  }
  const unshare = ['unshare', '--mount', '--propagation', 'private', 'sh', '-c'];
  const bind = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift &&';
  const probe = spawnSync(unshare[0], [...unshare.slice(1), `${bind} touch "$1/probe"`, 'sh', folder, folder], { encoding: 'utf8' });
  if (!/Read-only file system/.test(probe.stderr ?? '')) return null;
  return { options: { launcher: [...unshare, `${bind} exec "$@"`, 'sh', folder] }, restore: () => undefined };
}

describe('a healthy file in a folder that cannot be written', () => {
  it('opens for reading, says once that it is read-only and why, and a save shows that text with no recovery offered', async (t) => {
    const folder = mkdtempSync(path.join(tmpdir(), 'zentrova-e2e-shared-'));
    const file = path.join(folder, 'Kept.ztvdb');
    try {
      // Made by the program itself, with an item and a monthly plan whose instances are all made.
      await withApp(async (app) => {
        await app.skipFirstStart();
        await app.queueDialogs([file]);
        await app.invoke('new_portfolio');
        const kept = await app.invoke('save_item', { item: item('KPT', 'Kept Item') });
        await app.invoke('save_recurring', {
          template: {
            id: '',
            item_id: '1',
            type: 'credit',
            frequency: 'monthly',
            start_date: '2024-01-01T12:00:00.000Z',
            end_date: '2024-03-01T12:00:00.000Z',
            quantity: null,
            price: null,
            amount: 100,
            taxes: 0,
            notes: null,
            last_generated_date: null,
          },
        });
        assert.equal((await app.invoke('list_transactions', { itemId: '1' })).length, 3);
        assert.ok(kept.id);
      });
      assert.deepEqual(readdirSync(folder), ['Kept.ztvdb']);
      const before = statSync(file);

      const start = readOnlyFolderStart(folder);
      if (!start) {
        t.skip('this machine lets the superuser neither make a mount namespace nor bind a folder read-only');
        return;
      }
      try {
        await withApp(
          async (app) => {
            await app.freshPortfolio();
            const page = await openPage(browser, app);
            await screenReady(page);
            await app.queueDialogs([file]);
            await app.menu('menu_open_portfolio');
            const told = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Portfolio File Read-Only' }) });
            await told.waitFor();
            const quoted = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
            const why = new RegExp(
              `^The portfolio file '${quoted(file)}' is read-only: ` +
                `(it lies on a read-only file system|its folder '${quoted(folder)}' cannot be written \\(Permission denied\\)); ` +
                'it is open for reading, and no change can be saved to it$',
            );
            const text = (await told.locator('p.message').textContent()).trim();
            assert.match(text, why);
            assert.equal(await told.getByRole('button', { name: 'Recover' }).count(), 0);
            await screenshot(page, 'portfolio-read-only-told');
            await told.getByRole('button', { name: 'Close', exact: true }).click();
            await told.waitFor({ state: 'detached' });
            await itemsTable(page).getByText('Kept Item').waitFor();

            // A save is refused with the same text; the file is healthy, so nothing offers to recover it.
            await page.getByRole('button', { name: 'Add Item' }).click();
            const form = page.locator('app-investment-item-form');
            await form.getByRole('heading', { name: 'Add Item' }).waitFor();
            await dialogOpened(form);
            await form.getByLabel('Name', { exact: true }).fill('Not Saved');
            await form.getByLabel('Symbol', { exact: true }).fill('NSV');
            await form.getByRole('button', { name: 'Add', exact: true }).click();
            const refused = page.locator('app-info-dialog').filter({ has: page.getByRole('heading', { name: 'Save Item Failed' }) });
            await refused.waitFor();
            const refusal = await refused.textContent();
            assert.ok(refusal.includes(`the portfolio file '${file}' is read-only: `), refusal);
            assert.ok(refusal.includes('; it is open for reading, and no change can be saved to it'), refusal);
            await screenshot(page, 'portfolio-read-only-save-refused');
            await refused.getByRole('button', { name: 'Close', exact: true }).click();
            assert.equal(await page.getByRole('button', { name: 'Recover' }).count(), 0);
            assert.deepEqual((await app.invoke('list_items')).map((i) => i.name).sort(), ['Clearing Account', 'Kept Item', 'Total']);
          },
          { tz: 'Pacific/Chatham', ...start.options },
        );
      } finally {
        start.restore();
      }
      // Nothing was written to the file or made beside it: no log, no index, no recovery copy.
      assert.deepEqual(readdirSync(folder), ['Kept.ztvdb']);
      assert.equal(statSync(file).mtimeMs, before.mtimeMs);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
