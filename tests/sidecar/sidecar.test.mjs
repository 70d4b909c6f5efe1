// The page-rendering sidecar's reading rules, checked against the vectors the program's own page
// reader is checked against: numbers in node, pages in the real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  parseNumber, readPage, loadPlaywright, findBrowser, launchBrowser, parseRequest, RequestError, errorCause,
  newRenderContext, closePopups,
} from '../../resources/scraper-sidecar/index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const vectors = (name) => JSON.parse(fs.readFileSync(path.join(here, '..', 'vectors', name), 'utf8')).cases;

const expected = (value) => (value === null ? undefined : value);

test('number formats', () => {
  for (const c of vectors('number-format.json')) {
    assert.deepEqual(parseNumber(c.value, c.format), expected(c.want), `${c.format} ${JSON.stringify(c.value)}`);
  }
});

test('requests that are refused', () => {
  for (const text of ['', 'null', '[]', '{"url":1,"regex":"","numberFormat":""}', '{"url":"http://a","numberFormat":""}',
    '{"url":"http://a","regex":"","numberFormat":"","htmlSelector":5}']) {
    assert.throws(() => parseRequest(text), RequestError, text);
  }
  assert.deepEqual(parseRequest('{"url":"http://a","regex":"x","numberFormat":"de-DE","extra":1}'),
    { url: 'http://a', htmlSelector: null, regex: 'x', numberFormat: 'de-DE' });
});

test('errors keep the line that names their cause', () => {
  const closed = 'browserType.launch: Target page, context or browser has been closed';
  const noSandbox =
    'No usable sandbox! If this is a Debian system, please install the chromium-sandbox package to solve this problem. ' +
    'If you want to live dangerously and need an immediate workaround, you can try using --no-sandbox.';
  const cases = [
    [`${closed}\nBrowser logs:\n\nChromium sandboxing failed!\n====\nTo avoid the sandboxing issue, do either of the following:\n` +
      `Call log:\n  - <launching> /usr/bin/chromium\n  - [pid=7][err] [7:7:1213/202247.346595:FATAL:zygote_host_impl_linux.cc:132] ${noSandbox}\n`,
      `${closed}: ${noSandbox}`],
    [`${closed}\nBrowser logs:\n\nChromium sandboxing failed!\n====\nTo avoid the sandboxing issue, do either of the following:\nCall log:\n  - <launching> /usr/bin/chromium`,
      `${closed}: Chromium sandboxing failed!`],
    [`${closed}\nCall log:\n\u001b[2m  - [pid=7][err] /usr/bin/chromium: 9: [: 1: unexpected operator\u001b[22m\n` +
      '\u001b[2m  - [pid=7][err] [7:7:1213/202247.346595:FATAL:zygote_host_impl_linux.cc:103] No usable sandbox!\u001b[22m\n',
      `${closed}: No usable sandbox!`],
    ['page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:9/\nCall log:\n  - navigating to "http://127.0.0.1:9/"',
      'page.goto: net::ERR_CONNECTION_REFUSED at http://127.0.0.1:9/'],
    ['one line', 'one line'],
  ];
  for (const [message, want] of cases) assert.equal(errorCause(new Error(message)), want);
  assert.equal(errorCause(new Error(`x\nBrowser logs:\n${'y'.repeat(1000)}`)).length, 400);
});

let browser;
before(async () => {
  browser = await launchBrowser(loadPlaywright(), findBrowser());
});
after(async () => {
  await browser?.close();
});

test('html extraction in the browser', async () => {
  const page = await browser.newPage();
  try {
    for (const c of vectors('html-extraction.json')) {
      await page.setContent(c.html);
      const request = { url: 'http://127.0.0.1/', htmlSelector: c.selector, regex: c.regex, numberFormat: c.numberFormat };
      const response = await readPage(page, request, 200);
      const { bodyLength, rawBody, ...fields } = response;
      assert.equal(bodyLength, Buffer.byteLength(rawBody, 'utf8'), c.name);
      assert.deepEqual(fields, c.expect, c.name);
    }
  } finally {
    await page.close();
  }
});

