// The price chart against the real program: default range, drag zoom and reset, comparison in
// percent, quick selection changes, context menu, double-clicks and a quote refresh while zoomed.
// The portfolio is made through the bridge: three items with daily quotes, one with transactions
// and a loopback quote server.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openPage, screenReady, screenshot, startApp, until, withApp } from './harness.mjs';
import { startQuoteServer } from './quote-server.mjs';
import { itemRow } from './screens/portfolio-screen.mjs';

const kDayMs = 86_400_000;
const kRefreshedPrice = 123.45;

let browser;
let app;
let quoteServer;
let fixture;

// Daily quotes at 16:00 UTC for `days` days ending yesterday.
function dailyQuotes(itemId, days, price, volume) {
  const today = new Date();
  const end = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate() - 1, 16);
  const rows = [];
  for (let i = 0; i < days; i++) {
    const t = end - (days - 1 - i) * kDayMs;
    rows.push({ id: '', item_id: itemId, timestamp: new Date(t).toISOString(), price: Math.round(price(i) * 100) / 100, volume: volume ? volume(i) : null });
  }
  return rows;
}

// Saves a plain item of the category "Chart" on `target` and answers it.
function saveItem(target, symbol, name, color, serverId = null) {
  return target.invoke('save_item', {
    item: {
      id: '',
      symbol,
      name,
      category: 'Chart',
      color,
      note: null,
      serverId,
      importServerId: null,
      importSymbol: null,
      currencyConversionEnabled: false,
      currencyConversionItemId: null,
      isSystem: false,
    },
  });
}

async function makeFixture() {
  await app.freshPortfolio();
  const settings = await app.invoke('get_settings');
  await app.invoke('save_settings', { settings: { ...settings, portfolioChartDefaultRange: 'Max' } });
  await app.invoke('save_server', {
    server: {
      name: 'Loopback Quotes',
      url: `${quoteServer.url}/q/{symbol}`,
      symbolSearchUrl: null,
      info: '',
      selectorMode: 'html',
      htmlSelector: 'span.last',
      numberFormat: 'en-US',
      regex: '([0-9.]+)',
      jsonPath: null,
      jsRendered: false,
      updatedAt: null,
    },
  });
  const item = (symbol, name, color, serverId = null) => saveItem(app, symbol, name, color, serverId);
  const alpha = await item('CHA', 'Chart Alpha', '#2e7d32', 'Loopback Quotes');
  const beta = await item('CHB', 'Chart Beta', '#e91e63');
  const gamma = await item('CHC', 'Chart Gamma', '#ff6f00');
  const alphaRows = dailyQuotes(
    alpha.id,
    1300,
    (i) => 100 + 10 * Math.sin(i / 40) + i * 0.02,
    (i) => 1000 + (i % 7) * 150,
  );
  await app.invoke('save_bulk_quotes', { rows: alphaRows });
  const betaRows = dailyQuotes(beta.id, 900, (i) => 50 + 5 * Math.cos(i / 30) + i * 0.01);
  await app.invoke('save_bulk_quotes', { rows: betaRows });
  await app.invoke('save_bulk_quotes', { rows: dailyQuotes(gamma.id, 1100, (i) => 200 - i * 0.03 + 8 * Math.sin(i / 25)) });
  const tx = (type, at, quantity, price, amount) =>
    app.invoke('save_transaction', { tx: { id: '', item_id: alpha.id, type, date: at, quantity, price, amount, taxes: 0, notes: null } });
  const buyAt = alphaRows[200].timestamp;
  await tx('buy', buyAt, 10, alphaRows[200].price, 10 * alphaRows[200].price);
  await tx('buy', buyAt, 10, alphaRows[200].price, 10 * alphaRows[200].price);
  await tx('sell', alphaRows[600].timestamp, 5, alphaRows[600].price, 5 * alphaRows[600].price);
  await tx('dividend', alphaRows[700].timestamp, null, null, 12);
  return { alpha, beta, gamma, buyAt, alphaRows, betaRows, betaStart: Date.parse(betaRows[0].timestamp) };
}

