// Figures of the price chart: the program behind its loopback bridge with 10 items of 7,305 daily
// quotes (20 years) made through the bridge, Chromium at 1280×800. Each figure is the median of 5
// runs on a freshly loaded page (empty history cache):
//   chart_first_draw_1item / _10items: from the click that selects to the drawn chart;
//   chart_zoom_step_1item / _10items: from the end of a drag halving the window to the drawn chart.
// Each draw is also counted from the last bridge answer it waited for (the answer's last byte at the
// browser) and from the moment the page held that answer read as JSON (the bridge's body read and
// parse done, where the window's transport hands the page its reply), and the ratios to the floor
// are printed all three ways.
// The floor is bare Chart.js (same version, time axis, parsing off, no plug-ins but the library's own
// min-max decimation) drawn as the price chart draws a long line: straight segments (no curve
// tension), normalized data, no point markers, and the points thinned to the lowest and highest per
// pixel column; for one item also its volume bars as the price chart shows them (one bar, the
// tallest, per pixel column, a pixel wide, ungrouped, on a hidden axis four times the tallest bar);
// in the same page, the same prepared points and one zoom step, two ways: the median of 5 draws in one page
// (the library's code already compiled by the engine after the first), and the first draw with data
// in a fresh page of a chart made empty beforehand, as the price chart is (its code as cold as the
// price chart's own first draw), its runs alternating with the price chart's. The price chart's draws are the first with data in their page; a
// second item clicked in the same page gives the warm figure beside them. Also: one item's history
// round trip and the JS heap after the 10-item draw.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openPage, startApp } from '../e2e/harness.mjs';

const modules = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../node_modules');
const kItems = 10;
const kDays = 7305;
const kRuns = 5;
const kDayMs = 86_400_000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

function history(itemId, k) {
  const today = new Date();
  const end = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate() - 1, 16);
  const rows = [];
  for (let i = 0; i < kDays; i++) {
    const price = Math.round((50 + k * 10 + 20 * Math.sin(i / (50 + k)) + i * 0.01) * 100) / 100;
    rows.push({ id: '', item_id: itemId, timestamp: new Date(end - (kDays - 1 - i) * kDayMs).toISOString(), price, volume: 1000 + ((i * 37) % 500) });
  }
  return rows;
}

async function makeItems(app) {
  const items = [];
  // The screen selects the first item when the page opens; an item without quotes takes that
  // place so that the measured items start uncached.
  for (let k = -1; k < kItems; k++) {
    const item = await app.invoke('save_item', {
      item: {
        id: '',
        symbol: `BN${k}`,
        name: `Bench ${String(k + 1).padStart(2, '0')}`,
        category: 'Bench',
        color: null,
        note: null,
        serverId: null,
        importServerId: null,
        importSymbol: null,
        currencyConversionEnabled: false,
        currencyConversionItemId: null,
        isSystem: false,
      },
    });
    if (k < 0) continue;
    const rows = history(item.id, k);
    await app.invoke('save_bulk_quotes', { rows });
    items.push({ ...item, rows });
  }
  return items;
}

// Records in the page the time of the next `type` event and of the first drawn state that
// satisfies the test given as source text.
function arm(page, type, test) {
  return page.evaluate(
    ([type, test]) => {
      const el = document.querySelector('app-price-chart');
      const check = new Function('s', `return (${test})(s);`);
      window.__bench = new Promise((resolve) => {
        let start = null;
        document.addEventListener(type, () => (start ??= performance.now()), { capture: true, once: true });
        const observer = new MutationObserver(() => {
          const s = JSON.parse(el.getAttribute('data-chart-state'));
          if (start !== null && check(s)) {
            observer.disconnect();
            const now = performance.now();
            // The chart's own part: from the last bridge answer it waited for to the drawn state.
            const answers = performance.getEntriesByType('resource').filter((e) => e.name.includes('/invoke/') && e.startTime >= start && e.responseEnd <= now);
            const lastAnswer = Math.max(start, ...answers.map((e) => e.responseEnd));
            const held = (window.__answersHeld ?? []).filter((h) => h.at >= start && h.at <= now);
            const lastHeld = Math.max(lastAnswer, ...held.map((h) => h.at));
            resolve({ total: now - start, afterData: now - lastAnswer, afterHeld: now - lastHeld });
          }
        });
        observer.observe(el, { attributes: true, attributeFilter: ['data-chart-state'] });
      });
    },
    [type, test],
  );
}

