// Figures of the quote tools: the live evaluation of a 300 KB page in Chromium (the interface's own
// rules, bundled as they are), the quote history of an item with 7,300 quotes from navigation to rows
// shown in the real program, and its intraday and weekend counts.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

import { launchBrowser, startApp } from '../e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kPasses = 30;
const kQuotes = 7300;

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
}
const ms = (v) => `${v.toFixed(2)} ms`;

// The logic under test as one script exposing its functions on globalThis.benchLogic.
const bundle = await build({
  stdin: {
    contents: `
      export { liveEvaluation } from './src/app/logic/quotes/live-evaluation';
      export { intradayIds, weekendQuoteIds } from './src/app/logic/quotes/quotes-tab';
    `,
    resolveDir: path.resolve(here, '..'),
    loader: 'ts',
  },
  bundle: true,
  format: 'iife',
  globalName: 'benchLogic',
  write: false,
  target: 'es2022',
});
const script = bundle.outputFiles[0].text;

// A page of about 300 KB: a long table of quotes, the price near the end.
function bigPage() {
  const rows = [];
  for (let i = 0, size = 0; size < 307_200; i++) {
    rows.push(`<tr class="row r${i}"><td class="sym">SYM${i}</td><td class="px">${(i * 1.37).toFixed(2)}</td><td><a href="/q/${i}">more</a></td></tr>\n`);
    size += rows[i].length;
  }
  return (
    `<!doctype html><html><head><title>Quotes</title></head><body><table id="t">${rows.join('')}</table>` +
    '<div id="quote"><span class="last">Last: 1.234,56 EUR</span></div></body></html>'
  );
}

const app = await startApp({ tz: 'America/New_York' });
const browser = await launchBrowser();
try {
  await app.freshPortfolio();
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, locale: 'en-US', timezoneId: 'America/New_York' });
  const page = await context.newPage();
  await page.goto(app.url);
  await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
  await page.addScriptTag({ content: script });

  const body = bigPage();
  const live = await page.evaluate(
    ({ body, passes }) => {
      const out = [];
      const input = { body, mode: 'html', selector: '#quote .last', regex: '(?<price>[0-9.,]+)', pricePath: '', numberFormat: 'de-DE' };
      let price = null;
      for (let i = 0; i < passes; i++) {
        const t = performance.now();
        price = globalThis.benchLogic.liveEvaluation(input).price?.price ?? null;
        out.push(performance.now() - t);
      }
      return { out, price };
    },
    { body, passes: kPasses },
  );
  if (live.price !== 1234.56) throw new Error(`live evaluation read ${live.price}`);
  const l = stats(live.out);
  console.log(
    `live evaluation of a ${(body.length / 1024).toFixed(0)} KB page (Chromium): median ${ms(l.median)}, p95 ${ms(l.p95)} per pass (target: under 30 ms)`,
  );

  // 7,300 quotes: twenty years of daily closes with a few intraday extras (kept while intraday
  // storage is on).
  const settings = await app.invoke('get_settings');
  await app.invoke('save_settings', { settings: { ...settings, disableIntradayQuoteStorage: false } });
  const item = await app.invoke('save_item', {
    item: {
      id: '',
      symbol: 'BENCH',
      name: 'Bench',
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
  const start = Date.parse('2006-01-02T21:00:00Z');
  const rows = [];
  for (let i = 0; i < kQuotes; i++) {
    const at = start + Math.floor(i * 0.98) * 86_400_000 + (i % 50 === 0 ? 3_600_000 : 0);
    rows.push({
      id: '',
      item_id: item.id,
      timestamp: new Date(at).toISOString(),
      price: 100 + Math.sin(i / 40) * 20,
      open: 99,
      low: 98,
      high: 101,
      volume: 1000 + i,
    });
  }
  await app.invoke('save_bulk_quotes', { rows });
  const stored = await app.invoke('list_all_quotes', { itemId: item.id });

  const counts = await page.evaluate(
    ({ stored, passes }) => {
      const out = [];
      let n = null;
      for (let i = 0; i < passes; i++) {
        const t = performance.now();
        n = [globalThis.benchLogic.intradayIds(stored).length, globalThis.benchLogic.weekendQuoteIds(stored).length];
        out.push(performance.now() - t);
      }
      return { out, n };
    },
    { stored, passes: kPasses },
  );
  const c = stats(counts.out);
  console.log(
    `intraday and weekend counts of ${stored.length} quotes: median ${ms(c.median)}, p95 ${ms(c.p95)} (target: under 20 ms; found ${counts.n[0]} intraday, ${counts.n[1]} weekend)`,
  );

  // Calls to the core in flight: each opening starts once the page has settled, as a dialog opened
  // from an idle screen does.
  let inflight = 0;
  const calls = (r) => r.url().includes('/invoke/');
  page.on('request', (r) => calls(r) && inflight++);
  page.on('requestfinished', (r) => calls(r) && inflight--);
  page.on('requestfailed', (r) => calls(r) && inflight--);
  const settled = async () => {
    for (let quiet = 0; quiet < 5;) {
      await new Promise((r) => setTimeout(r, 100));
      quiet = inflight === 0 ? quiet + 1 : 0;
    }
  };

  // Replies go out uncompressed, through the window's script messages as through the loopback bridge.
  async function openTimes() {
    const opens = [];
    for (let i = 0; i < 5; i++) {
      await page.evaluate(() => (location.hash = '#/portfolio'));
      await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
      await settled();
      const elapsed = await page.evaluate(
        (id) =>
          new Promise((resolve) => {
            const t = performance.now();
            const shown = () => document.querySelector('[aria-label="Quote history"] [role="rowgroup"] [role="row"]');
            const observer = new MutationObserver(() => {
              if (shown()) {
                observer.disconnect();
                requestAnimationFrame(() => resolve(performance.now() - t));
              }
            });
            observer.observe(document.body, { childList: true, subtree: true });
            location.hash = `#/quote-history/${id}`;
          }),
        item.id,
      );
      opens.push(elapsed);
    }
    return opens;
  }
  const opens = await openTimes();
  const p = stats(opens);
  console.log(`quote history of ${stored.length} quotes, open to rows shown: median ${ms(p.median)}, max ${ms(Math.max(...opens))} (target: under 500 ms)`);
} finally {
  await browser.close();
  await app.stop();
}