before(async () => {
  quoteServer = await startQuoteServer({ '/q/CHA': { body: `<html><body><span class="last">${kRefreshedPrice}</span></body></html>` } });
  browser = await launchBrowser();
  app = await startApp();
  fixture = await makeFixture();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await quoteServer?.close();
});

// A fresh page on the fixture with Playwright's clock installed (time still flows until paused).
async function chartPage() {
  const page = await openPage(browser, app, { beforeGoto: (p) => p.clock.install() });
  await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
  await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
  return page;
}

// Runs body on a fresh page; the program's output and the page's console go with a failure.
async function withPage(body) {
  const page = await chartPage();
  try {
    await body(page);
  } catch (err) {
    err.message += `\n--- page console ---\n${page.consoleLines.slice(-30).join('\n')}\n--- program ---\n${app.output().slice(-3000)}`;
    throw err;
  } finally {
    await page.context().close();
  }
}

const chartElement = (page) => page.locator('app-price-chart');
const rangeBox = (page) => page.getByRole('combobox', { name: 'Time range' });

async function chartState(page) {
  const text = await chartElement(page).getAttribute('data-chart-state');
  return text ? JSON.parse(text) : null;
}

// Waits for a drawn state that satisfies check and answers it.
async function drawn(page, check, what) {
  let last = null;
  try {
    await until(async () => {
      last = await chartState(page);
      return last !== null && check(last);
    }, what);
  } catch (err) {
    err.message += `\nlast chart state: ${JSON.stringify(last)?.slice(0, 1500)}`;
    throw err;
  }
  return last;
}

async function dblClickPayload(page) {
  const text = await chartElement(page).getAttribute('data-chart-dblclick');
  return text ? JSON.parse(text) : null;
}

const showsOnly = (item) => (s) => s.hasData && s.quotes.length === 1 && s.quotes[0].itemId === item.id;

async function selectOnly(page, item, range = 'Max') {
  await itemRow(page, item.name).locator('.name').click();
  return drawn(page, (s) => showsOnly(item)(s) && s.activeRange === range, `${item.name} drawn on ${range}`);
}

// Page coordinates of a point of the plot given in canvas pixels.
async function toPage(page, x, y) {
  const box = await chartElement(page).locator('canvas').boundingBox();
  return { x: box.x + x, y: box.y + y };
}

async function drag(page, fromX, toX, y) {
  const a = await toPage(page, fromX, y);
  const b = await toPage(page, toX, y);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 8 });
  await page.mouse.up();
}

// The share of the plot's pixel columns whose pixel just above the time axis is drawn more densely
// than a grid line draws it: the volume bars stand on the axis across the whole window.
function coveredColumnsAtBase(page, area) {
  return chartElement(page)
    .locator('canvas')
    .evaluate((canvas, a) => {
      const ratio = window.devicePixelRatio || 1;
      const left = Math.ceil((a.left + 5) * ratio);
      const right = Math.floor((a.right - 5) * ratio);
      const row = canvas.getContext('2d').getImageData(left, Math.round((a.bottom - 3) * ratio), right - left, 1).data;
      let covered = 0;
      for (let i = 3; i < row.length; i += 4) if (row[i] > 60) covered += 1;
      return covered / (right - left);
    }, area);
}

// Two display frames: enough for the page to draw what an event changed.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const dayText = (ms) => new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' }).format(ms);

