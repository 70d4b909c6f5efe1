// Figures of the settings, clipboard and recalculation features: the daily-totals walk on 20 items
// over 2,600 and 10,400 days beside the per-day rescan it replaces, and (unless --no-app) the
// recalculation dialog from its menu entry to the preview on the real program.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { build } from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));

// The logic is TypeScript: bundle it once for Node.
const outDir = mkdtempSync(path.join(tmpdir(), 'zentrova-bench-'));
const outFile = path.join(outDir, 'daily-totals.mjs');
await build({
  entryPoints: [path.resolve(here, '../src/app/logic/portfolio/daily-totals.ts')],
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: outFile,
  logLevel: 'silent',
});
const { computeDailyTotals, timeMs, localIsoDate } = await import(pathToFileURL(outFile).href);
rmSync(outDir, { recursive: true, force: true });

const kItems = 20;

// 20 items, each with one quote per day and a buy or sell every 30 days; the cash item too.
function portfolio(days) {
  const items = [
    { id: '1', name: 'Cash', isSystem: true },
    { id: '2', name: 'TOTAL', isSystem: true },
  ];
  const transactions = { 1: [{ id: 'c', item_id: '1', type: 'deposit', date: '2000-01-01T00:00:00.000Z' }] };
  const quotes = { 1: [] };
  const start = Date.UTC(2000, 0, 3, 16);
  for (let d = 0; d < days; d += 1) quotes[1].push({ timestamp: new Date(start + d * 86_400_000).toISOString(), price: 1000 + d });
  for (let i = 0; i < kItems - 1; i += 1) {
    const id = String(10 + i);
    items.push({ id, name: `I${i}`, isSystem: false });
    quotes[id] = [];
    transactions[id] = [];
    for (let d = 0; d < days; d += 1) {
      const at = new Date(start + d * 86_400_000 + i * 60_000).toISOString();
      quotes[id].push({ timestamp: at, price: 50 + ((d * (i + 3)) % 97) });
      if (d % 30 === 0) transactions[id].push({ id: `${id}-${d}`, item_id: id, type: d % 90 === 60 ? 'sell' : 'buy', date: at, quantity: 3 });
    }
  }
  return { items, transactions, quotes };
}

// The per-day walk that rescans every item's sorted quotes from the start for each day (stopping
// at the day's end) and sums buys minus sells up to the day.
function rescanWalk({ items, transactions, quotes }) {
  const active = items.filter((i) => i.id !== '2' && (transactions[i.id]?.length ?? 0) > 0);
  const series = active.map((i) => ({
    cash: i.id === '1',
    quotes: quotes[i.id].map((q) => ({ ms: timeMs(q.timestamp), price: q.price, text: q.timestamp })).sort((a, b) => a.ms - b.ms),
    moves: (i.id === '1' ? [] : transactions[i.id]).map((t) => ({ ms: timeMs(t.date), buy: t.type === 'buy', q: t.quantity ?? 0 })),
  }));
  const days = [...new Set(series.flatMap((s) => s.quotes.map((q) => localIsoDate(q.ms))))].sort();
  const rows = [];
  for (const day of days) {
    const end = Date.parse(`${day}T23:59:59.999Z`);
    let value = 0;
    let count = 0;
    for (const s of series) {
      let last = null;
      for (const q of s.quotes) {
        if (q.ms > end) break;
        last = q;
      }
      if (!last) continue;
      if (s.cash) {
        value += last.price;
        count += 1;
        continue;
      }
      let units = 0;
      for (const m of s.moves) if (m.ms <= end) units += m.buy ? m.q : -m.q;
      if (units > 0) {
        value += units * last.price;
        count += 1;
      }
    }
    if (count > 0) rows.push({ day, value });
  }
  return rows;
}

