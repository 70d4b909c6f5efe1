// The portfolio screen against the real program: quote refresh with progress and cancel, selection,
// search and deletion, the table layout across restarts, the portfolio file actions, compaction and
// "Open in Browser". Quotes come from a loopback server the suite starts itself.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { dialogOpened, launchBrowser, openPage, screenshot, shownRows, until, withApp } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { itemRow, itemsTable, screenReady } from './screens/portfolio-screen.mjs';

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

function freshPortfolio(app, name = 'Suite') {
  return app.freshPortfolio(name);
}

// A quote server on the loopback server: the page under `prefix` for each symbol, the price in
// "div.quote".
function quoteServer(name, prefix) {
  return {
    name,
    url: `${quotes.url}${prefix}/{symbol}`,
    symbolSearchUrl: null,
    info: null,
    selectorMode: 'html',
    htmlSelector: 'div.quote',
    numberFormat: 'en-US',
    regex: '(?<price>[\\d.]+)',
    jsonPath: null,
    jsRendered: false,
    historical: null,
    updatedAt: null,
  };
}

function item(id, name, symbol, over = {}) {
  return {
    id,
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
    ...over,
  };
}

const quotePage = (price, holdMs = 0) => ({
  body: `<html><body><div class="quote">${price}</div></body></html>`,
  // A fresh wait for every request.
  get hold() {
    return holdMs > 0 ? new Promise((r) => setTimeout(r, holdMs)) : undefined;
  },
});

async function openScreen(app, options) {
  return screenReady(await openPage(browser, app, options));
}

// A transaction record for save_transaction: the given fields over empty ones.
const txRecord = (itemId, type, date, f) => ({
  id: '',
  item_id: itemId,
  type,
  date,
  quantity: null,
  price: null,
  amount: null,
  taxes: 0,
  notes: null,
  mirror_tx_id: null,
  recurring_id: null,
  ...f,
});

// A wait for the drawn rows' figures, by name whatever the rows' order: `cells` picks a row's
// figures; the answer waits until they are `want` ({name: figures}) and names `what` if they never are.
function figureWatcher(page, cells) {
  const byName = (rows) => Object.fromEntries(rows.sort(([a], [b]) => a.localeCompare(b)));
  const figures = async () => byName((await shownRows(page)).map((r) => [r.Name, cells(r)]));
  return (want, what) =>
    until(async () => same(await figures(), byName(Object.entries(want))), what).catch(async (err) => {
      err.message += `\n${JSON.stringify(await figures())}`;
      throw err;
    });
}

const names = async (page) => (await shownRows(page)).map((r) => r.Name);
const selectedNames = async (page) => (await shownRows(page)).filter((r) => r.selected).map((r) => r.Name);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const selectedText = (page) => page.evaluate(() => window.getSelection()?.toString() ?? '');

describe('quote refresh', () => {
  it('shows progress, cancels, and an immediate restart shows every new price without a cancel mark', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Refresh');
      await app.invoke('save_server', { server: quoteServer('Loop', '/r') });
      const symbols = Array.from({ length: 25 }, (_, i) => `R${String(i + 1).padStart(2, '0')}`);
      for (const [i, s] of symbols.entries()) await app.invoke('save_item', { item: item(String(100 + i), `Item ${s}`, s, { serverId: 'Loop' }) });
      // The first run: three pages answer after 300 ms, the others wait until the test lets them go.
      let release;
      const gate = new Promise((r) => (release = r));
      let heldAnswered = 0;
      for (const [i, s] of symbols.entries()) {
        if (i < 3) {
          quotes.set(`/r/${s}`, quotePage('10.00', 300));
        } else {
          const hold = gate.then(() => new Promise((r) => setTimeout(r, 300))).then(() => void (heldAnswered += 1));
          quotes.set(`/r/${s}`, { ...quotePage('10.00'), hold });
        }
      }

      // A tall window and table, so that all 27 rows are drawn at once.
      await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), portfolioPanelSplitPct: 85 } });
      const page = await openScreen(app, { beforeGoto: (p) => p.setViewportSize({ width: 1280, height: 1500 }) });
      await until(async () => (await names(page)).length === 27, 'all 27 rows drawn');

      const update = page.getByRole('button', { name: 'Update Quotes' });
      await update.click();
      const cancel = page.getByRole('button', { name: 'Cancel Update' });
      await cancel.waitFor();
      const status = page.locator('.status-text');
      await until(async () => /^Downloading [1-3] \/ 25…$/.test(await status.textContent()), 'progress of the first pages');
      assert.equal(await cancel.evaluate((b) => getComputedStyle(b).color), 'rgb(239, 108, 0)');
      assert.ok(
        (await shownRows(page)).some((r) => r.spinning),
        'rows being fetched spin',
      );
      await screenshot(page, 'portfolio-refresh-running');

      await cancel.click();
      await update.waitFor();
      assert.equal(await update.evaluate((b) => getComputedStyle(b).color), 'rgb(25, 118, 210)');
      // New prices, answered at once; the cancelled run's held pages come back only afterwards.
      for (const [i, s] of symbols.entries()) quotes.set(`/r/${s}`, quotePage(`${20 + i}.50`));
      await update.click();
      release();
      const want = symbols.map((s, i) => [`Item ${s}`, `${20 + i}.50`]);
      await until(async () => {
        const rows = await shownRows(page);
        return want.every(([n, p]) => rows.some((r) => r.Name === n && r['Last/Close'] === p && !r.spinning));
      }, 'every new price shown');
      await update.waitFor();
      await until(async () => /^Last updated: /.test(await status.textContent()), 'the last-update status');
      // The cancelled run's held pages answer; what they bring must change nothing shown.
      await until(() => heldAnswered === symbols.length - 3, 'the held pages answered');
      await page.waitForTimeout(1000);
      const rows = await shownRows(page);
      for (const [n, p] of want) {
        const r = rows.find((x) => x.Name === n);
        assert.equal(r['Last/Close'], p, n);
        assert.equal(r.marked, false, `${n} has no update error mark`);
      }
      await screenshot(page, 'portfolio-refreshed');
    });
  });

  it('the status of a run with failures and a failed row open the reasons', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Issues');
      await app.invoke('save_server', { server: quoteServer('Issues', '/issues') });
      quotes.set('/issues/GOOD', quotePage('10.50'));
      await app.invoke('save_item', { item: item('50', 'Good One', 'GOOD', { serverId: 'Issues' }) });
      await app.invoke('save_item', { item: item('51', 'Gone One', 'GONE', { serverId: 'Issues' }) });
      const page = await openScreen(app);
      await page.getByRole('button', { name: 'Update Quotes' }).click();
      const status = page.getByRole('button', { name: /^Last updated: .*\(! 1 issues\)$/ });
      await status.waitFor();
      await status.click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Quote Update Issues' });
      await dialog.getByText('This item could not be updated; it keeps its previous quote.').waitFor();
      const details = await dialog
        .locator('.details, pre')
        .first()
        .innerText()
        .catch(() => dialog.innerText());
      assert.match(details, /Gone One \(GONE\): \S/);
      assert.doesNotMatch(details, /Good One/);
      await screenshot(page, 'refresh-issues');
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await itemRow(page, 'Gone One').locator('.price-error').click();
      await dialog.getByText('Gone One (GONE): ').waitFor();
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
    });
  });

  it('two items with one symbol keep their own prices', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Twins');
      await app.invoke('save_server', { server: quoteServer('North', '/north') });
      await app.invoke('save_server', { server: quoteServer('South', '/south') });
      quotes.set('/north/TWIN', quotePage('111.11', 300));
      quotes.set('/south/TWIN', quotePage('222.22'));
      await app.invoke('save_item', { item: item('40', 'Twin North', 'TWIN', { serverId: 'North' }) });
      await app.invoke('save_item', { item: item('41', 'Twin South', 'TWIN', { serverId: 'South' }) });
      const page = await openScreen(app);
      await page.getByRole('button', { name: 'Update Quotes' }).click();
      await until(async () => /^Last updated: /.test((await page.locator('.status-text').textContent()) ?? ''), 'the run to end');
      const rows = await shownRows(page);
      assert.equal(rows.find((r) => r.Name === 'Twin North')['Last/Close'], '111.11');
      assert.equal(rows.find((r) => r.Name === 'Twin South')['Last/Close'], '222.22');
      await page.reload();
      await itemsTable(page).waitFor();
      await until(async () => {
        const again = await shownRows(page);
        return (
          again.find((r) => r.Name === 'Twin North')?.['Last/Close'] === '111.11' && again.find((r) => r.Name === 'Twin South')?.['Last/Close'] === '222.22'
        );
      }, 'the stored prices after a reload');
    });
  });
});

