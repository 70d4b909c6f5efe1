// Figures of the portfolio screen.
// B6, launch to full table: a large portfolio (200 items x 5,000 daily quotes, 10,000 transactions)
// from process start to a table with every visible row priced, beside an empty portfolio's launch
// (the page's floor) and the same commands from a cold zentrova-invoke (the core's floor).
// B7, 1,000 items: row elements in the page, wheel scrolling, arrow keys, a sort and a search key.
// The fixtures are built once, seeded, with the program's own commands, and kept under build/.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import path from 'node:path';

import { launchBrowser, openPage, programPath, startApp } from '../e2e/harness.mjs';

const buildDir = path.dirname(programPath);
const invokePath = process.env.ZENTROVA_INVOKE ?? path.join(buildDir, 'tools', 'zentrova-invoke');
const fixtureDir = path.join(buildDir, 'bench-screen');
const kLaunchRuns = Number(process.env.ZENTROVA_BENCH_RUNS ?? 3);

const line = (name, value, unit = '') => console.log(`${name}: ${value}${unit ? ` ${unit}` : ''}`);
// A figure against its target: "<what>: <value> ms (<ratio>× <target> ms; <more>)".
const against = (name, ms, targetMs, more = '') => line(name, ms.toFixed(1), `ms (${(ms / targetMs).toFixed(2)}× ${targetMs} ms${more ? `; ${more}` : ''})`);
const load = () => `load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(0.95 * s.length))];
};

// ---- fixtures

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Runs command lines through a fresh zentrova-invoke under `root`; resolves with the replies (events
// left out) and the milliseconds from spawn to each reply.
function runInvoke(root, lines) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(invokePath, ['--root', root], { stdio: ['pipe', 'pipe', 'pipe'] });
    const replies = [];
    let buffered = '';
    let errText = '';
    child.stderr.on('data', (d) => (errText = (errText + d).slice(-4000)));
    child.stdout.on('data', (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const text = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const reply = JSON.parse(text);
        if ('event' in reply) continue;
        replies.push({ reply, at: performance.now() - started });
      }
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0) reject(new Error(`zentrova-invoke exited ${code}: ${errText}`));
      else resolve({ replies, exitedAt: performance.now() - started });
    });
    for (const l of lines) child.stdin.write(`${JSON.stringify(l)}\n`);
    child.stdin.end();
  });
}

const day = (d) => d.toISOString().slice(0, 10);

function itemRecord(id, name, symbol, category) {
  return {
    id,
    symbol,
    name,
    category,
    color: null,
    note: null,
    serverId: null,
    importServerId: null,
    importSymbol: null,
    currencyConversionEnabled: false,
    currencyConversionItemId: null,
    isSystem: false,
  };
}

// Builds `file` once: items, daily quotes ending yesterday, and transactions, all from one seed.
async function ensureFixture(file, { items, quotesPerItem, transactions, seed }) {
  if (existsSync(file)) return false;
  mkdirSync(fixtureDir, { recursive: true });
  const root = path.join(fixtureDir, `build-${process.pid}`);
  rmSync(root, { recursive: true, force: true });
  mkdirSync(root, { recursive: true });
  const partial = `${file}.partial.ztvdb`;
  rmSync(partial, { force: true });
  const rand = mulberry32(seed);
  const categories = ['stock', 'etf', 'fund', 'bond', 'currency'];
  const lines = [{ answer: partial }, { cmd: 'new_portfolio' }];
  const yesterday = new Date(Date.UTC(new Date().getUTCFullYear(), new Date().getUTCMonth(), new Date().getUTCDate() - 1, 16));
  const closes = [];
  for (let i = 0; i < items; i++) {
    const id = String(1000 + i);
    const n = String(i + 1).padStart(4, '0');
    lines.push({ cmd: 'save_item', args: { item: itemRecord(id, `Item ${n}`, `SYM${n}`, categories[i % categories.length]) } });
  }
  let rows = [];
  const flush = () => {
    if (rows.length) lines.push({ cmd: 'save_bulk_quotes', args: { rows } });
    rows = [];
  };
  for (let i = 0; i < items; i++) {
    const id = String(1000 + i);
    let price = 20 + rand() * 200;
    const series = [];
    for (let k = quotesPerItem - 1; k >= 0; k--) {
      price = Math.max(1, price * (1 + (rand() - 0.5) * 0.04));
      const t = new Date(yesterday.getTime() - k * 86_400_000);
      series.push(t);
      const p = Math.round(price * 100) / 100;
      rows.push({ id: '', item_id: id, timestamp: t.toISOString(), price: p, open: null, low: null, high: null, volume: null });
      if (rows.length >= 20_000) flush();
    }
    closes.push(series);
  }
  flush();
  // Transactions in date order per item; a sale of more than is held the day before becomes a purchase
  // (the core refuses such a sale).
  const drawn = [];
  const types = ['buy', 'buy', 'buy', 'sell', 'dividend'];
  for (let k = 0; k < transactions; k++) {
    const i = k % items;
    const series = closes[i];
    const when = series[Math.floor(rand() * series.length)];
    const type = types[Math.floor(rand() * types.length)];
    const quantity = 1 + Math.floor(rand() * 20);
    const price = Math.round((20 + rand() * 200) * 100) / 100;
    const amount = Math.round(rand() * 5000) / 100;
    drawn.push({ k, i, day: day(when), type, quantity, price, amount });
  }
  drawn.sort((a, b) => a.i - b.i || a.day.localeCompare(b.day) || a.k - b.k);
  const held = new Map();
  let txs = [];
  for (const t of drawn) {
    const h = held.get(t.i) ?? { day: '', now: 0, before: 0 };
    if (h.day !== t.day) Object.assign(h, { day: t.day, before: h.now });
    const type = t.type === 'sell' && h.before < t.quantity ? 'buy' : t.type;
    if (type === 'buy') h.now += t.quantity;
    if (type === 'sell') ((h.now -= t.quantity), (h.before -= t.quantity));
    held.set(t.i, h);
    const dividend = type === 'dividend';
    txs.push({
      id: String(100_000 + t.k),
      item_id: String(1000 + t.i),
      type,
      date: t.day,
      quantity: dividend ? null : t.quantity,
      price: dividend ? null : t.price,
      amount: dividend ? t.amount : null,
      taxes: dividend ? null : 1,
      notes: null,
      mirror_tx_id: null,
      recurring_id: null,
    });
    if (txs.length >= 2000) {
      lines.push({ cmd: 'save_bulk_transactions', args: { txs } });
      txs = [];
    }
  }
  if (txs.length) lines.push({ cmd: 'save_bulk_transactions', args: { txs } });
  const { replies } = await runInvoke(root, lines);
  const failed = replies.find((r) => 'err' in r.reply);
  if (failed) throw new Error(`fixture command failed: ${failed.reply.err}`);
  rmSync(root, { recursive: true, force: true });
  renameSync(partial, file);
  return true;
}

// ---- launches

// A program home whose last portfolio is a copy of `fixture`; answers its folders for startApp.
async function preparedHome(fixture) {
  const app = await startApp();
  await app.skipFirstStart();
  const copy = path.join(app.root, 'home', 'Bench.ztvdb');
  if (fixture) {
    copyFileSync(fixture, copy);
    await app.queueDialogs([copy]);
    await app.invoke('open_portfolio');
  } else {
    await app.queueDialogs([copy]);
    await app.invoke('new_portfolio');
  }
  const exited = new Promise((r) => app.child.once('exit', r));
  app.child.kill('SIGTERM');
  await exited;
  const dirs = {};
  for (const [key, sub] of [
    ['HOME', 'home'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_STATE_HOME', 'state'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_RUNTIME_DIR', 'run'],
  ])
    dirs[key] = path.join(app.root, sub);
  return { root: app.root, dirs, copy };
}

// In the page from its first script: the time the first row is drawn and the time the table is full
// (no loading overlay, no price spinner, every drawn row but cash and total with price, Last % and
// Interval %).
function watchTable() {
  const now = () => performance.timeOrigin + performance.now();
  const done = (cells) => cells !== undefined && cells !== '' && cells !== '\u2014';
  const tick = () => {
    const rows = document.querySelectorAll('.viewport .row');
    if (rows.length > 0 && window.__firstRowAt === undefined) window.__firstRowAt = now();
    if (
      rows.length > 0 &&
      window.__tableAt === undefined &&
      !document.querySelector('[aria-label="Loading portfolio"]') &&
      !document.querySelector('.row-spinner')
    ) {
      const heads = [...document.querySelectorAll('.header .hcell .htext')].map((h) => h.textContent.trim());
      const col = (name) => heads.findIndex((h) => h === name || h.endsWith(name));
      const want = [col('Last/Close'), col('Last %'), col('Interval %')];
      let full = true;
      for (const r of rows) {
        const chip = r.querySelector('.chip')?.textContent.trim() ?? '';
        if (chip.endsWith('Cash') || chip.endsWith('Total')) continue;
        const cells = r.querySelectorAll('.cell');
        if (!want.every((i) => i >= 0 && done(cells[i]?.textContent.trim()))) {
          full = false;
          break;
        }
      }
      if (full) window.__tableAt = now();
    }
    if (window.__tableAt === undefined) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

async function launch(browser, home) {
  const started = Date.now();
  const app = await startApp({ extraEnv: home.dirs });
  const bridgeAt = Date.now() - started;
  const commands = [];
  const page = await openPage(browser, app, {
    beforeGoto: async (p) => {
      await p.addInitScript(watchTable);
      p.on('request', (r) => {
        const m = /\/invoke\/([a-z_]+)/.exec(r.url());
        if (m) commands.push({ cmd: m[1], args: JSON.parse(r.postData() || '{}') });
      });
    },
  });
  try {
    await page.waitForFunction(() => window.__tableAt !== undefined, null, { timeout: 120_000, polling: 100 });
    const t = await page.evaluate(() => ({
      dcl: performance.timing.domContentLoadedEventEnd,
      firstRow: window.__firstRowAt,
      table: window.__tableAt,
      origin: performance.timeOrigin,
      invokes: performance
        .getEntriesByType('resource')
        .filter((e) => e.name.includes('/invoke/'))
        .map((e) => ({
          name: /\/invoke\/([a-z_]+)/.exec(e.name)[1],
          start: e.startTime,
          ms: e.responseEnd - e.startTime,
          bytes: e.encodedBodySize,
          decoded: e.decodedBodySize,
        })),
    }));
    return {
      bridge: bridgeAt,
      dcl: t.dcl - started,
      firstRow: t.firstRow - started,
      table: t.table - started,
      invokes: t.invokes.map((e) => ({ ...e, at: t.origin + e.start - started })),
      commands,
    };
  } finally {
    await page.context().close();
    await app.stop();
  }
}

async function b6(browser) {
  const large = path.join(fixtureDir, 'b6-200x5000.ztvdb');
  const built = Date.now();
  if (await ensureFixture(large, { items: 200, quotesPerItem: 5000, transactions: 10_000, seed: 6 })) {
    line('B6 fixture built', ((Date.now() - built) / 1000).toFixed(1), 's');
  }
  const homes = { large: await preparedHome(large), empty: await preparedHome(null) };
  const runs = { large: [], empty: [] };
  try {
    for (let k = 0; k < kLaunchRuns; k++) {
      for (const kind of ['empty', 'large']) runs[kind].push(await launch(browser, homes[kind]));
    }
  } finally {
    rmSync(homes.empty.root, { recursive: true, force: true });
  }
  const byTable = (rs) => [...rs].sort((a, b) => a.table - b.table)[Math.floor(rs.length / 2)];
  const L = byTable(runs.large);
  const E = byTable(runs.empty);
  for (const [kind, r] of [
    ['large', L],
    ['empty', E],
  ]) {
    line(`B6 ${kind} bridge line`, r.bridge.toFixed(0), 'ms');
    line(`B6 ${kind} DOMContentLoaded`, r.dcl.toFixed(0), 'ms');
    line(`B6 ${kind} first row drawn`, r.firstRow.toFixed(0), 'ms');
    line(`B6 ${kind} table drawn`, r.table.toFixed(0), 'ms');
  }
  for (const e of L.invokes) {
    line(`B6 large command ${e.name}`, `${e.ms.toFixed(1)} ms, ${e.bytes} bytes (${e.decoded} decoded), sent at ${e.at.toFixed(0)}`, 'ms');
  }
  // The largest reply straight from Node, by the encoding asked for: what the bridge's compression
  // adds to it.
  const biggest = [...L.invokes].sort((a, b) => b.decoded - a.decoded)[0];
  const args = L.commands.find((c) => c.cmd === biggest.name)?.args ?? {};
  const app = await startApp({ extraEnv: homes.large.dirs });
  try {
    await app.invoke('prepare_startup_portfolio').catch(() => undefined);
    for (const encoding of ['identity', 'gzip', 'br']) {
      const t = performance.now();
      const r = await fetch(`${app.base}/invoke/${biggest.name}`, {
        method: 'POST',
        headers: { 'X-Zentrova-Token': app.token, 'Content-Type': 'application/json', 'Accept-Encoding': encoding },
        body: JSON.stringify(args),
      });
      const bytes = (await r.arrayBuffer()).byteLength;
      line(
        `B6 ${biggest.name} from Node, Accept-Encoding ${encoding}`,
        `${(performance.now() - t).toFixed(1)} ms, ${bytes} bytes`,
        `(sent as ${r.headers.get('content-encoding') ?? 'identity'})`,
      );
    }
  } finally {
    await app.stop();
  }
  line('B6 large table drawn, runs', runs.large.map((r) => r.table.toFixed(0)).join(' / '), 'ms');
  line('B6 empty table drawn, runs', runs.empty.map((r) => r.table.toFixed(0)).join(' / '), 'ms');
  line('B6 large / empty', (L.table / E.table).toFixed(2), '(issue target: at most 1.5)');

  // The same commands from a cold zentrova-invoke on a copy of the large portfolio.
  const root = path.join(fixtureDir, `invoke-${process.pid}`);
  rmSync(root, { recursive: true, force: true });
  mkdirSync(path.join(root, 'home'), { recursive: true });
  const copy = path.join(root, 'home', 'Bench.ztvdb');
  copyFileSync(large, copy);
  const replay = L.commands.filter((c) => !['prepare_startup_portfolio', 'log_info'].includes(c.cmd));
  try {
    const { replies, exitedAt } = await runInvoke(root, [{ answer: copy }, { cmd: 'open_portfolio' }, ...replay]);
    const opened = replies[0].at;
    line('B6 zentrova-invoke cold: open_portfolio answered', opened.toFixed(0), 'ms');
    line(`B6 zentrova-invoke cold: the page's ${replay.length} commands after the open`, (replies.at(-1).at - opened).toFixed(0), 'ms');
    line('B6 zentrova-invoke cold: process start to exit', exitedAt.toFixed(0), 'ms');
  } finally {
    rmSync(root, { recursive: true, force: true });
    rmSync(homes.large.root, { recursive: true, force: true });
  }
  line('B6 large launch to full table', (L.table / 1000).toFixed(3), 's (issue target: at most 1.5 s; moonshot 0.8 s)');
}

