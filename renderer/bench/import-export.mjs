// Figures of the CSV import and the workbook export through the window:
// - a 100,000-row quotes file (100 items × 1,000 days, half of it stored already): file chosen →
//   preview, Import → "Import Complete", the command-line import of the same file into a copy,
//   the program's peak RSS growth (VmHWM) and the page's JS heap peak;
// - the workbook of 100 items × 1,000 transactions: menu → file in place, and the RSS growth.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { launchBrowser, runCli, startApp, until } from '../e2e/harness.mjs';

const kItems = 100;
const kDays = 1000;
const kTxPerItem = 1000;
const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-bench-import-'));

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

const day = (i) => new Date(Date.UTC(2020, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
const seconds = (t) => (Number(process.hrtime.bigint() - t) / 1e9).toFixed(2);

function kib(pid, key) {
  const m = new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

async function addItems(app) {
  const items = [];
  for (let i = 0; i < kItems; i++) {
    items.push(await app.invoke('save_item', { item: { ...kItem, symbol: `S${i}`, name: `Item ${i}` } }));
  }
  return items;
}

// Samples the page's JS heap until stopped; resolves with the peak in bytes.
function heapSampler(page) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    while (running) {
      const { metrics } = await cdp.send('Performance.getMetrics');
      const used = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
      peak = Math.max(peak, used);
      await new Promise((r) => setTimeout(r, 100));
    }
    return peak;
  })();
  return { stop: () => ((running = false), done) };
}

async function openIn(browser, app) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US', timezoneId: 'UTC' });
  const page = await context.newPage();
  await page.goto(app.url);
  await page.getByRole('table', { name: 'Portfolio items' }).waitFor({ timeout: 120_000 });
  await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached', timeout: 120_000 });
  return page;
}

const browser = await launchBrowser();
try {
  // ---- CSV import
  const lines = ['symbol,date,price'];
  for (let i = 0; i < kItems; i++) for (let d = 0; d < kDays; d++) lines.push(`S${i},${day(d)},${(100 + i + d / 100).toFixed(2)}`);
  const csv = path.join(dir, 'quotes.csv');
  writeFileSync(csv, lines.join('\n') + '\n');

  const app = await startApp();
  let cliSeconds;
  try {
    await app.freshPortfolio();
    const items = await addItems(app);
    for (const [i, item] of items.entries()) {
      const rows = [];
      for (let d = 0; d < kDays; d += 2) {
        rows.push({
          id: '',
          item_id: item.id,
          timestamp: `${day(d)}T20:00:00.000Z`,
          price: Number((100 + i + d / 100).toFixed(2)),
          open: null,
          low: null,
          high: null,
          volume: null,
        });
      }
      await app.invoke('save_bulk_quotes', { rows });
    }
    const page = await openIn(browser, app);
    const started = Date.now();
    if (process.argv.includes('--steps')) {
      page.on('console', (m) => console.log(`  +${Date.now() - started} ms ${m.text().slice(0, 120)}`));
    }
    const pid = app.child.pid;
    const rssBefore = kib(pid, 'VmRSS');
    const heap = process.argv.includes('--no-heap') ? { stop: async () => NaN } : heapSampler(page);

    let t = process.hrtime.bigint();
    await app.queueDialogs([csv]);
    await app.menu('menu_import_quotes_csv');
    const preview = page.getByRole('dialog').filter({ hasText: 'Symbol / File:' });
    await preview.getByText(/50000 valid|50,000 valid/).waitFor({ timeout: 600_000 });
    const previewSeconds = seconds(t);

    t = process.hrtime.bigint();
    await preview.getByRole('button', { name: 'Import' }).click();
    await page.getByRole('heading', { name: 'Import Complete' }).waitFor({ timeout: 600_000 });
    const importSeconds = seconds(t);
    const heapPeak = await heap.stop();
    const rssGrowth = kib(pid, 'VmHWM') - rssBefore;

    // The same file into a copy by the command line.
    const copy = await startApp();
    try {
      await copy.freshPortfolio();
      await addItems(copy);
      const file = await copy.invoke('get_portfolio_path');
      t = process.hrtime.bigint();
      const run = await runCli(copy, ['--file', file, '--import-quotes-csv', csv]);
      cliSeconds = seconds(t);
      if (run.code !== 0) throw new Error(`command-line import failed: ${run.stderr}`);
    } finally {
      await copy.stop();
    }
    console.log(`quotes CSV ${kItems} items x ${kDays} days, half stored: file chosen -> preview ${previewSeconds} s (target < 2 s)`);
    console.log(`Import -> "Import Complete" ${importSeconds} s (target < 3 s and < 3x the command line)`);
    console.log(`command-line import of the same file into a copy: ${cliSeconds} s (ratio ${(Number(importSeconds) / Number(cliSeconds)).toFixed(2)})`);
    console.log(`program peak RSS growth (VmHWM): ${(rssGrowth / 1024).toFixed(1)} MB (target < 150 MB)`);
    console.log(`page JS heap peak: ${(heapPeak / 1048576).toFixed(1)} MB (target < 250 MB)`);
  } finally {
    await app.stop();
  }

  // ---- workbook export
  const xapp = await startApp();
  try {
    await xapp.freshPortfolio();
    const items = await addItems(xapp);
    for (const item of items) {
      const txs = [];
      for (let k = 0; k < kTxPerItem; k++) {
        txs.push({
          id: '',
          item_id: item.id,
          type: 'buy',
          date: `${day(k)}T12:00:00.000Z`,
          quantity: 1,
          price: 10 + k / 100,
          amount: 10 + k / 100,
          taxes: 0.5,
          notes: null,
        });
      }
      await xapp.invoke('save_bulk_transactions', { txs });
    }
    const page = await openIn(browser, xapp);
    const pid = xapp.child.pid;
    const rssBefore = kib(pid, 'VmRSS');
    const target = path.join(dir, 'portfolio.xlsx');
    const t = process.hrtime.bigint();
    await xapp.queueDialogs([target]);
    await xapp.menu('menu_export_excel');
    await until(() => existsSync(target), 'the workbook', 600_000);
    const xlsxSeconds = seconds(t);
    const dimension = /<dimension ref="([^"]+)"/.exec(
      execFileSync('unzip', ['-p', target, 'xl/worksheets/sheet2.xml'], { encoding: 'utf8', maxBuffer: 1 << 30 }),
    )?.[1];
    console.log(`workbook: ${(statSync(target).size / 1e6).toFixed(1)} MB, "Transactions" sheet ${dimension}`);
    if (dimension === 'A1:H1') console.log('the workbook holds no transaction rows: the page had not loaded the portfolio, so no export figure');
    else console.log(`XLSX ${kItems} items x ${kTxPerItem} transactions: menu -> file in place ${xlsxSeconds} s (target < 4 s)`);
    console.log(`program peak RSS growth (VmHWM): ${((kib(pid, 'VmHWM') - rssBefore) / 1024).toFixed(1)} MB (target < 250 MB)`);
    void page;
  } finally {
    await xapp.stop();
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