describe('price chart', () => {
  it('draws one item with its markers, and the chosen range becomes the default for the next item', async () => {
    await withPage(async (page) => {
      const first = await selectOnly(page, fixture.alpha);
      assert.equal(first.quotes[0].points, 1300);
      assert.match(first.quotes[0].legend, /^Chart Alpha \(3\.\dy perf\. [+-]\d+\.\d\d%; [+-]\d+\.\d\d% p\.a\.\)$/);
      assert.deepEqual(
        first.markers.map((m) => m.label),
        ['B2', 'S', '$'],
      );
      assert.ok(first.breakEven > 90 && first.breakEven < 130, `break-even ${first.breakEven}`);
      assert.equal(first.volumeBars, 1300);
      const covered = await coveredColumnsAtBase(page, first.area);
      assert.ok(covered > 0.9, `volume bars cover ${covered} of the columns`);
      assert.ok(first.yearLines >= 3, `year lines ${first.yearLines}`);

      await rangeBox(page).click();
      await page.getByRole('option', { name: '1W', exact: true }).click();
      const week = await drawn(page, (s) => s.activeRange === '1W' && s.quotes[0]?.points <= 7, 'the 1W window');
      assert.ok(week.quotes[0].first.x >= Date.now() - 7 * kDayMs - 120_000);

      await selectOnly(page, fixture.beta, '1W');
      await until(async () => (await rangeBox(page).textContent()).includes('1W'), 'the selector on 1W');
      await until(async () => (await app.invoke('get_settings')).portfolioChartDefaultRange === '1W', 'the stored 1W');

      await rangeBox(page).click();
      await page.getByRole('option', { name: 'Max', exact: true }).click();
      await drawn(page, (s) => s.activeRange === 'Max' && s.quotes[0]?.points === 900, 'back on Max');
      await until(async () => (await app.invoke('get_settings')).portfolioChartDefaultRange === 'Max', 'the stored Max');
    });
  });

  it('a drag over the middle third zooms to it, "Reset" returns to "Max", and a 5 px drag does nothing', async () => {
    await withPage(async (page) => {
      const full = await selectOnly(page, fixture.alpha);
      const { left, right, top, bottom } = full.area;
      const width = right - left;
      const midY = (top + bottom) / 2;
      await drag(page, left + width / 3, left + (2 * width) / 3, midY);
      const zoomed = await drawn(page, (s) => s.isZoomed && s.activeRange === 'Custom', 'the zoomed window');
      const span = full.xMax - full.xMin;
      assert.ok(Math.abs(zoomed.xMin - (full.xMin + span / 3)) < span * 0.03, 'the window starts a third in');
      assert.ok(Math.abs(zoomed.xMax - (full.xMin + (2 * span) / 3)) < span * 0.03, 'the window ends two thirds in');
      await until(async () => (await rangeBox(page).textContent()).includes('Custom'), 'the selector on Custom');
      const panel = chartElement(page).locator('.panel');
      await panel.getByText('Zoom', { exact: true }).waitFor();
      await panel.getByText(`${dayText(zoomed.xMin)} – ${dayText(zoomed.xMax)}`, { exact: true }).waitFor();
      // The legend speaks of the visible window only.
      assert.match(zoomed.quotes[0].legend, /^Chart Alpha \(1\.\dy perf\./);
      await page.mouse.move((await toPage(page, left + width / 2, midY)).x, (await toPage(page, left + width / 2, midY)).y);
      await screenshot(page, 'chart-zoomed');

      await panel.getByRole('button', { name: 'Reset' }).click();
      const reset = await drawn(page, (s) => !s.isZoomed && s.activeRange === 'Max', 'the reset view');
      assert.equal(reset.xMin, full.xMin);
      assert.equal(reset.xMax, full.xMax);
      await until(async () => (await rangeBox(page).textContent()).includes('Max'), 'the selector on Max');
      assert.equal(await panel.getByRole('button', { name: 'Reset' }).count(), 0);

      const before = reset.draws;
      await drag(page, left + width / 2, left + width / 2 + 5, midY);
      const after = await drawn(page, (s) => s.draws > before, 'a draw after the short drag');
      assert.equal(after.isZoomed, false);
      assert.equal(after.activeRange, 'Max');
      assert.equal(after.xMin, full.xMin);
      assert.equal(after.xMax, full.xMax);
    });
  });

  it('with no locale chosen, the legend, the axis and the zoom window follow the system locale', async () => {
    assert.equal((await app.invoke('get_settings')).locale ?? '', '');
    const page = await openPage(browser, app, { contextOptions: { locale: 'de-DE' } });
    try {
      await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      const full = await selectOnly(page, fixture.alpha);
      assert.match(full.quotes[0].legend, /^Chart Alpha \(3,\dy perf\. [+-]\d+,\d\d%; [+-]\d+,\d\d% p\.a\.\)$/);
      const { left, right, top, bottom } = full.area;
      await drag(page, left + (right - left) / 3, left + (2 * (right - left)) / 3, (top + bottom) / 2);
      const zoomed = await drawn(page, (s) => s.isZoomed, 'the zoomed window');
      const de = (ms) => new Intl.DateTimeFormat('de-DE', { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' }).format(ms);
      await chartElement(page)
        .locator('.panel')
        .getByText(`${de(zoomed.xMin)} – ${de(zoomed.xMax)}`, { exact: true })
        .waitFor();
      await screenshot(page, 'chart-system-locale');
    } finally {
      await page.context().close();
    }
  });

  // On "Max" each line runs from its item's first quote, where it is 0 %, to its last: the change
  // the table shows for "max". Alpha's and Beta's last values are worked out here from their quotes.
  it('two items are drawn as percent changes, each from its own first quote on "Max"', async () => {
    await withPage(async (page) => {
      await selectOnly(page, fixture.alpha);
      await itemRow(page, fixture.beta.name)
        .locator('.name')
        .click({ modifiers: ['Control'] });
      const both = await drawn(page, (s) => s.quotes.length === 2 && s.hasData, 'two lines');
      assert.deepEqual(
        both.quotes.map((q) => q.itemId),
        [fixture.alpha.id, fixture.beta.id],
      );
      for (const [q, rows] of [
        [both.quotes[0], fixture.alphaRows],
        [both.quotes[1], fixture.betaRows],
      ]) {
        assert.equal(q.points, rows.length, `${q.itemId} draws every quote`);
        assert.deepEqual([q.first.x, q.first.y], [Date.parse(rows[0].timestamp), 0], `${q.itemId} starts at 0 at its first quote`);
        const change = ((rows.at(-1).price - rows[0].price) / rows[0].price) * 100;
        assert.ok(Math.abs(q.last.y - change) < 1e-9, `${q.itemId} ends at ${change}, drawn ${q.last.y}`);
        assert.match(q.legend, / perf\. [+-]\d+\.\d\d%/);
      }
      // No markers, break-even or volume for several items.
      assert.deepEqual(both.markers, []);
      assert.equal(both.breakEven, null);
      assert.equal(both.volumeBars, 0);
      await screenshot(page, 'chart-two-items');
    });
  });

  it('an item with a single quote beside another leaves the other line whole', async () => {
    const single = await saveItem(app, 'CHS', 'Chart Single', '#6a1b9a');
    const at = fixture.alphaRows[1200].timestamp;
    await app.invoke('save_quote', { row: { id: '', item_id: single.id, timestamp: at, price: 42 } });
    try {
      await withPage(async (page) => {
        await selectOnly(page, fixture.alpha);
        await itemRow(page, 'Chart Single')
          .locator('.name')
          .click({ modifiers: ['Control'] });
        const both = await drawn(page, (s) => s.quotes.length === 2 && s.hasData, 'two lines');
        const [alpha, one] = both.quotes;
        assert.equal(alpha.points, fixture.alphaRows.length, 'every quote of Alpha is drawn');
        assert.equal(alpha.first.x, Date.parse(fixture.alphaRows[0].timestamp));
        assert.deepEqual([one.points, one.first.x, one.first.y], [1, Date.parse(at), 0]);
        assert.ok(both.xMin <= alpha.first.x && both.xMax >= alpha.last.x, `the axis spans Alpha: ${both.xMin}..${both.xMax}`);
        await screenshot(page, 'chart-single-quote-item');
      });
    } finally {
      await app.invoke('delete_item', { id: single.id });
    }
  });

  it('Arrow Down twice within 120 ms draws only the last item', async () => {
    await withPage(async (page) => {
      await selectOnly(page, fixture.alpha);
      const names = (await page.getByRole('table', { name: 'Portfolio items' }).locator('.row .name').allTextContents()).map((t) => t.trim());
      const at = names.indexOf(fixture.alpha.name);
      assert.deepEqual(names.slice(at, at + 3), [fixture.alpha.name, fixture.beta.name, fixture.gamma.name]);
      await page.evaluate(() => {
        window.__chartItems = [];
        const el = document.querySelector('app-price-chart');
        new MutationObserver(() => {
          const s = JSON.parse(el.getAttribute('data-chart-state'));
          for (const q of s.quotes) window.__chartItems.push(q.itemId);
        }).observe(el, { attributes: true, attributeFilter: ['data-chart-state'] });
      });
      const now = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(now + 1000);
      // One display frame between the presses: 20 ms of page time, well within the 120 ms wait.
      await page.keyboard.press('ArrowDown');
      await page.clock.runFor(20);
      await page.keyboard.press('ArrowDown');
      await page.clock.runFor(500);
      await page.clock.resume();
      await drawn(page, showsOnly(fixture.gamma), 'the last item drawn');
      const seen = await page.evaluate(() => window.__chartItems);
      assert.ok(!seen.includes(fixture.beta.id), `the middle item was drawn: ${seen}`);
      // Pixels of the canvas in each item's line colour.
      const colourCount = (hex) =>
        page.evaluate((c) => {
          const canvas = document.querySelector('app-price-chart canvas');
          const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          const [r, g, b] = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
          let n = 0;
          for (let i = 0; i < data.length; i += 4) {
            if (Math.abs(data[i] - r) < 6 && Math.abs(data[i + 1] - g) < 6 && Math.abs(data[i + 2] - b) < 6 && data[i + 3] > 240) n++;
          }
          return n;
        }, hex);
      assert.ok((await colourCount(fixture.gamma.color)) > 100, 'the last item is drawn');
      assert.equal(await colourCount(fixture.beta.color), 0, 'no pixel of the middle item');
      assert.equal(await colourCount(fixture.alpha.color), 0, 'no pixel of the first item');
    });
  });

  // The item dialog a chart entry opened, on the expected tab; closed again.
  async function closeItemDialog(page, tab) {
    const dialog = page.getByRole('dialog');
    const selected = dialog.getByRole('tab', { selected: true });
    await until(async () => (await selected.count()) === 1 && (await selected.textContent()).includes(tab), `the ${tab} tab`);
    await dialog.getByRole('button', { name: 'Close dialog' }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  it('right-click opens the menu only for one item or a zoom; its entries and double-clicks report the item', async () => {
    await withPage(async (page) => {
      const single = await selectOnly(page, fixture.alpha);
      await itemRow(page, fixture.beta.name)
        .locator('.name')
        .click({ modifiers: ['Control'] });
      const both = await drawn(page, (s) => s.quotes.length === 2, 'two lines');
      const centre = await toPage(page, (both.area.left + both.area.right) / 2, (both.area.top + both.area.bottom) / 2);
      await page.mouse.click(centre.x, centre.y, { button: 'right' });
      await frames(page);
      assert.equal(await chartElement(page).getByRole('menu').count(), 0);

      await selectOnly(page, fixture.alpha);
      // Each entry reports the item and opens its dialog on the matching tab.
      const cases = [
        ['View / Edit', 'item', 'General'],
        ['Quotes', 'quote', 'Quotes'],
        ['Investment', 'transaction', 'Investment'],
      ];
      for (const [entry, kind, tab] of cases) {
        await page.mouse.click(centre.x, centre.y, { button: 'right' });
        const menu = chartElement(page).getByRole('menu');
        await menu.waitFor();
        assert.deepEqual(
          (await menu.getByRole('menuitem').locator('span').allTextContents()).map((t) => t.trim()),
          ['View / Edit', 'Quotes', 'Investment'],
        );
        await menu.getByRole('menuitem', { name: entry }).click();
        await until(async () => (await dblClickPayload(page))?.kind === kind, `the ${kind} report`);
        assert.deepEqual(await dblClickPayload(page), { itemId: fixture.alpha.id, kind, at: null });
        await menu.waitFor({ state: 'detached' });
        await closeItemDialog(page, tab);
      }

      // The "B2" marker: the transactions of that date.
      const b2 = single.markers.find((m) => m.label === 'B2');
      const marker = await toPage(page, b2.px, b2.py);
      await page.mouse.move(marker.x - 30, marker.y);
      await page.mouse.move(marker.x, marker.y, { steps: 3 });
      await drawn(page, (s) => s.hoveredMarker === 'B2', 'the hovered marker');
      await screenshot(page, 'chart-marker-hover');
      await page.mouse.dblclick(marker.x, marker.y);
      await until(async () => (await dblClickPayload(page))?.at === fixture.buyAt, 'the marker report');
      assert.deepEqual(await dblClickPayload(page), { itemId: fixture.alpha.id, kind: 'transaction', at: fixture.buyAt });
      await closeItemDialog(page, 'Investment');

      // Elsewhere on the plot: the nearest quote.
      const spot = await toPage(page, single.area.left + (single.area.right - single.area.left) * 0.9, single.area.top + 20);
      await page.mouse.move(spot.x, spot.y);
      await page.mouse.dblclick(spot.x, spot.y);
      await until(async () => (await dblClickPayload(page))?.kind === 'quote', 'the quote report');
      const quote = await dblClickPayload(page);
      assert.equal(quote.itemId, fixture.alpha.id);
      assert.match(quote.at, /^\d{4}-\d\d-\d\dT16:00:00\.000Z$/);
      await closeItemDialog(page, 'Quotes');

      // Zoomed: the reset entry after the item entries.
      const { left, right } = single.area;
      await drag(page, left + (right - left) * 0.2, left + (right - left) * 0.6, centre.y - (await toPage(page, 0, 0)).y);
      await drawn(page, (s) => s.isZoomed, 'zoomed');
      await page.mouse.click(centre.x, centre.y, { button: 'right' });
      const menu = chartElement(page).getByRole('menu');
      await menu.getByRole('menuitem', { name: 'Reset zoom' }).click();
      await drawn(page, (s) => !s.isZoomed && s.activeRange === 'Max', 'the reset from the menu');
    });
  });

  it('a quote refresh over the loopback server keeps the zoom and adds the new point', async () => {
    await withPage(async (page) => {
      const full = await selectOnly(page, fixture.alpha);
      const { left, right, top, bottom } = full.area;
      await drag(page, left + (right - left) * 0.5, left + (right - left) * 0.9, (top + bottom) / 2);
      const zoomed = await drawn(page, (s) => s.isZoomed, 'zoomed');
      await itemRow(page, fixture.alpha.name).locator('.name').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Update Quote' }).click();
      const refreshed = await drawn(page, (s) => s.quotes[0]?.last?.y === kRefreshedPrice, 'the refreshed point');
      assert.equal(refreshed.quotes[0].points, full.quotes[0].points + 1);
      assert.equal(refreshed.isZoomed, true);
      assert.equal(refreshed.activeRange, 'Custom');
      assert.equal(refreshed.xMin, zoomed.xMin);
      assert.equal(refreshed.xMax, zoomed.xMax);
      assert.equal(quoteServer.hits('/q/CHA'), 1);
    });
  });

  it("a cash-only portfolio's Total holds its value through 1Y and up to now; one quote gets a day's axis", async () => {
    const tz = 'America/Los_Angeles';
    await withApp(
      async (own) => {
        await own.freshPortfolio('CashOnly');
        const settings = await own.invoke('get_settings');
        await own.invoke('save_settings', { settings: { ...settings, portfolioChartDefaultRange: '1Y' } });
        // One deposit more than a year ago: the Total's whole history is one row.
        const depositAt = new Date(Math.floor((Date.now() - 500 * kDayMs) / 60_000) * 60_000).toISOString();
        await own.invoke('save_transaction', {
          tx: { id: '', item_id: '1', type: 'credit', date: depositAt, quantity: null, price: null, amount: 27021.22, taxes: 0, notes: null },
        });
        const single = await saveItem(own, 'ONE', 'One Quote', '#6a1b9a');
        await own.invoke('save_quote', { row: { id: '', item_id: single.id, timestamp: depositAt, price: 12.5, volume: null } });
        const page = await openPage(browser, own, { contextOptions: { timezoneId: tz } });
        try {
          await screenReady(page);
          const total = { id: '2', name: 'Total' };
          await itemRow(page, 'Total').locator('.name').click();
          const year = await drawn(page, (s) => showsOnly(total)(s) && s.activeRange === '1Y', 'the Total on 1Y');
          const q = year.quotes[0];
          assert.equal(q.points, 2);
          assert.equal(q.first.y, 27021.22);
          assert.equal(q.last.y, 27021.22);
          assert.ok(Math.abs(q.last.x - q.first.x - 365 * kDayMs) < 10 * 60_000, `the line spans the year: ${q.first.time} to ${q.last.time}`);
          assert.equal(q.legend, 'Total (1.0y perf. +0.00%; +0.00% p.a.)');
          await screenshot(page, 'chart-cash-only-total');

          await rangeBox(page).click();
          await page.getByRole('option', { name: 'Max', exact: true }).click();
          const max = await drawn(page, (s) => s.activeRange === 'Max' && showsOnly(total)(s), 'the Total on Max');
          assert.equal(max.quotes[0].first.time, depositAt);
          assert.equal(max.quotes[0].points, 2);

          // An item's one quote stays one point, on an axis a day wide instead of 2 ms.
          await itemRow(page, 'One Quote').locator('.name').click();
          const one = await drawn(page, (s) => showsOnly(single)(s), 'the one quote');
          assert.equal(one.quotes[0].points, 1);
          assert.equal(one.xMax - one.xMin, kDayMs);
        } finally {
          await page.context().close();
        }
      },
      { tz },
    );
  });

  it('away from a marker that lies between two quotes, the tooltip lists the nearest quote', async () => {
    // Five daily quotes at 16:00 UTC and a buy at 10:00 UTC of the second day: along the time axis
    // the marker is nearer to the pointer than any quote.
    const delta = await saveItem(app, 'CHD', 'Chart Delta', '#6a1b9a');
    const rows = dailyQuotes(delta.id, 5, (i) => 10 + i);
    await app.invoke('save_bulk_quotes', { rows });
    const buyAt = new Date(Date.parse(rows[1].timestamp) - 6 * 3_600_000).toISOString();
    await app.invoke('save_transaction', {
      tx: { id: '', item_id: delta.id, type: 'buy', date: buyAt, quantity: 1, price: 11, amount: 11, taxes: 0, notes: null },
    });
    await withPage(async (page) => {
      const one = await selectOnly(page, delta);
      const m = one.markers[0];
      const { top } = one.area;
      // Above the marker, then a few pixels to its right: never on it.
      const above = await toPage(page, m.px, top + 10);
      const marker = await toPage(page, m.px, m.py);
      await page.mouse.move(above.x, above.y);
      await drawn(page, (s) => s.tooltip.length > 0, 'a tooltip above the marker');
      assert.deepEqual((await chartState(page)).tooltip, ['Chart Delta']);
      await page.mouse.move(marker.x, marker.y, { steps: 3 });
      await drawn(page, (s) => s.hoveredMarker === 'B' && s.tooltip.length === 1 && s.tooltip[0] === 'Transactions', 'the marker listed');
      await page.mouse.move(above.x + 4, above.y, { steps: 3 });
      const away = await drawn(page, (s) => s.hoveredMarker === null, 'the marker left');
      assert.deepEqual(away.tooltip, ['Chart Delta']);
    });
  });
});