function best(run, repeat) {
  let min = Infinity;
  let result;
  for (let i = 0; i < repeat; i += 1) {
    const t = process.hrtime.bigint();
    result = run();
    min = Math.min(min, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return { ms: min, result };
}

process.env.TZ = 'UTC';
const figures = {};
for (const days of [2600, 10400]) {
  const data = portfolio(days);
  const fast = best(() => computeDailyTotals(data.items, data.transactions, data.quotes), 5);
  const slow = best(() => rescanWalk(data), days > 5000 ? 1 : 3);
  figures[days] = fast.ms;
  console.log(
    `daily totals, ${kItems} items x ${days} days: ${fast.ms.toFixed(1)} ms (${fast.result.length} rows); ` +
      `per-day rescan ${slow.ms.toFixed(1)} ms (target: at most 60 ms at 2,600 days)`,
  );
}
console.log(`daily totals growth 2,600 -> 10,400 days: ${(figures[10400] / figures[2600]).toFixed(2)}x (target: at most 4.5x)`);

if (!process.argv.includes('--no-app')) {
  const { launchBrowser, openPage, startApp } = await import('../e2e/harness.mjs');
  const app = await startApp();
  const browser = await launchBrowser();
  try {
    await app.skipFirstStart();
    await app.queueDialogs([path.join(app.root, 'home', 'Bench.ztvdb')]);
    await app.invoke('new_portfolio');
    const data = portfolio(2600);
    const ids = new Map();
    for (const item of data.items.filter((i) => !i.isSystem)) {
      const saved = await app.invoke('save_item', {
        item: {
          id: '',
          symbol: item.name,
          name: item.name,
          category: 'Stocks',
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
      ids.set(item.id, saved.id);
      await app.invoke('save_bulk_transactions', {
        txs: data.transactions[item.id].map((t) => ({
          ...t,
          id: '',
          item_id: saved.id,
          price: 10,
          amount: 30,
          taxes: 0,
          notes: null,
          mirror_tx_id: null,
          recurring_id: null,
        })),
      });
      await app.invoke('save_bulk_quotes', { rows: data.quotes[item.id].map((q) => ({ id: '', item_id: saved.id, ...q })) });
    }
    const page = await openPage(browser, app);
    // Tall enough that all 22 rows are drawn at once.
    await page.setViewportSize({ width: 1280, height: 1800 });
    const table = page.getByRole('table', { name: 'Portfolio items' });
    await table.waitFor();
    await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
    const totalName = (await app.invoke('list_items')).find((i) => String(i.id) === '2').name;
    const samples = [];
    for (let run = 0; run < 3; run += 1) {
      await table.locator('.row').filter({ hasText: totalName }).first().click({ button: 'right' });
      const started = Date.now();
      await page.getByRole('menuitem', { name: 'Recalculate Investment History' }).click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Recalculate Investment History' });
      await dialog.getByRole('table', { name: 'Recalculated totals' }).waitFor({ timeout: 120_000 });
      samples.push(Date.now() - started);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
    }
    console.log(
      `recalculate -> preview, ${kItems - 1} items + cash x 2,600 days on the real program: best ${Math.min(...samples)} ms of ${samples.join(', ')} ms (target: at most 1 s)`,
    );
    // The share of the loopback bridge: the grouped quotes fetched by the page and by Node.
    const pageFetch = await page.evaluate(async (token) => {
      const t = performance.now();
      const res = await fetch('/invoke/list_all_quotes_grouped', {
        method: 'POST',
        headers: { 'X-Zentrova-Token': token, 'Content-Type': 'application/json' },
        body: '{}',
      });
      const bytes = (await res.text()).length;
      return { ms: performance.now() - t, bytes };
    }, app.token);
    const nodeStarted = Date.now();
    await app.invoke('list_all_quotes_grouped');
    console.log(
      `  of which list_all_quotes_grouped (${(pageFetch.bytes / 1e6).toFixed(1)} MB): page ${Math.round(pageFetch.ms)} ms, Node ${Date.now() - nodeStarted} ms`,
    );
  } finally {
    await browser.close();
    await app.stop();
  }
}