describe('selection, search and deletion', () => {
  it('selects the first row, extends by Shift, follows the search and guards the Delete key', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Select');
      for (const [id, n, s] of [
        ['50', 'Alpha', 'AAA'],
        ['51', 'Beta', 'BBB'],
        ['52', 'Gamma', 'GGG'],
        ['53', 'Delta', 'DDD'],
      ]) {
        await app.invoke('save_item', { item: item(id, n, s) });
      }
      const page = await openScreen(app);
      const system = (await app.invoke('list_items')).filter((i) => i.isSystem).map((i) => i.name);
      // Unsorted: items by name, then the system items; the first row is selected.
      await until(async () => same(await names(page), ['Alpha', 'Beta', 'Delta', 'Gamma', ...system]), 'the item order');
      await until(async () => same(await selectedNames(page), ['Alpha']), 'the first row selected');
      assert.equal(await page.locator('.item-count').textContent(), `${4 + system.length} Items`);

      // Shift with ArrowDown adds the next row; again changes nothing.
      await itemsTable(page).focus();
      await page.keyboard.press('Shift+ArrowDown');
      await until(async () => same(await selectedNames(page), ['Alpha', 'Beta']), 'two rows after Shift+ArrowDown');
      await page.keyboard.press('Shift+ArrowDown');
      await page.waitForTimeout(300);
      assert.deepEqual(await selectedNames(page), ['Alpha', 'Beta']);
      const sum = page.locator('.selection-sum');
      assert.equal(await sum.count(), 0, 'no sum without known values');

      // A press dragged over a name selects its text and, as a click, the row; then Shift-click from
      // that anchor (rows, not text), then Ctrl-click off.
      const name = await itemRow(page, 'Delta').locator('.name .fit').boundingBox();
      await page.mouse.move(name.x + 1, name.y + name.height / 2);
      await page.mouse.down();
      await page.mouse.move(name.x + name.width + 20, name.y + name.height / 2, { steps: 4 });
      await page.mouse.up();
      await until(async () => same(await selectedNames(page), ['Delta']), 'Delta alone');
      assert.equal(await selectedText(page), 'Delta', 'the text of a cell stays selectable');
      // The Shift-click still gives the table the keyboard focus a press gives it.
      await page.evaluate(() => document.activeElement?.blur());
      await itemRow(page, 'Alpha').click({ modifiers: ['Shift'] });
      await until(async () => same(await selectedNames(page), ['Alpha', 'Beta', 'Delta']), 'the range Alpha..Delta');
      assert.equal(await selectedText(page), '', 'a Shift-click selects rows, not their text');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Portfolio items', 'the table focused');
      await itemRow(page, 'Beta').click({ modifiers: ['Control'] });
      await until(async () => same(await selectedNames(page), ['Alpha', 'Delta']), 'Beta toggled off');

      // A search that hides the selection selects the first shown non-system row.
      await page.getByRole('button', { name: 'Filter portfolio items' }).click();
      const field = page.getByPlaceholder('Filter by name, symbol, or category');
      await field.waitFor();
      await until(async () => (await page.evaluate(() => document.activeElement?.tagName)) === 'INPUT', 'the field focused');
      await field.pressSequentially('gg');
      await until(async () => same(await names(page), ['Gamma']), 'the search for the symbol GGG');
      await until(async () => same(await selectedNames(page), ['Gamma']), 'Gamma selected');
      assert.equal(await page.locator('.item-count').textContent(), `1/${4 + system.length} Items`);
      assert.equal(await page.locator('.item-count').getAttribute('aria-label'), `Visible portfolio items 1/${4 + system.length} Items`);

      // The Delete key in the field edits the text and deletes nothing.
      await field.press('Home');
      await field.press('Delete');
      assert.equal(await field.inputValue(), 'g');
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal((await app.invoke('list_items')).length, 4 + system.length);

      await page.getByRole('button', { name: 'Clear filter' }).click();
      await until(async () => (await names(page)).length === 4 + system.length, 'every row back');
      assert.equal(await field.count(), 0, 'the field closed');

      // Cash and one stock selected: "Delete Item" asks about the stock alone.
      const cash = (await app.invoke('list_items')).find((i) => i.id === '1').name;
      await itemRow(page, 'Beta').click();
      await itemRow(page, cash).click({ modifiers: ['Control'] });
      await until(async () => same(await selectedNames(page), ['Beta', cash]), 'Beta and the cash item');
      await page.getByRole('button', { name: 'Delete Item' }).click();
      const confirm = page.getByRole('dialog');
      await confirm.getByText('Delete "Beta" (BBB)? This action cannot be undone.').waitFor();
      await confirm.getByRole('button', { name: 'Delete' }).click();
      await confirm.waitFor({ state: 'detached' });
      await until(async () => !(await names(page)).includes('Beta'), 'Beta gone');
      assert.deepEqual(
        (await app.invoke('list_items'))
          .filter((i) => !i.isSystem)
          .map((i) => i.name)
          .sort(),
        ['Alpha', 'Delta', 'Gamma'],
      );
      assert.deepEqual(await selectedNames(page), [cash]);
    });
  });

  it("deleting a currency item switches its dependents' conversion off", async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Convert');
      await app.invoke('save_item', { item: item('60', 'Euro Dollar', 'EURUSD', { category: 'currency' }) });
      await app.invoke('save_item', { item: item('61', 'Paris Stock', 'PAR', { currencyConversionEnabled: true, currencyConversionItemId: '60' }) });
      await app.invoke('save_item', { item: item('62', 'Lyon Stock', 'LYO', { currencyConversionEnabled: true, currencyConversionItemId: ' 60 ' }) });
      const page = await openScreen(app);
      await itemRow(page, 'Euro Dollar').click();
      await until(async () => same(await selectedNames(page), ['Euro Dollar']), 'the currency item selected');
      await itemsTable(page).focus();
      await page.keyboard.press('Delete');
      const confirm = page.getByRole('dialog');
      await confirm.getByText('Currency item is referenced by "Lyon Stock", and 1 more. Do you really want to delete it?').waitFor();
      await confirm.getByRole('button', { name: 'Delete' }).click();
      await confirm.waitFor({ state: 'detached' });
      await until(async () => !(await names(page)).includes('Euro Dollar'), 'the currency item gone');
      const left = Object.fromEntries((await app.invoke('list_items')).map((i) => [i.id, i]));
      assert.equal(left['60'], undefined);
      assert.equal(left['61'].currencyConversionEnabled, false);
      assert.equal(left['62'].currencyConversionEnabled, false);
    });
  });
});