test('a script-filled price is read once it parses, not while a placeholder matches', async () => {
  const page = await browser.newPage();
  try {
    const cases = [
      { placeholder: 'loading...', price: '1.234,56', numberFormat: 'de-DE', want: 1234.56 },
      { placeholder: '--', price: '99.5', numberFormat: 'en-US', want: 99.5 },
    ];
    for (const c of cases) {
      await page.setContent(`<p id="q">${c.placeholder}</p><script>setTimeout(() => { document.getElementById('q').textContent = '${c.price}'; }, 400);</script>`);
      const request = { url: 'http://127.0.0.1/', htmlSelector: '#q', regex: '(?<price>[\\d.,-]+)', numberFormat: c.numberFormat };
      const response = await readPage(page, request, 20_000);
      assert.equal(response.error, undefined, c.placeholder);
      assert.equal(response.price, c.want, c.placeholder);
    }
    // A page that never gets a number ends at the time limit with the rules' reason.
    await page.setContent('<p id="q">n/a...</p>');
    const request = { url: 'http://127.0.0.1/', htmlSelector: '#q', regex: '(?<price>[\\d.,]+)', numberFormat: 'en-US' };
    assert.equal((await readPage(page, request, 300)).error, 'Number parse failed');
  } finally {
    await page.close();
  }
});

// A render's page saves no download and opens no pop-up: a page that clicks a download link sees it
// cancelled, and one that opens windows in a loop stays the context's only page.
test('downloads and pop-ups are refused', async () => {
  const context = await newRenderContext(browser);
  try {
    const page = await context.newPage();
    closePopups(context, page);
    const opened = [];
    context.on('page', (p) => opened.push(p));
    const downloads = [];
    page.on('download', (d) => downloads.push(d));
    await page.setContent(`<a id="d" href="data:application/octet-stream;base64,${'QUJD'.repeat(64)}" download="x.bin">get</a>
      <a id="t" href="about:blank" target="_blank">new</a>
      <script>for (let i = 0; i < 20; i++) window.open('about:blank', 'w' + i);</script>`,
      // The pop-ups open while the page loads; its own content is what the clicks need.
      { waitUntil: 'domcontentloaded', timeout: 120_000 });
    await Promise.all([page.waitForEvent('download', { timeout: 120_000 }), page.click('#d')]);
    // The link's pop-up opens a moment after the click, on a loaded machine after a while: the test
    // waits for it (if the browser lets it through at all), then for every pop-up that came to close.
    const popup = context.waitForEvent('page', { timeout: 30_000 }).catch(() => null);
    await page.click('#t');
    await popup;
    await Promise.all(opened.map((p) => (p.isClosed() ? null : p.waitForEvent('close', { timeout: 120_000 }))));
    assert.ok(downloads.length > 0, 'the click started a download');
    for (const d of downloads) assert.notEqual(await d.failure(), null, 'a download is cancelled, not saved');
    assert.deepEqual(context.pages(), [page]);
  } finally {
    await context.close();
  }
});

// The sidecar holds its browser to a memory limit: a page that fills buffers past it ends the render
// with the memory text, and the program still answers.
test('a render past its memory is stopped with the reason', async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<p id="q">--</p><script>
      const held = [];
      const grow = () => { const b = new Uint8Array(64 << 20); b.fill(1); held.push(b); if (held.length < 64) setTimeout(grow, 0); };
      grow();
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const request = { url: `http://127.0.0.1:${server.address().port}/`, htmlSelector: '#q', regex: '(?<price>[\\d.]+)', numberFormat: 'en-US' };
    const child = spawn(process.execPath, [fileURLToPath(new URL('../../resources/scraper-sidecar/index.mjs', import.meta.url))], {
      env: { ...process.env, ZENTROVA_SIDECAR_MEMORY_MB: '1024' },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    child.stdin.end(JSON.stringify(request));
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    const code = await new Promise((resolve) => child.on('close', resolve));
    assert.equal(code, 0);
    assert.equal(JSON.parse(out).error, 'page render used more than 1024 MB of memory');
  } finally {
    server.close();
  }
});
