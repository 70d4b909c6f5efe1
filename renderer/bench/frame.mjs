// Figures of the interface frame: the production bundle's size (raw and Brotli), optionally the
// production build's time (--build), and the bridge's round trip: 1,000 sequential get_app_version
// calls from Node straight at /invoke (the floor) and from the page in Chromium.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

import { launchBrowser, openPage, startApp, until } from '../e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outputDir = process.env.ZENTROVA_RENDERER_OUTPUT ?? path.resolve(here, '../../build/renderer/browser');
const kCalls = 1000;

function brotliSize(bytes) {
  return brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

function sizes(dir) {
  let raw = 0;
  let brotli = 0;
  for (const name of readdirSync(dir)) {
    const file = path.join(dir, name);
    if (statSync(file).isDirectory() || !/\.(js|css|html)$/.test(name)) continue;
    const bytes = readFileSync(file);
    raw += bytes.length;
    brotli += brotliSize(bytes);
  }
  return { raw, brotli };
}

// The files the portfolio screen needs before its first paint: the page, its style sheets and
// scripts, the screen's own chunk, and everything these import statically. The rest (other screens,
// the chart's canvas library) is fetched when first shown.
function launchFiles(dir) {
  const html = readFileSync(path.join(dir, 'index.html'), 'utf8');
  const todo = [...html.matchAll(/(?:src|href)="([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  const seen = new Set(['index.html']);
  while (todo.length > 0) {
    const name = todo.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    if (!name.endsWith('.js')) continue;
    const text = readFileSync(path.join(dir, name), 'utf8');
    for (const m of text.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)) todo.push(m[1]);
    for (const m of text.matchAll(/import\("\.\/([^"]+\.js)"\)\.then\(\(?(\w+)\)?=>\2\.PortfolioComponent\)/g)) todo.push(m[1]);
  }
  let brotli = 0;
  for (const name of seen) brotli += brotliSize(readFileSync(path.join(dir, name)));
  return { files: seen.size, brotli };
}

const kb = (n) => `${(n / 1000).toFixed(1)} kB`;

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
}

const s = sizes(outputDir);
console.log(`bundle (js, css, html): raw ${kb(s.raw)}, brotli ${kb(s.brotli)}`);
const launch = launchFiles(outputDir);
console.log(
  `bundle at launch (${launch.files} files the portfolio screen needs before its first paint): brotli ${kb(launch.brotli)} (target: at most 400 kB); fetched when first shown: ${kb(s.brotli - launch.brotli)}`,
);

if (process.argv.includes('--build')) {
  const out = mkdtempSync(path.join(tmpdir(), 'zentrova-build-'));
  const started = process.hrtime.bigint();
  execFileSync('npx', ['ng', 'build', '--output-path', out], { cwd: path.resolve(here, '..'), stdio: 'ignore' });
  console.log(`production build: ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} s`);
  rmSync(out, { recursive: true, force: true });
}

const app = await startApp();
const browser = await launchBrowser();
try {
  await app.skipFirstStart();
  const page = await openPage(browser, app);
  await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
  // The start-up's own calls (prices, recurring check) are over before the figures are taken.
  await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
  await page.getByLabel('Loading prices').waitFor({ state: 'detached' });
  // The page's request is the one its loopback transport sends: same headers, JSON body, JSON reply.
  const pageCalls = (n) =>
    page.evaluate(async (count) => {
      const token = new URLSearchParams(location.search).get('token');
      const out = [];
      for (let i = 0; i < count; i++) {
        const t = performance.now();
        const r = await fetch('/invoke/get_app_version', {
          method: 'POST',
          headers: { 'X-Zentrova-Token': token, 'Content-Type': 'application/json' },
          body: '{}',
        });
        await r.json();
        out.push(performance.now() - t);
      }
      return out;
    }, n);
  // Both sides in alternating blocks, so a change of the machine's load reaches both alike.
  const floor = [];
  const fromPage = [];
  const block = 100;
  const loadBefore = loadavg()[0];
  for (let done = 0; done < kCalls; done += block) {
    for (let i = 0; i < block; i++) {
      const t = process.hrtime.bigint();
      await app.invoke('get_app_version');
      floor.push(Number(process.hrtime.bigint() - t) / 1e6);
    }
    fromPage.push(...(await pageCalls(block)));
  }
  const f = stats(floor);
  const p = stats(fromPage);
  console.log(`machine load (1 min average): ${loadBefore.toFixed(2)} before, ${loadavg()[0].toFixed(2)} after, ${cpus().length} cores`);
  console.log(`get_app_version x${kCalls} from Node (floor): median ${f.median.toFixed(3)} ms, p95 ${f.p95.toFixed(3)} ms`);
  console.log(`get_app_version x${kCalls} from the page: median ${p.median.toFixed(3)} ms, p95 ${p.p95.toFixed(3)} ms`);
  console.log(`page above floor: median ${(p.median - f.median).toFixed(3)} ms (target: at most 0.3 ms)`);

  // Where the page's time goes, from the browser's own timing of each request (a separate pass: the
  // timing costs time itself): from the request's start in the network stack to its headers, the
  // part spent on the connection and in the bridge, against the whole call as the page sees it.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const timings = [];
  cdp.on('Network.responseReceived', (e) => {
    if (e.response.url.includes('/invoke/get_app_version')) timings.push(e.response.timing);
  });
  const timed = await pageCalls(200);
  await until(() => timings.length >= timed.length, 'the timing of every request');
  const wire = stats(timings.map((t) => t.receiveHeadersEnd));
  const reused = timings.filter((t) => t.connectStart < 0).length;
  console.log(
    `page calls with timing: whole call median ${stats(timed).median.toFixed(3)} ms; network stack start to headers median ${wire.median.toFixed(3)} ms, p95 ${wire.p95.toFixed(3)} ms; ${reused}/${timings.length} on a kept-alive connection`,
  );
} finally {
  await browser.close();
  await app.stop();
}