describe('layout', () => {
  it('a column move, a resize without sort, the split and the zoom survive a restart', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Layout');
      for (const [id, n] of [
        ['70', 'Omega'],
        ['71', 'Kappa'],
        ['72', 'Sigma'],
      ])
        await app.invoke('save_item', { item: item(id, n, n.slice(0, 3).toUpperCase()) });
      // Omega: a day's change of +1.23 % and a longer one back to 300 days ago.
      const midnight = new Date(new Date().toISOString().slice(0, 10) + 'T00:00:00Z').getTime();
      const at = (ms) => new Date(ms).toISOString();
      await app.invoke('save_bulk_quotes', {
        rows: [
          [midnight - 300 * 86_400_000 + 43_200_000, 90],
          [midnight - 86_400_000 + 43_200_000, 100],
          [midnight + 60_000, 101.23],
        ].map(([t, price]) => ({ id: '', item_id: '70', timestamp: at(t), price, open: null, low: null, high: null, volume: null })),
      });
      const page = await openScreen(app);
      const heads = () =>
        page
          .locator('.header .hcell .htext')
          .allTextContents()
          .then((t) => t.map((s) => s.trim()));
      await until(async () => (await heads())[0] === 'Cat.', 'the default order');
      // At the default widths both change cells show their whole figure; a span that does not fit
      // beside it is what the cell leaves out.
      await until(async () => /^\+1\.23%( \(1 day\))?$/.test((await shownRows(page)).find((r) => r.Name === 'Omega')?.['Last %'] ?? ''), "Omega's day change");
      const omega = (await shownRows(page)).find((r) => r.Name === 'Omega');
      assert.match(omega['1y Interval %'], /^\+12\.48%( \(\d+ days\))?$/);
      assert.equal(omega['Last/Close'], '101.23');
      await screenshot(page, 'portfolio-table');

      // Move "Units" to the front.
      const units = page.locator('.hcell').filter({ hasText: 'Units' });
      const first = page.locator('.hcell').first();
      const from = await units.boundingBox();
      const to = await first.boundingBox();
      await page.mouse.move(from.x + 20, from.y + from.height / 2);
      await page.mouse.down();
      for (let x = from.x + 20; x > to.x; x -= 40) await page.mouse.move(x, from.y + from.height / 2);
      await page.mouse.move(to.x + 5, to.y + to.height / 2);
      await page.mouse.up();
      await until(async () => (await heads())[0] === 'Units', 'Units moved to the front');

      // Widen "Name" by its handle: the release changes no sort.
      const nameHead = page.locator('.hcell').filter({ hasText: 'Name' });
      const handle = nameHead.locator('.resize-handle');
      const before = (await nameHead.boundingBox()).width;
      const h = await handle.boundingBox();
      await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
      await page.mouse.down();
      await page.mouse.move(h.x + 60, h.y + h.height / 2, { steps: 5 });
      await page.mouse.move(h.x + 120, h.y + h.height / 2, { steps: 5 });
      await page.mouse.up();
      await until(async () => (await nameHead.boundingBox()).width > before + 80, 'the wider Name column');
      await page.waitForTimeout(300);
      assert.equal(await page.locator('.sort-arrow').count(), 0, 'no sort from the resize');

      // Drag the splitter 100 pixels down, then zoom to 150 %.
      const split = await page.locator('.splitter').boundingBox();
      await page.mouse.move(split.x + 200, split.y + 3);
      await page.mouse.down();
      await page.mouse.move(split.x + 200, split.y + 103, { steps: 5 });
      await page.mouse.up();
      await page.locator('button.tb', { hasText: '100%' }).click();
      await page.getByRole('menuitem', { name: '150%' }).click();
      await until(async () => (await app.invoke('get_settings')).portfolioZoomPct === 150, 'the zoom stored');
      const stored = await app.invoke('get_settings');
      assert.equal(stored.portfolioColumnOrder[0], 'quantity');
      assert.ok(stored.portfolioColumnWidthsPct.name > 18, `name width ${stored.portfolioColumnWidthsPct.name}`);
      assert.equal(stored.portfolioSortColumn ?? null, null);
      assert.ok(stored.portfolioPanelSplitPct > 60 && stored.portfolioPanelSplitPct < 75, `split ${stored.portfolioPanelSplitPct}`);

      await page.reload();
      await itemsTable(page).waitFor();
      await until(async () => (await heads())[0] === 'Units', 'the order after a restart');
      await until(async () => (await page.locator('.viewport .row').first().boundingBox())?.height === 42, 'rows 28 × 1.5 high');
      const upper = await page.locator('section.upper').boundingBox();
      const screen = await page.locator('app-portfolio .screen').boundingBox();
      assert.ok(Math.abs(upper.height - (screen.height * stored.portfolioPanelSplitPct) / 100) < 2, `upper panel ${upper.height} of ${screen.height}`);
      const widthNow = (await page.locator('.hcell').filter({ hasText: 'Name' }).boundingBox()).width;
      assert.ok(widthNow > before + 80, `Name ${widthNow} after the restart`);
      assert.equal(await page.locator('.sort-arrow').count(), 0);

      // A header click sorts; the next click turns the direction.
      const mine = async () => (await names(page)).filter((n) => ['Omega', 'Kappa', 'Sigma'].includes(n));
      await page.locator('.hcell').filter({ hasText: 'Name' }).click();
      await until(async () => same(await mine(), ['Kappa', 'Omega', 'Sigma']), 'sorted by name');
      await page.locator('.hcell').filter({ hasText: 'Name' }).click();
      await until(async () => same(await mine(), ['Sigma', 'Omega', 'Kappa']), 'sorted by name, descending');
      await until(async () => (await app.invoke('get_settings')).portfolioSortDirection === 'desc', 'the sort stored');
      await screenshot(page, 'portfolio-zoom-150');
    });
  });
});