const kLimitMs = 60_000;
const settle = (page) =>
  page.evaluate((limit) => Promise.race([window.__bench, new Promise((_, reject) => setTimeout(() => reject(new Error('no drawn state')), limit))]), kLimitMs);

// In the page from its first script: when each bridge answer has been read and parsed.
function recordAnswersHeld() {
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const url = this.url;
    return json.call(this).then((value) => {
      if (url.includes('/invoke/')) (window.__answersHeld ??= []).push({ url, at: performance.now() });
      return value;
    });
  };
}

async function freshPage(browser, app, contextOptions = {}) {
  const page = await openPage(browser, app, { contextOptions, beforeGoto: (p) => p.addInitScript(recordAnswersHeld) });
  await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
  await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
  // The chart is made once the start-up has drawn the table.
  await page.locator('app-price-chart[data-chart-state]').waitFor({ state: 'attached' });
  return page;
}

async function state(page) {
  return JSON.parse(await page.locator('app-price-chart').getAttribute('data-chart-state'));
}

async function until(check) {
  const end = Date.now() + kLimitMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error('gave up waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// `runs` draws of `count` items, each in a fresh page: the raw figures (see medians()).
async function measure(browser, app, items, count, runs) {
  const draws = [];
  const drawsAfterData = [];
  const drawsAfterHeld = [];
  const zooms = [];
  const warmAfterHeld = [];
  let heap = null;
  const ids = items.slice(0, count).map((i) => i.id);
  for (let run = 0; run < runs; run++) {
    const page = await freshPage(browser, app);
    const row = (name) => page.getByRole('table', { name: 'Portfolio items' }).locator('.row', { hasText: name }).locator('.name');
    if (count > 1) {
      await row(items[0].name).click();
      await until(async () => (await state(page))?.quotes?.[0]?.itemId === items[0].id);
    }
    await arm(page, 'click', `(s) => s.hasData && s.quotes.length === ${count} && ${JSON.stringify(ids)}.every((id, i) => s.quotes[i].itemId === id)`);
    if (count === 1) await row(items[0].name).click();
    else await row(items[count - 1].name).click({ modifiers: ['Shift'] });
    const drawn = await settle(page);
    draws.push(drawn.total);
    drawsAfterData.push(drawn.afterData);
    drawsAfterHeld.push(drawn.afterHeld);
    if (count === kItems && heap === null) heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null);

    const s = await state(page);
    const { left, right, top, bottom } = s.area;
    const box = await page.locator('app-price-chart canvas').boundingBox();
    const y = box.y + (top + bottom) / 2;
    await page.mouse.move(box.x + left + 1, y);
    await arm(page, 'mouseup', `(s) => s.isZoomed`);
    await page.mouse.down();
    await page.mouse.move(box.x + (left + right) / 2, y, { steps: 4 });
    await page.mouse.up();
    zooms.push((await settle(page)).total);
    if (count === 1) {
      // A second item in the same page: its history is uncached, the chart's code warm.
      await arm(page, 'click', `(s) => s.hasData && s.quotes.length === 1 && s.quotes[0].itemId === ${JSON.stringify(items[1].id)}`);
      await row(items[1].name).click();
      warmAfterHeld.push((await settle(page)).afterHeld);
    }
    await page.context().close();
  }
  return { draws, drawsAfterData, drawsAfterHeld, warmAfterHeld, zooms, heap };
}

// The medians of measure()'s figures over several of its calls.
function medians(parts) {
  const all = (key) => parts.flatMap((p) => p[key]);
  const warm = all('warmAfterHeld');
  return {
    draw: median(all('draws')),
    drawAfterData: median(all('drawsAfterData')),
    drawAfterHeld: median(all('drawsAfterHeld')),
    warmAfterHeld: warm.length > 0 ? median(warm) : null,
    zoom: median(all('zooms')),
    heap: parts.find((p) => p.heap !== null)?.heap ?? null,
  };
}

// Bare Chart.js in the app's page: the same points, time axis, parsing off; a line of more points
// than pixel columns drawn straight and thinned to each column's lowest and highest point, as the
// price chart draws it.
const kBareOptions = {
  animation: false,
  parsing: false,
  responsive: true,
  maintainAspectRatio: false,
  scales: { x: { type: 'time' } },
  plugins: { decimation: { enabled: true, algorithm: 'min-max' } },
};
const kBareLine = { pointRadius: 0, borderWidth: 2, tension: 0, normalized: true, indexAxis: 'x' };
const kBareBars = {
  type: 'bar',
  yAxisID: 'volume',
  backgroundColor: 'rgba(25, 118, 210, 0.3)',
  borderColor: 'rgba(25, 118, 210, 0.3)',
  borderWidth: 1,
  barThickness: 1,
  grouped: false,
  normalized: true,
};

// A fresh page of the app with the bare library put in beside its own scripts (the page's policy
// allows its own scripts only).
async function barePage(browser, app) {
  const page = await freshPage(browser, app, { bypassCSP: true });
  await page.addScriptTag({ content: readFileSync(path.join(modules, 'chart.js/dist/chart.umd.min.js'), 'utf8') });
  await page.addScriptTag({ content: readFileSync(path.join(modules, 'chartjs-adapter-date-fns/dist/chartjs-adapter-date-fns.bundle.min.js'), 'utf8') });
  return page;
}

// The series the chart draws: prices for one item, percent changes from the first price for several.
function bareSeries(items, count) {
  return items.slice(0, count).map((item) => {
    const first = item.rows[0].price;
    return item.rows.map((r) => ({ x: Date.parse(r.timestamp), y: count === 1 ? r.price : ((r.price - first) / first) * 100 }));
  });
}

// The volume bars the chart draws for one item (none for several): the tallest bar of each of as
// many equal time slices as the canvas has pixel columns, made beforehand as the floor's points are.
const kBareColumns = 1280;
function bareBars(items, count) {
  if (count !== 1) return [];
  const bars = items[0].rows.map((r) => ({ x: Date.parse(r.timestamp), y: r.volume }));
  const from = bars[0].x;
  const perMs = kBareColumns / (bars[bars.length - 1].x - from);
  const out = [];
  let column = -1;
  for (const bar of bars) {
    const c = Math.min(kBareColumns - 1, Math.floor((bar.x - from) * perMs));
    if (c !== column) {
      out.push(bar);
      column = c;
    } else if (bar.y > out[out.length - 1].y) out[out.length - 1] = bar;
  }
  return out;
}

// The floor's datasets: a line per series, then the volume bars when there are any.
function bareDatasets(series, bars, line) {
  const datasets = series.map((points) => ({ ...line, data: points.map((p) => ({ ...p })) }));
  if (bars.length > 0) datasets.push({ ...kBareBars, data: bars.map((b) => ({ ...b })) });
  return datasets;
}

// The floor's options with the hidden volume axis the bars are drawn on, when there are bars.
function bareOptions(options, bars) {
  const scales = { x: { ...options.scales.x } };
  if (bars.length > 0) scales.volume = { type: 'linear', axis: 'y', display: false, min: 0, max: 4 * Math.max(...bars.map((b) => b.y)) };
  return { ...options, scales, plugins: { ...options.plugins } };
}

// The first draw with data of a bare chart made empty in a fresh page (for several items after one
// item alone was drawn, as the price chart is before the range is extended), once per fresh page.
async function floorCold(browser, app, items, count, runs, withBars = true) {
  const series = bareSeries(items, count);
  const bars = withBars ? bareBars(items, count) : [];
  const all = bareDatasets(series, bars, kBareLine);
  const draws = [];
  for (let run = 0; run < runs; run++) {
    const page = await barePage(browser, app);
    draws.push(
      await page.evaluate(
        ([series, all, options, line]) => {
          const host = document.createElement('div');
          host.style.cssText = 'position:fixed;left:0;bottom:0;width:1280px;height:360px;background:#fff;z-index:9999';
          const canvas = document.createElement('canvas');
          host.appendChild(canvas);
          document.body.appendChild(host);
          const chart = new window.Chart(canvas, { type: 'line', data: { datasets: [] }, options });
          if (series.length > 1) {
            chart.data.datasets = [{ ...line, data: series[0].map((p) => ({ ...p })) }];
            chart.update('none');
          }
          const datasets = all.map((d) => ({ ...d, data: d.data.map((p) => ({ ...p })) }));
          const t0 = performance.now();
          chart.data.datasets = datasets;
          chart.update('none');
          return performance.now() - t0;
        },
        [series, all, bareOptions(kBareOptions, bars), kBareLine],
      ),
    );
    await page.context().close();
  }
  return draws;
}

async function floor(browser, app, items, count) {
  const page = await barePage(browser, app);
  const bars = bareBars(items, count);
  const all = bareDatasets(bareSeries(items, count), bars, kBareLine);
  const result = await page.evaluate(
    ([all, runs, options]) => {
      const draws = [];
      const zooms = [];
      for (let run = 0; run < runs; run++) {
        const host = document.createElement('div');
        host.style.cssText = 'position:fixed;left:0;bottom:0;width:1280px;height:360px;background:#fff;z-index:9999';
        const canvas = document.createElement('canvas');
        host.appendChild(canvas);
        document.body.appendChild(host);
        const datasets = all.map((d) => ({ ...d, data: d.data.map((p) => ({ ...p })) }));
        const scales = Object.fromEntries(Object.entries(options.scales).map(([id, scale]) => [id, { ...scale }]));
        const t0 = performance.now();
        const chart = new window.Chart(canvas, { type: 'line', data: { datasets }, options: { ...options, scales, plugins: { ...options.plugins } } });
        draws.push(performance.now() - t0);
        const x = chart.scales.x;
        const t1 = performance.now();
        chart.options.scales.x.min = x.min;
        chart.options.scales.x.max = (x.min + x.max) / 2;
        chart.update('none');
        zooms.push(performance.now() - t1);
        chart.destroy();
        host.remove();
      }
      const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      return { draw: med(draws), zoom: med(zooms) };
    },
    [all, kRuns, bareOptions(kBareOptions, bars)],
  );
  const token = new URL(app.url).searchParams.get('token');
  const roundTrip = await page.evaluate(
    async ([id, token, runs]) => {
      const out = [];
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        const r = await fetch('/invoke/get_quote_history', {
          method: 'POST',
          headers: { 'X-Zentrova-Token': token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ itemId: id, from: '1970-01-01T00:00:00.000Z', to: '9999-12-31T23:59:59.999Z' }),
        });
        await r.json();
        out.push(performance.now() - t);
      }
      const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const entries = performance
        .getEntriesByType('resource')
        .filter((e) => e.name.includes('/invoke/get_quote_history'))
        .slice(-runs);
      return {
        total: med(out),
        waiting: med(entries.map((e) => e.responseStart - e.requestStart)),
        transfer: med(entries.map((e) => e.responseEnd - e.responseStart)),
      };
    },
    [items[0].id, token, kRuns],
  );
  await page.context().close();
  return { ...result, roundTrip };
}

