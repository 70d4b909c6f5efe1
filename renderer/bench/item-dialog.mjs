// Figures of the item dialog's transactions tab with 5,000 transactions: the row pipeline (rows,
// sort, per-row FIFO results, footer) and a refilter in Node, the time from opening the dialog to
// the tab being ready in Chromium against the real program, and the core's get_qty_and_cost over
// the same rows.
import { buildSync } from 'esbuild';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { launchBrowser, openPage, startApp } from '../e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kTransactions = 5000;
const kRuns = 30;

// The framework-free logic, bundled once for Node.
const work = mkdtempSync(path.join(tmpdir(), 'zentrova-bench-'));
const entry = path.join(work, 'entry.mjs');
buildSync({
  stdin: { contents: "export * from './tx-rows';", resolveDir: path.resolve(here, '../src/app/logic/transactions'), loader: 'ts' },
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: entry,
  logLevel: 'error',
});
const logic = await import(pathToFileURL(entry).href);

// Buys, sells and dividends over about 14 years, ids in date order.
function transactions(itemId) {
  const out = [];
  const start = Date.UTC(2010, 0, 4, 9, 0, 0);
  let held = 0;
  for (let i = 0; i < kTransactions; i++) {
    const date = new Date(start + i * 86_400_000).toISOString();
    const k = i % 10;
    const price = 50 + 20 * Math.sin(i / 90) + (i % 7);
    let tx;
    if (k < 6 || held < 20) {
      tx = { type: 'buy', quantity: 10 + (i % 5), price, taxes: 1.5 };
      held += tx.quantity;
    } else if (k < 9) {
      tx = { type: 'sell', quantity: 8, price: price * 1.02, taxes: 1.25 };
      held -= 8;
    } else tx = { type: 'dividend', quantity: held, price: 0.12, amount: held * 0.12, taxes: 0.3 };
    out.push({
      id: String(i + 1),
      item_id: itemId,
      date,
      amount: null,
      notes: i % 3 === 0 ? `lot ${i} fee` : null,
      mirror_tx_id: null,
      recurring_id: null,
      ...tx,
    });
  }
  return out;
}

function median(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(fn) {
  const samples = [];
  for (let i = 0; i < kRuns; i++) {
    const t = process.hrtime.bigint();
    fn();
    samples.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  return median(samples);
}

const txs = transactions('100');
const latest = { price: 61.25, timestamp: '2023-09-01T15:00:00.000Z' };
const pipeline = () => {
  const rows = logic.buildTxRows(txs, [], '100');
  const shown = logic.sortTxRows(logic.filterTxRows(rows, ''), 'date', 'asc');
  const listed = logic.visibleTransactions(txs, '100');
  const results = logic.rowResults(listed, latest.price, 'en-US');
  logic.txFooter(listed, shown, latest, 'en-US');
  return results;
};
const rows = logic.buildTxRows(txs, [], '100');
const listed = logic.visibleTransactions(txs, '100');
const refilter = () => {
  const shown = logic.sortTxRows(logic.filterTxRows(rows, 'buy fee'), 'date', 'asc');
  logic.txFooter(listed, shown, latest, 'en-US');
};
pipeline();
console.log(`row pipeline over ${kTransactions} transactions in Node: median ${time(pipeline).toFixed(2)} ms (target: at most 20 ms)`);
console.log(`refilter ("buy fee") over ${kTransactions} rows in Node: median ${time(refilter).toFixed(2)} ms (target: at most 16 ms)`);
rmSync(work, { recursive: true, force: true });

const app = await startApp();
const browser = await launchBrowser();
try {
  await app.freshPortfolio();
  const item = await app.invoke('save_item', {
    item: {
      id: '',
      symbol: 'BENCH',
      name: 'Bench Holdings',
      category: 'stock',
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
  await app.invoke('save_bulk_transactions', { txs: transactions(item.id).map((t) => ({ ...t, id: '' })) });
  await app.invoke('save_quote', {
    row: { id: '', item_id: item.id, timestamp: latest.timestamp, price: latest.price, open: null, low: null, high: null, volume: null },
  });

  const core = [];
  for (let i = 0; i < kRuns; i++) {
    const t = process.hrtime.bigint();
    await app.invoke('get_qty_and_cost', { itemId: item.id });
    core.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  console.log(`core get_qty_and_cost over the same ${kTransactions} rows through the bridge: median ${median(core).toFixed(2)} ms`);

  const page = await openPage(browser, app);
  const loadLines = [];
  page.on('console', async (m) => {
    if (!m.text().includes('[item-form] loadTransactions')) return;
    const a = m.args();
    if (a.length >= 4) loadLines.push(await Promise.all(a.slice(1, 4).map((x) => x.jsonValue())));
  });
  const table = page.getByRole('table', { name: 'Portfolio items' });
  await table.waitFor();
  await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
  const opened = [];
  for (let i = 0; i < 5; i++) {
    // The page writes "[item-form] Balance tab ready in %d ms (item=%s)" with the figure as an argument.
    const ready = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no "Balance tab ready" line within 60 s')), 60_000);
      const listen = async (m) => {
        if (!m.text().includes('[item-form] Balance tab ready')) return;
        page.off('console', listen);
        clearTimeout(timer);
        const args = m.args();
        resolve(args.length > 1 ? Number(await args[1].jsonValue()) : Number(/ready in (\d+)/.exec(m.text())?.[1]));
      };
      page.on('console', listen);
    });
    await table.getByRole('row').filter({ hasText: 'Bench Holdings' }).first().dblclick();
    opened.push(await ready);
    const dialog = page.locator('app-investment-item-form');
    await dialog.getByRole('tab', { name: 'Investment' }).click();
    await dialog.getByRole('grid', { name: 'Transactions' }).locator('cdk-virtual-scroll-viewport [role=row]').first().waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  console.log(
    `dialog opened -> transactions tab ready in Chromium (${kTransactions} rows): median ${median(opened)} ms over ${opened.length} openings (target: at most 300 ms)`,
  );
  const fetchMs = median(loadLines.map((l) => Number(l[1])));
  const processMs = median(loadLines.map((l) => Number(l[2])));
  const pageShare = median(opened.map((ms, i) => ms - Number(loadLines[i]?.[1] ?? 0)));
  console.log(`  of which the list_transactions reply: median ${fetchMs} ms; filtering: median ${processMs} ms; the page's own share: median ${pageShare} ms`);
} finally {
  await browser.close();
  await app.stop();
}