describe('narrow columns', () => {
  it('a narrow window never shows a figure cut at its start: numbers shrink or hide whole', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await openScreen(app, { contextOptions: { viewport: { width: 1280, height: 800 } } });
      const numeric = ['Last %', 'Last/Close', 'Interval %', 'Units', 'Invested Value', '+/- Investment', 'Total Invest %'];
      const wide = await shownRows(page);
      let hidden = 0;
      let shrunk = 0;
      for (const width of [1100, 900, 700, 560]) {
        await page.setViewportSize({ width, height: 800 });
        await until(async () => (await page.locator('.header .hcell').first().boundingBox())?.width > 0, 'the table laid out');
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const rows = await shownRows(page);
        for (const [i, row] of rows.entries()) {
          for (const head of numeric.flatMap((n) => Object.keys(row).filter((k) => k.endsWith(n)))) {
            const text = row[head];
            assert.ok(text === '\u2026' || !text.includes('\u2026'), `${row.Name} ${head} at ${width}px shows "${text}"`);
            if (text === '\u2026') hidden++;
            else
              assert.ok(
                wide[i][head].startsWith(text) || text.startsWith(wide[i][head].split(' (')[0]),
                `${row.Name} ${head} at ${width}px: "${text}" for "${wide[i][head]}"`,
              );
          }
        }
        shrunk += await page.locator('.viewport .row .cell span[style*="font-size"]').count();
      }
      assert.ok(hidden + shrunk > 0, 'the narrow widths made some figure shrink or hide');
      await screenshot(page, 'narrow-numbers');
    });
  });

  it('the column titles are read whole at 1280 and 1024 pixels, drawn smaller where they need it', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await openScreen(app, { contextOptions: { viewport: { width: 1280, height: 800 } } });
      for (const width of [1280, 1024]) {
        await page.setViewportSize({ width, height: 700 });
        await until(async () => (await page.locator('.header .hcell').first().boundingBox())?.width > 0, 'the table laid out');
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const titles = await page
          .locator('.header .htext')
          .evaluateAll((els) => els.map((e) => ({ text: e.textContent.trim(), cut: e.scrollWidth > e.clientWidth, size: e.style.fontSize })));
        assert.equal(titles.length, 10);
        for (const t of titles) assert.equal(t.cut, false, `"${t.text}" cut at ${width}px`);
        if (width === 1024)
          assert.ok(
            titles.some((t) => t.size !== '' && t.size !== '1em'),
            JSON.stringify(titles),
          );
      }
      await screenshot(page, 'portfolio-header-1024');
    });
  });

  it('a long name and an old time that do not fit keep their start and end in an ellipsis', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Narrow');
      await app.invoke('save_item', { item: item('80', 'Intercontinental Consolidated Holdings Preferred', 'ICHP') });
      await app.invoke('save_bulk_quotes', {
        rows: [{ id: '', item_id: '80', timestamp: '2023-11-28T21:00:00.000Z', price: 12.5, open: null, low: null, high: null, volume: null }],
      });
      const page = await openScreen(app, { contextOptions: { viewport: { width: 760, height: 700 } } });
      const row = itemRow(page, 'Intercontinental Consolidated Holdings Preferred');
      await row.waitFor();
      const fits = await row.evaluate((r) =>
        [...r.querySelectorAll('.fit')].map((f) => {
          const cell = f.closest('.cell').getBoundingClientRect();
          return {
            text: f.textContent,
            overflowing: f.scrollWidth > f.clientWidth,
            ellipsis: getComputedStyle(f).textOverflow === 'ellipsis',
            startShown: f.getBoundingClientRect().left >= cell.left - 0.5,
          };
        }),
      );
      await screenshot(page, 'portfolio-narrow');
      assert.equal(fits.length, 2, JSON.stringify(fits));
      assert.equal(fits[0].text, 'Intercontinental Consolidated Holdings Preferred');
      assert.match(fits[1].text, /^Nov 28, 2023 /);
      for (const f of fits) assert.deepEqual([f.overflowing, f.ellipsis, f.startShown], [true, true, true], f.text);
    });
  });
});