const app = await startApp();
const browser = await launchBrowser();
try {
  await app.freshPortfolio();
  const settings = await app.invoke('get_settings');
  await app.invoke('save_settings', { settings: { ...settings, portfolioChartDefaultRange: 'Max' } });
  const items = await makeItems(app);
  const fromNode = [];
  for (let i = 0; i < kRuns; i++) {
    const t = process.hrtime.bigint();
    await app.invoke('get_quote_history', { itemId: items[0].id, from: '1970-01-01T00:00:00.000Z', to: '9999-12-31T23:59:59.999Z' });
    fromNode.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  console.log(`fixture: ${kItems} items × ${kDays} daily quotes through the bridge; median of ${kRuns}, fresh page per run`);
  console.log('(10 items: the first is clicked alone before the range is extended, so 9 of 10 histories are read uncached)');
  // The chart's runs and the floor's first draws alternate, so that a change of the machine's load
  // meets both sides alike.
  const oneParts = [];
  const tenParts = [];
  const cold1Runs = [];
  const cold1LineRuns = [];
  const cold10Runs = [];
  for (let run = 0; run < kRuns; run++) {
    oneParts.push(await measure(browser, app, items, 1, 1));
    cold1Runs.push(...(await floorCold(browser, app, items, 1, 1)));
    cold1LineRuns.push(...(await floorCold(browser, app, items, 1, 1, false)));
    tenParts.push(await measure(browser, app, items, kItems, 1));
    cold10Runs.push(...(await floorCold(browser, app, items, kItems, 1)));
  }
  const one = medians(oneParts);
  const ten = medians(tenParts);
  const cold1 = median(cold1Runs);
  const cold10 = median(cold10Runs);
  const bare1 = await floor(browser, app, items, 1);
  const bare10 = await floor(browser, app, items, kItems);
  console.log(`chart_first_draw_1item: ${ms(one.draw)} (target: at most 250 ms)`);
  console.log(`chart_first_draw_10items: ${ms(ten.draw)} (target: at most 500 ms)`);
  console.log(`  of which after the last bridge answer: 1 item ${ms(one.drawAfterData)}, 10 items ${ms(ten.drawAfterData)}`);
  console.log(`  of which after the page held that answer (the chart's own work): 1 item ${ms(one.drawAfterHeld)}, 10 items ${ms(ten.drawAfterHeld)}`);
  console.log(`chart_zoom_step_1item: ${ms(one.zoom)} (target: at most 50 ms)`);
  console.log(`chart_zoom_step_10items: ${ms(ten.zoom)} (target: at most 100 ms)`);
  console.log(`floor, bare Chart.js draw: 1 item ${ms(bare1.draw)}, 10 items ${ms(bare10.draw)}`);
  console.log(`floor, bare Chart.js zoom step: 1 item ${ms(bare1.zoom)}, 10 items ${ms(bare10.zoom)}`);
  console.log(`floor, bare Chart.js first draw with data in a fresh page: 1 item ${ms(cold1)}, 10 items ${ms(cold10)}`);
  console.log(`chart, a second item drawn in the same page, after the held answer: 1 item ${ms(one.warmAfterHeld)}`);
  // Two ways to count the chart's side: from the click, which includes the selection's quiet wait of
  // 120 ms, two display frames and the history round trips (none of which the floor does), and from
  // the last bridge answer, which is the drawing the floor is the bare library's version of.
  console.log(
    `ratio chart / floor, 10 items: draw from the click ${(ten.draw / bare10.draw).toFixed(2)}, draw from the last answer ${(ten.drawAfterData / bare10.draw).toFixed(2)}, from the held answer ${(ten.drawAfterHeld / bare10.draw).toFixed(2)} (target: at most 2), ` +
      `zoom step ${(ten.zoom / bare10.zoom).toFixed(2)} (target: at most 1.5); ` +
      `1 item: draw from the click ${(one.draw / bare1.draw).toFixed(2)}, from the last answer ${(one.drawAfterData / bare1.draw).toFixed(2)}, ` +
      `from the held answer ${(one.drawAfterHeld / bare1.draw).toFixed(2)} (target: at most 2), zoom step ${(one.zoom / bare1.zoom).toFixed(2)}`,
  );
  // Like for like: a first draw in its page against the bare library's first draw in its page, and a
  // draw with the code warm against the bare library's median of draws in one page.
  console.log(
    `ratio chart / floor, like for like, from the held answer: first draw in the page 1 item ${(one.drawAfterHeld / cold1).toFixed(2)}, ` +
      `10 items ${(ten.drawAfterHeld / cold10).toFixed(2)}; second draw in the page 1 item ${(one.warmAfterHeld / bare1.draw).toFixed(2)} (target: at most 2)`,
  );
  // The goal lines: the chart's own drawing from the data, each against the bare library's same draw.
  const goal = (what, value, floorWhat, floorValue) =>
    console.log(`${what}: ${ms(value)} (${(value / floorValue).toFixed(2)}× ${floorWhat} ${ms(floorValue)})`);
  goal('chart first draw, 1 item, from the data', one.drawAfterHeld, 'bare Chart.js first draw in a fresh page', cold1);
  // The same floor without the volume bars: the library updates and draws each bar on its own (an
  // option look-up and an axis count per bar, a save, fill and restore per bar), most of its draw.
  goal('chart first draw, 1 item, from the data', one.drawAfterHeld, 'bare Chart.js first draw in a fresh page, line alone', median(cold1LineRuns));
  goal('chart first draw, 10 items, from the data', ten.drawAfterHeld, 'bare Chart.js first draw in a fresh page', cold10);
  goal('chart draw of a second item in the page, from the data', one.warmAfterHeld, 'bare Chart.js draw with its code warm', bare1.draw);
  goal('chart zoom step, 1 item', one.zoom, 'bare Chart.js zoom step', bare1.zoom);
  console.log(
    `get_quote_history round trip, one item of ${kDays} quotes: from the page ${ms(bare1.roundTrip.total)} (waiting for the first byte ${ms(bare1.roundTrip.waiting)}, transfer ${ms(bare1.roundTrip.transfer)}), from Node ${ms(median(fromNode))}`,
  );
  console.log(`JS heap after the 10-item draw: ${ten.heap === null ? 'not reported' : `${(ten.heap / 1e6).toFixed(1)} MB`}`);
} finally {
  await browser.close();
  await app.stop();
}