async function b7(browser) {
  const file = path.join(fixtureDir, 'b7-1000x3.ztvdb');
  if (await ensureFixture(file, { items: 1000, quotesPerItem: 3, transactions: 1000, seed: 7 })) line('B7 fixture built', 'yes');
  const home = await preparedHome(file);
  const app = await startApp({ extraEnv: home.dirs });
  try {
    const page = await openPage(browser, app);
    await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
    await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached', timeout: 120_000 });
    await page.waitForFunction(() => document.querySelectorAll('.viewport .row').length > 10);
    await page.waitForFunction(() => /^1000 Items$|^1002 Items$/.test(document.querySelector('.item-count')?.textContent ?? ''));
    line('B7 row elements in the page', await page.evaluate(() => document.querySelectorAll('.viewport .row').length), '(target: at most 60)');

    // Wheel: 50 steps from top to bottom; frame intervals while it scrolls.
    const box = await page.locator('.viewport').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const step = await page.evaluate(() => {
      const v = document.querySelector('.viewport');
      window.__frames = [];
      window.__recording = true;
      const rec = (t) => {
        window.__frames.push(t);
        if (window.__recording) requestAnimationFrame(rec);
      };
      requestAnimationFrame(rec);
      return Math.ceil((v.scrollHeight - v.clientHeight) / 50);
    });
    for (let k = 0; k < 50; k++) {
      await page.mouse.wheel(0, step);
      await page.waitForTimeout(16);
    }
    await page.waitForFunction(() => {
      const v = document.querySelector('.viewport');
      return v.scrollTop + v.clientHeight >= v.scrollHeight - 2;
    });
    const frames = await page.evaluate(() => {
      window.__recording = false;
      return window.__frames;
    });
    const gaps = frames.slice(1).map((t, i) => t - frames[i]);
    against('B7 wheel scroll frame interval p95', p95(gaps), 20, `${gaps.length} frames, median ${median(gaps).toFixed(1)} ms, ${load()}`);

    // Arrow keys: keydown to the new highlight drawn.
    await page.evaluate(() => document.querySelector('.viewport').scrollTo({ top: 0 }));
    await page.locator('.viewport .row').first().click();
    const keys = await page.evaluate(async () => {
      const table = document.querySelector('[role="table"][aria-label="Portfolio items"]');
      table.focus();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // Polled from a frame's callbacks, a change is drawn by the end of that frame: a task queued
      // there runs after its paint.
      const afterPaint = () => new Promise((r) => setTimeout(r, 0));
      const selectedName = () => document.querySelector('.row.selected .name')?.textContent.trim();
      const out = [];
      for (let k = 0; k < 100; k++) {
        const before = selectedName();
        const t = performance.now();
        table.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
        for (let f = 0; f < 120 && selectedName() === before; f++) await frame();
        await afterPaint();
        out.push(performance.now() - t);
      }
      return out;
    });
    line('B7 ArrowDown keydown to highlight drawn p95', p95(keys).toFixed(1), 'ms (target: at most 40 ms; the screen warns at 80 ms)');
    line('B7 ArrowDown keydown to highlight drawn median', median(keys).toFixed(1), 'ms');

    // A sort click to redrawn rows.
    const sort = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // Polled from a frame's callbacks, a change is drawn by the end of that frame: a task queued
      // there runs after its paint.
      const afterPaint = () => new Promise((r) => setTimeout(r, 0));
      const firstName = () => document.querySelector('.viewport .row .name')?.textContent.trim();
      const head = [...document.querySelectorAll('.header .hcell')].find((h) => h.textContent.includes('Last/Close'));
      const before = firstName();
      const t = performance.now();
      head.click();
      for (let f = 0; f < 600 && firstName() === before; f++) await frame();
      await afterPaint();
      return performance.now() - t;
    });
    line('B7 sort click to redrawn rows', sort.toFixed(1), 'ms (target: at most 100 ms)');

    // One search keystroke to filtered rows.
    await page.getByRole('button', { name: 'Filter portfolio items' }).click();
    const field = page.getByPlaceholder('Filter by name, symbol, or category');
    await field.waitFor();
    // The watch is armed in the page before the key is sent: from the key's keydown to the frame
    // that draws the changed rows, without the driver's round trip after the press.
    const armWatch = () =>
      page.evaluate(() => {
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        // Polled from a frame's callbacks, a change is drawn by the end of that frame: a task queued
        // there runs after its paint.
        const afterPaint = () => new Promise((r) => setTimeout(r, 0));
        const count = () => document.querySelector('.item-count').textContent;
        const before = count();
        window.__keyMs = undefined;
        document.addEventListener(
          'keydown',
          async () => {
            const t = performance.now();
            for (let f = 0; f < 600 && count() === before; f++) await frame();
            await afterPaint();
            window.__keyMs = performance.now() - t;
          },
          { capture: true, once: true },
        );
      });
    const keyToRows = async (key) => {
      await armWatch();
      await field.press(key);
      await page.waitForFunction(() => window.__keyMs !== undefined, null, { polling: 'raf', timeout: 30000 });
      return page.evaluate(() => window.__keyMs);
    };
    const search = await keyToRows('7');
    against('B7 search keystroke to filtered rows', search, 50, load());
    // More keystrokes, each changing the rows: a digit, then Backspace back to every row. One
    // keystroke is at the machine's mercy; the median of many is steadier.
    const strokes = [];
    for (const key of [
      'Backspace',
      '1',
      'Backspace',
      '2',
      'Backspace',
      '3',
      'Backspace',
      '4',
      'Backspace',
      '5',
      'Backspace',
      '6',
      'Backspace',
      '8',
      'Backspace',
      '9',
      'Backspace',
    ]) {
      strokes.push(await keyToRows(key));
    }
    line(`B7 search keystrokes to filtered rows, ${strokes.length} more`, `median ${median(strokes).toFixed(1)}, p95 ${p95(strokes).toFixed(1)}`, 'ms');
    // The same changes of the search text made in the page, each from an idle page: the page's own
    // part of a keystroke, without the driver's round trips.
    const typed = await page.evaluate(async () => {
      const input = document.querySelector('input[placeholder="Filter by name, symbol, or category"]');
      const count = () => document.querySelector('.item-count').textContent;
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const afterPaint = () => new Promise((r) => setTimeout(r, 0));
      const out = [];
      for (let k = 0; k < 40; k++) {
        const text = k % 2 === 0 ? String((k / 2) % 10) : '';
        await frame();
        await afterPaint();
        const before = count();
        const t = performance.now();
        input.value = text;
        input.dispatchEvent(new InputEvent('input', { bubbles: true }));
        for (let f = 0; f < 600 && count() === before; f++) await frame();
        await afterPaint();
        out.push(performance.now() - t);
      }
      return out;
    });
    line(
      `B7 search text changed in the page to filtered rows drawn, ${typed.length} changes`,
      `median ${median(typed).toFixed(1)}, p95 ${p95(typed).toFixed(1)}`,
      'ms',
    );
    await page.context().close();
  } finally {
    await app.stop();
    rmSync(home.root, { recursive: true, force: true });
  }
}

const chromiumStarted = performance.now();
const browser = await launchBrowser();
line('Chromium start (apart from the launches)', (performance.now() - chromiumStarted).toFixed(0), 'ms');
try {
  if (!process.argv.includes('--b7-only')) await b6(browser);
  if (!process.argv.includes('--b6-only')) await b7(browser);
} finally {
  await browser.close();
}