describe('portfolio files', () => {
  it('after an Open Recent a column resize keeps the new file active', async () => {
    await withApp(async (app) => {
      const first = await freshPortfolio(app, 'First');
      const second = `${app.root}/home/Second.ztvdb`;
      await app.queueDialogs([second]);
      await app.invoke('new_portfolio');
      const page = await openScreen(app);
      await page.getByRole('button', { name: 'Open Portfolio' }).click();
      await page.getByRole('menuitem', { name: 'First' }).click();
      await until(async () => (await app.invoke('get_portfolio_path')) === first, 'the recent file opened');
      await until(async () => (await page.title()) === 'Brantheon \u2014 First', 'the title of the opened file');
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });

      const h = await page.locator('.hcell').filter({ hasText: 'Units' }).locator('.resize-handle').boundingBox();
      await page.mouse.move(h.x + 5, h.y + 5);
      await page.mouse.down();
      await page.mouse.move(h.x + 65, h.y + 5, { steps: 4 });
      await page.mouse.up();
      await until(async () => (await app.invoke('get_settings')).portfolioColumnWidthsPct?.quantity > 6.5, 'the widths stored');
      await page.waitForTimeout(500);
      assert.equal(await app.invoke('get_portfolio_path'), first);
    });
  });

  it('a recent file that was deleted fails to open and leaves the menu', async () => {
    await withApp(async (app) => {
      const gone = await freshPortfolio(app, 'Gone');
      const kept = `${app.root}/home/Kept.ztvdb`;
      await app.queueDialogs([kept]);
      await app.invoke('new_portfolio');
      rmSync(gone);
      const page = await openScreen(app);
      await page.getByRole('button', { name: 'Open Portfolio' }).click();
      await page.getByRole('menuitem', { name: 'Gone' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: 'Open Portfolio Failed' }).waitFor();
      assert.match(await dialog.textContent(), /Gone\.ztvdb/);
      assert.match(await dialog.textContent(), /recent/i);
      await screenshot(page, 'portfolio-recent-gone');
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      assert.equal(await app.invoke('get_portfolio_path'), kept);
      await page.getByRole('button', { name: 'Open Portfolio' }).click();
      await page.getByRole('menuitem', { name: 'Browse…' }).waitFor();
      assert.equal(await page.getByRole('menuitem', { name: 'Gone' }).count(), 0);
      assert.ok(!(await app.invoke('get_settings')).recentPortfolios.includes(gone));
    });
  });

  it('a failure told to the user is written to the log with what the dialog says', async () => {
    await withApp(async (app) => {
      const gone = await freshPortfolio(app, 'Lost');
      await app.queueDialogs([`${app.root}/home/Other.ztvdb`]);
      await app.invoke('new_portfolio');
      rmSync(gone);
      const page = await openScreen(app);
      await page.getByRole('button', { name: 'Open Portfolio' }).click();
      await page.getByRole('menuitem', { name: 'Lost' }).click();
      await page.getByRole('dialog').getByRole('heading', { name: 'Open Portfolio Failed' }).waitFor();
      const line = `[failure] Open Portfolio Failed: Could not load the portfolio file because it no longer exists. | File: ${gone} The missing file was removed from the recent portfolio list.`;
      await until(async () => (await app.invoke('read_log_content')).includes(line), 'the failure in the log');
      const logged = (await app.invoke('read_log_content')).split('\n').filter((l) => l.includes('[failure]'));
      assert.equal(logged.length, 1, logged.join('\n'));
      assert.match(logged[0], /page/);
    });
  });

  it('a cancelled Browse… clears the loading overlay and changes nothing', async () => {
    await withApp(async (app) => {
      const file = await freshPortfolio(app, 'Stay');
      const page = await openScreen(app);
      let opened = 0;
      page.on('request', (r) => {
        if (r.url().includes('/invoke/open_portfolio')) opened++;
      });
      await app.queueDialogs([null]);
      await page.getByRole('button', { name: 'Open Portfolio' }).click();
      await page.getByRole('menuitem', { name: 'Browse…' }).click();
      await until(() => opened === 1, 'the open call');
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      assert.equal(await page.locator('.cdk-overlay-container .mat-mdc-menu-panel').count(), 0);
      assert.equal(await app.invoke('get_portfolio_path'), file);
      await itemsTable(page).waitFor();
    });
  });

  it('compaction from the menu shows progress, then the sizes', async () => {
    await withApp(async (app) => {
      const file = await freshPortfolio(app, 'Compact');
      const page = await openScreen(app);
      await app.menu('menu_compact_portfolio');
      const result = page.getByRole('dialog').filter({ hasText: 'Portfolio compaction completed.' });
      await result.getByRole('heading', { name: 'Compact Portfolio' }).waitFor();
      const text = await result.textContent();
      assert.ok(text.includes(`File: ${file}`), text);
      assert.match(text, /Before: \d+\.\d\d MB/);
      assert.match(text, /After: \d+\.\d\d MB/);
      assert.match(text, /Reclaimed: \d+\.\d\d MB/);
      await page.getByRole('dialog').filter({ hasText: 'Compacting portfolio file' }).waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('dialog').count(), 1);
      await result.getByRole('button', { name: 'Close', exact: true }).click();
      await result.waitFor({ state: 'detached' });
    });
  });
});

describe('open in browser', () => {
  it('opens the address the core fetches: every placeholder filled, the symbol fully encoded', async () => {
    await withApp(async (app) => {
      await freshPortfolio(app, 'Browser');
      const server = quoteServer('Pages', '/p');
      server.url = `${quotes.url}/p/{symbol}/{day}.{month}.{year}/{day}?s={symbol}`;
      await app.invoke('save_server', { server });
      const symbol = "BRK B!'()*";
      await app.invoke('save_item', { item: item('80', 'Berkshire', symbol, { serverId: 'Pages' }) });
      const opened = [];
      const page = await openScreen(app, {
        beforeGoto: (p) =>
          p.route('**/invoke/open_url', async (route) => {
            opened.push(JSON.parse(route.request().postData() ?? '{}').url);
            await route.fulfill({ contentType: 'application/json', body: '{"ok":null}' });
          }),
      });
      const now = new Date();
      const two = (n) => String(n).padStart(2, '0');
      const enc = 'BRK%20B%21%27%28%29%2A';
      const day = `${two(now.getUTCDate())}.${two(now.getUTCMonth() + 1)}.${now.getUTCFullYear()}`;
      const path = `/p/${enc}/${day}/${two(now.getUTCDate())}`;
      quotes.set(path, quotePage('321.00'));

      await itemRow(page, 'Berkshire').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Open in Browser' }).click();
      await until(() => opened.length === 1, 'the open_url call');
      assert.equal(opened[0], `${quotes.url}${path}?s=${enc}`);

      // The core fetches the very same address.
      await itemRow(page, 'Berkshire').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Update Quote' }).click();
      await until(async () => (await shownRows(page)).find((r) => r.Name === 'Berkshire')?.['Last/Close'] === '321.00', 'the fetched price');
      assert.equal(quotes.hits(`${path}?s=${enc}`), 1);
    });
  });
});

describe('cash and total', () => {
  const zone = 'Europe/Berlin';
  // Runs body(app, stock) on a program in Berlin whose fresh portfolio `file` holds one stock.
  const withStock = (file, name, symbol, body) =>
    withApp(
      async (app) => {
        await freshPortfolio(app, file);
        await body(app, await app.invoke('save_item', { item: item('', name, symbol) }));
      },
      { tz: zone },
    );

  // A person in Berlin deposits 1,000, then saves a monthly plan of 2 units at 50 from the 1st of the
  // month three months back, 00:30: four buys (one a month, the one after the clock change at 00:30
  // too). Acme's last price is 60. Cash 1,000 − 4 × 100 = 600; Total 600 + 8 × 60 = 1,080; the
  // Total's last change is against its value after the previous buy, when the 8 units had no quote yet
  // and were worth their buys' price: 600 + 8 × 50 = 1,000, so +8.00 %.
  it('a savings plan saved in the item dialog shows in the Cash and Total rows at once', async () => {
    await withStock('Plan', 'Acme Plan', 'APL', async (app, acme) => {
      const now = new Date();
      const yesterday = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() - 1, 16));
      await app.invoke('save_quote', { row: { id: '', item_id: acme.id, timestamp: yesterday.toISOString(), price: 60 } });
      const deposit = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - 4, 15, 10));
      await app.invoke('save_transaction', {
        tx: {
          id: '',
          item_id: '1',
          type: 'credit',
          date: deposit.toISOString(),
          quantity: null,
          price: null,
          amount: 1000,
          taxes: 0,
          notes: 'deposit',
          mirror_tx_id: null,
          recurring_id: null,
        },
      });
      const page = await openScreen(app, { contextOptions: { timezoneId: zone } });
      const price = async (name) => (await shownRows(page)).find((r) => r.Name === name)?.['Last/Close'];
      await until(async () => (await price('Total')) === '1,000.00' && (await price('Clearing Account')) === '1,000.00', 'cash and total before the plan');

      await itemRow(page, 'Acme Plan').dblclick();
      const dialog = page.locator('app-investment-item-form');
      await dialog.getByRole('tab', { name: 'Investment' }).click();
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      const txDialog = page.locator('app-transaction-form-dialog');
      await dialogOpened(txDialog);
      await txDialog.getByText('Recurring').click();
      const first = new Date(now.getFullYear(), now.getMonth() - 3, 1);
      const pad = (n) => String(n).padStart(2, '0');
      await txDialog.getByLabel('Start Date', { exact: true }).fill(`${first.getFullYear()}-${pad(first.getMonth() + 1)}-01`);
      await txDialog.getByLabel('Start Date', { exact: true }).press('Tab');
      await txDialog.getByLabel('Start Time', { exact: true }).fill('00:30');
      await txDialog.getByLabel('Start Time', { exact: true }).press('Tab');
      await txDialog.getByLabel('Units', { exact: true }).fill('2');
      await txDialog.getByLabel('Price', { exact: true }).fill('50');
      await txDialog.getByRole('button', { name: 'Save Recurring' }).click();
      await txDialog.waitFor({ state: 'detached' });
      const buys = (await app.invoke('list_transactions', { itemId: acme.id })).filter((t) => t.recurring_id);
      assert.equal(buys.length, 4, JSON.stringify(buys.map((b) => b.date)));
      // Every buy at 00:30 on the 1st in Berlin, whichever side of a clock change.
      for (const b of buys) {
        const local = new Date(b.date).toLocaleString('sv-SE', { timeZone: zone });
        assert.match(local, /^\d{4}-\d{2}-01 00:30:00$/, b.date);
      }

      // Without a reload, and without a spinner left on either row.
      await until(async () => {
        const rows = await shownRows(page);
        const cash = rows.find((r) => r.Name === 'Clearing Account');
        const total = rows.find((r) => r.Name === 'Total');
        return (
          cash?.['Last/Close'] === '600.00' && total?.['Last/Close'] === '1,080.00' && !cash.spinning && !total.spinning && /^\+8\.00%/.test(total['Last %'])
        );
      }, 'cash 600, total 1,080 and +8.00 %').catch(async (err) => {
        err.message += `\n${JSON.stringify(await shownRows(page))}`;
        throw err;
      });
      await screenshot(page, 'portfolio-plan-cash-total');
    });
  });

  // The start-up's log line names the cash balance and the Total's value even when the latest prices
  // answer after the lists: the first price read is held back until the page has written the line
  // (as it did before the prices came) or has drawn its rows for a while. In Berlin: a deposit of
  // 1,234.50, then 3 Acme at 100 with taxes 1.50 at 00:30 on the clock-change day; Acme closes at
  // 110 the day after. Cash 1,234.50 − 301.50 = 933; Total 933 + 3 × 110 = 1,263.
  it('the load summary in the log shows the cash balance and the Total once the prices are read', async () => {
    await withStock('Summary', 'Acme Summary', 'ASU', async (app, acme) => {
      const tx = (fields) =>
        app.invoke('save_transaction', {
          tx: { id: '', quantity: null, price: null, amount: null, taxes: 0, notes: null, mirror_tx_id: null, recurring_id: null, ...fields },
        });
      await tx({ item_id: '1', type: 'credit', date: '2026-10-24T10:00:00.000Z', amount: 1234.5 });
      await tx({ item_id: acme.id, type: 'buy', date: '2026-10-24T22:30:00.000Z', quantity: 3, price: 100, taxes: 1.5 });
      await app.invoke('save_quote', { row: { id: '', item_id: acme.id, timestamp: '2026-10-26T15:00:00.000Z', price: 110 } });
      let summaryWritten = false;
      let held = false;
      const page = await openScreen(app, {
        contextOptions: { timezoneId: zone },
        beforeGoto: async (p) => {
          await p.route('**/invoke/log_info', (route) => {
            if (route.request().postData()?.includes('loaded portfolio DB')) summaryWritten = true;
            return route.continue();
          });
          await p.route('**/invoke/get_latest_prices', async (route) => {
            if (!held) {
              held = true;
              await until(async () => summaryWritten || (await p.locator('.viewport .row').count()) === 3, 'the summary or the rows');
              if (!summaryWritten) await new Promise((r) => setTimeout(r, 500));
            }
            await route.continue();
          });
        },
      });
      assert.equal(held, true);
      const summary = async () => (await app.invoke('read_log_content')).split('\n').find((l) => l.includes('loaded portfolio DB'));
      await until(async () => (await summary()) !== undefined, 'the load summary');
      assert.match(
        await summary(),
        /loaded portfolio DB Summary\.ztvdb, #items=3, cash-item-balance=933 \(#transactions=2\), total-item invested-value=1,263 \(#transactions=0\), in \d+ ms$/,
      );
      const price = async (name) => (await shownRows(page)).find((r) => r.Name === name)?.['Last/Close'];
      await until(async () => (await price('Clearing Account')) === '933.00' && (await price('Total')) === '1,263.00', 'cash 933 and total 1,263 in the table');
    });
  });
});

describe('figures after paste and delete', () => {
  // In Sydney: a deposit of 1,000 on 2 Nov; Fresh Buy: 5 @ 50 + 1 on 5 Nov and no quote; Quoted: 2 @ 40
  // on 3 Nov, quoted 45 on 10 Nov. Cash 1,000 − 251 − 80 = 669. Fresh Buy is worth its trade price,
  // 5 × 50 = 250 (share 250 / 1,009 = 24.78 %), Quoted 2 × 45 = 90: Total 669 + 250 + 90 = 1,009.00.
  // A pasted copy of Quoted buys 2 @ 40 again (cash 589) and carries the quote: Total 1,019.00. Its
  // delete names its 1 transaction and the +80.00 the cash gets back: 669.00 and 1,009.00 again.
  it('the Total follows a paste and a delete at once, and a holding without a quote is worth its trade price', async () => {
    const zone = 'Australia/Sydney';
    await withApp(
      async (app) => {
        await freshPortfolio(app, 'Figures');
        const fresh = await app.invoke('save_item', { item: item('', 'Fresh Buy', 'FRB') });
        const quoted = await app.invoke('save_item', { item: item('', 'Quoted', 'QTD') });
        for (const t of [
          txRecord('1', 'credit', '2026-11-02T10:00:00+11:00', { amount: 1000 }),
          txRecord(quoted.id, 'buy', '2026-11-03T10:00:00+11:00', { quantity: 2, price: 40 }),
          txRecord(fresh.id, 'buy', '2026-11-05T10:00:00+11:00', { quantity: 5, price: 50, taxes: 1 }),
        ])
          await app.invoke('save_transaction', { tx: t });
        await app.invoke('save_quote', { row: { id: '', item_id: quoted.id, timestamp: '2026-11-10T16:00:00+11:00', price: 45 } });

        const page = await openScreen(app, { contextOptions: { timezoneId: zone } });
        const expectFigures = figureWatcher(page, (r) => [r['Last/Close'], r['Invested Value'], r['Total Invest %'], r.spinning ? 'spinning' : '']);
        await expectFigures(
          {
            'Fresh Buy': ['50.00', '250', '24.78%', ''],
            Quoted: ['45.00', '90', '8.92%', ''],
            'Clearing Account': ['669.00', '669', '66.30%', ''],
            Total: ['1,009.00', '1,009', '100.00%', ''],
          },
          'the figures before the paste',
        );

        await itemRow(page, 'Quoted').locator('.name').click();
        await page.getByRole('button', { name: 'Copy', exact: true }).click();
        await until(() => page.getByRole('button', { name: 'Paste', exact: true }).isEnabled(), 'Paste enabled');
        await page.getByRole('button', { name: 'Paste', exact: true }).click();
        // 250 + 90 + 90 + 589 = 1,019.
        await expectFigures(
          {
            'Fresh Buy': ['50.00', '250', '24.53%', ''],
            Quoted: ['45.00', '90', '8.83%', ''],
            'Quoted Copy': ['45.00', '90', '8.83%', ''],
            'Clearing Account': ['589.00', '589', '57.80%', ''],
            Total: ['1,019.00', '1,019', '100.00%', ''],
          },
          'the Total of the rows after the paste',
        );

        await itemRow(page, 'Quoted Copy').locator('.name').click();
        await page.getByRole('button', { name: /Delete Item/ }).click();
        const confirm = page.locator('app-confirm-dialog');
        await confirm
          .getByText('Delete "Quoted Copy" (QTD) and its 1 transaction; the clearing account changes by +80.00. This action cannot be undone.')
          .waitFor();
        await screenshot(page, 'portfolio-delete-copy-confirm');
        await confirm.getByRole('button', { name: 'Delete' }).click();
        await confirm.waitFor({ state: 'detached' });
        await expectFigures(
          {
            'Fresh Buy': ['50.00', '250', '24.78%', ''],
            Quoted: ['45.00', '90', '8.92%', ''],
            'Clearing Account': ['669.00', '669', '66.30%', ''],
            Total: ['1,009.00', '1,009', '100.00%', ''],
          },
          'the figures after the delete, without a reload',
        );
        await screenshot(page, 'portfolio-after-paste-and-delete');
      },
      { tz: zone },
    );
  });
});

describe('figures after a refresh', () => {
  // In St John's: a deposit of 1,000; Fresh: 5 @ 50 + 1, no quote yet, its server answers 404;
  // Quoted: 2 @ 40, quoted 45, its server answers 47; Other: 1 @ 100, quoted 100, no server. Cash
  // 1,000 − 251 − 80 − 100 = 569. Another program then stores Other at 130, and Update Quotes runs:
  // Fresh keeps its trade-price worth 5 × 50 = 250 with "Error" for its price, Quoted is worth
  // 2 × 47 = 94 and Other 130, read with the Total that counts it: 569 + 250 + 94 + 130 = 1,043.
  // Shares 250 / 1,043 = 23.97 %, 94 / 1,043 = 9.01 %, 130 / 1,043 = 12.46 %, 569 / 1,043 = 54.55 %.
  // +/- Investment of Quoted: 94 / 80 − 1 = +17.50 %.
  it('a held item whose refresh fails keeps its worth, and the rows and the Total come from one read', async () => {
    const zone = 'America/St_Johns';
    await withApp(
      async (app) => {
        const file = await freshPortfolio(app, 'OneRead');
        await app.invoke('save_server', { server: quoteServer('Fails', '/fails') });
        await app.invoke('save_server', { server: quoteServer('Answers', '/answers') });
        quotes.set('/answers/QTD', quotePage('47'));
        const fresh = await app.invoke('save_item', { item: item('', 'Fresh', 'FRS', { serverId: 'Fails' }) });
        const quoted = await app.invoke('save_item', { item: item('', 'Quoted', 'QTD', { serverId: 'Answers' }) });
        const other = await app.invoke('save_item', { item: item('', 'Other', 'OTH') });
        for (const t of [
          txRecord('1', 'credit', '2026-11-02T10:00:00-03:30', { amount: 1000 }),
          txRecord(quoted.id, 'buy', '2026-11-03T10:00:00-03:30', { quantity: 2, price: 40 }),
          txRecord(other.id, 'buy', '2026-11-04T10:00:00-03:30', { quantity: 1, price: 100 }),
          txRecord(fresh.id, 'buy', '2026-11-05T10:00:00-03:30', { quantity: 5, price: 50, taxes: 1 }),
        ])
          await app.invoke('save_transaction', { tx: t });
        await app.invoke('save_quote', { row: { id: '', item_id: quoted.id, timestamp: '2026-11-10T16:00:00-03:30', price: 45 } });
        await app.invoke('save_quote', { row: { id: '', item_id: other.id, timestamp: '2026-11-10T16:00:00-03:30', price: 100 } });

        const page = await openScreen(app, { contextOptions: { timezoneId: zone } });
        // A failed price is drawn as its icon's glyph name and "Error".
        const expectFigures = figureWatcher(page, (r) => [
          r['Last/Close'].replace(/^error_outline\s*/, ''),
          r['Invested Value'],
          r['Total Invest %'],
          r['+/- Investment'],
        ]);
        await expectFigures(
          {
            Fresh: ['50.00', '250', '24.78%', '-0.40%'],
            Quoted: ['45.00', '90', '8.92%', '+12.50%'],
            Other: ['100.00', '100', '9.91%', '0.00%'],
            'Clearing Account': ['569.00', '569', '56.39%', '—'],
            Total: ['1,009.00', '1,009', '100.00%', '—'],
          },
          'the figures before the refresh',
        );

        // Another program stores a quote of Other (1 December 2026, 16:00 UTC).
        const written = spawnSync('sqlite3', [file], {
          input: `INSERT INTO quote_history (item_id, timestamp, price) VALUES (${other.id}, ${Date.UTC(2026, 11, 1, 16) / 1000}, 130);`,
          encoding: 'utf8',
        });
        assert.equal(written.status, 0, written.stderr);

        await page.getByRole('button', { name: 'Update Quotes' }).click();
        await expectFigures(
          {
            Fresh: ['Error', '250', '23.97%', '-0.40%'],
            Quoted: ['47.00', '94', '9.01%', '+17.50%'],
            Other: ['130.00', '130', '12.46%', '+30.00%'],
            'Clearing Account': ['569.00', '569', '54.55%', '—'],
            Total: ['1,043.00', '1,043', '100.00%', '—'],
          },
          'the rows and the Total of one read after the refresh',
        );
        const title = await page.locator('.header .hcell', { hasText: '+/- Investment' }).getAttribute('title');
        assert.match(title ?? '', /^\+\/- Investment: .*dividends.*cost basis$/);
        await screenshot(page, 'portfolio-after-refresh-one-read');
      },
      { tz: zone },
    );
  });
});

describe('holdings after a write', () => {
  // A person in Berlin holds Hand Check: a dividend of 30 − 4.50 tax before the first buy, buys of
  // 10 @ 100 + 5 and 10 @ 120 + 5 (the second at 02:30 before the October clock change), a dividend
  // of 30 − 4.50 at the second 02:30, and a sale of 15 @ 150 − 7. Left: 5 units of the second lot,
  // cost 5 × 120.50 = 602.50; at 160 worth 800; +/- (800 + 25.50) / 602.50 − 1 = +37.01 %. Other Item:
  // 2 @ 50, worth 110. Cash −16 (the mirrors). Shares of 851 + 110 − 16 = 945: 90.05 %, 11.64 %.
  // A buy of 5 @ 170 saved in the item dialog (mirroring off) makes 10 units costing 1,452.50, worth
  // 1,600: +11.91 %, share 1,651 / 1,745 = 94.61 %; a copy pasted after it carries the new buy.
  it('the row, and a copy made after the write, follow a transaction saved in the item dialog', async () => {
    const zone = 'Europe/Berlin';
    await withApp(
      async (app) => {
        await freshPortfolio(app, 'Hand');
        const hand = await app.invoke('save_item', { item: item('', 'Hand Check', 'HAND') });
        const other = await app.invoke('save_item', { item: item('', 'Other Item', 'OTHR') });
        for (const t of [
          txRecord(hand.id, 'dividend', '2026-10-20T12:00:00+02:00', { amount: 30, taxes: 4.5 }),
          txRecord(hand.id, 'buy', '2026-10-24T10:00:00+02:00', { quantity: 10, price: 100, taxes: 5 }),
          txRecord(hand.id, 'buy', '2026-10-25T02:30:00+02:00', { quantity: 10, price: 120, taxes: 5 }),
          txRecord(hand.id, 'dividend', '2026-10-25T02:30:00+01:00', { amount: 30, taxes: 4.5 }),
          txRecord(hand.id, 'sell', '2026-10-26T10:00:00+01:00', { quantity: 15, price: 150, taxes: 7 }),
          txRecord(other.id, 'buy', '2026-10-25T02:15:00+01:00', { quantity: 2, price: 50 }),
        ])
          await app.invoke('save_transaction', { tx: t });
        for (const [id, price] of [
          [hand.id, 160],
          [other.id, 55],
        ])
          await app.invoke('save_quote', { row: { id: '', item_id: id, timestamp: '2026-10-27T17:30:00+01:00', price } });
        await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), autoMirrorClearingTransaction: false } });

        const page = await openScreen(app, { contextOptions: { timezoneId: zone } });
        const figures = async (name) => {
          const r = (await shownRows(page)).find((x) => x.Name === name);
          return r && [r.Units, r['Invested Value'], r['+/- Investment'], r['Total Invest %']];
        };
        const expectFigures = (name, want) =>
          until(async () => same(await figures(name), want), `${name}: ${want.join(', ')}`).catch(async (err) => {
            err.message += `\n${JSON.stringify(await shownRows(page))}`;
            throw err;
          });
        // The dividends reached the cash row by their mirrors: the shares are of 800 + 110 − 16 = 894.
        await expectFigures('Hand Check', ['5', '800', '+37.01%', '89.49%']);
        await expectFigures('Other Item', ['2', '110', '+10.00%', '12.30%']);
        await expectFigures('Clearing Account', ['—', '-16', '—', '-1.79%']);

        // Selected first: the chart reads the item's transactions before the write.
        await itemRow(page, 'Hand Check').locator('.name').click();
        await until(
          async () => JSON.parse((await page.locator('app-price-chart').getAttribute('data-chart-state')) ?? 'null')?.markers?.length > 0,
          'the chart with its markers',
        );
        await itemRow(page, 'Hand Check').dblclick();
        const dialog = page.locator('app-investment-item-form');
        await dialog.getByRole('tab', { name: 'Investment' }).click();
        await dialog.getByRole('button', { name: 'Add', exact: true }).click();
        const txDialog = page.locator('app-transaction-form-dialog');
        await dialogOpened(txDialog);
        await txDialog.getByLabel('Price', { exact: true }).fill('170');
        await txDialog.getByLabel('Units', { exact: true }).fill('5');
        await txDialog.getByRole('button', { name: 'Create Transaction' }).click();
        await txDialog.waitFor({ state: 'detached' });
        // The open dialog lists the buy just saved (its five rows before it).
        const listed = dialog.locator('cdk-virtual-scroll-viewport [role=row]');
        await until(async () => (await listed.count()) === 6 && (await listed.filter({ hasText: '170' }).count()) === 1, 'the new buy listed in the dialog');
        await dialog.getByRole('button', { name: 'Close', exact: true }).click();
        await dialog.waitFor({ state: 'detached' });
        // 1,600 of 1,600 + 110 − 16 = 1,694 (the buy was saved with mirroring off).
        await expectFigures('Hand Check', ['10', '1,600', '+11.91%', '94.45%']);

        await itemRow(page, 'Hand Check').locator('.name').click();
        await page.getByRole('button', { name: 'Copy', exact: true }).click();
        await until(() => page.getByRole('button', { name: 'Paste', exact: true }).isEnabled(), 'Paste enabled');
        await page.getByRole('button', { name: 'Paste', exact: true }).click();
        await until(async () => same((await figures('Hand Check Copy'))?.slice(0, 3), ['10', '1,600', '+11.91%']), 'the copy with 10 units').catch(
          async (err) => {
            err.message += `\n${JSON.stringify(await shownRows(page))}`;
            throw err;
          },
        );
        await screenshot(page, 'portfolio-holdings-after-write');
      },
      { tz: zone },
    );
  });
});
