// The page-rendering sidecar: renders one script-filled quote page in headless Chromium and reads
// its price by the same rules the program applies to a downloaded page.
//
// Protocol: one JSON request on standard input ({url, htmlSelector, regex, numberFormat}), read to
// its end; one JSON response on standard output ({bodyLength, rawBody, selectorResult,
// selectorError, raw, price, open, low, high, volume, error}) and nothing else there. Render and
// extraction failures exit 0 with `error` set; only a bad request (exit 2) or a missing package or
// browser (exit 3, "sidecar runtime incomplete: ...") exit otherwise, with the reason on standard
// error.
//
// Environment: NODE_PATH (the runtime's packages), PLAYWRIGHT_BROWSERS_PATH (the runtime's browsers),
// ZENTROVA_SIDECAR_BROWSER (a browser executable, for tests), ZENTROVA_SIDECAR_DEADLINE_MS (the whole
// render's deadline, 50 s unless lowered), ZENTROVA_SIDECAR_MEMORY_MB (the browser's memory, 1536 MB
// unless lowered).
//
// The browser saves no download and opens no pop-up, and its processes together stay within their
// memory: beyond it the browser is killed and the render ends with "page render used more than N MB
// of memory".
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { pathToFileURL } from 'node:url';

const DEADLINE_MS = 50_000;
const NAVIGATION_MS = 20_000;
const WAIT_FOR_PRICE_MS = 10_000;
const POLL_MS = 100;
const SYSTEM_BROWSER = '/usr/bin/chromium';
const MEMORY_MB = 1536;
const MEMORY_POLL_MS = 100;
const BROWSER_FLAGS = [
  // window.open and links with a target fail instead of opening pages.
  '--block-new-web-contents',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// ---- Numbers and extraction (shared rules with the program's own page reader) ----

// Unicode White_Space, as the program trims.
const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

export function trimWhiteSpace(text) {
  let begin = 0;
  let end = text.length;
  while (begin < end && WHITE_SPACE.has(text.charCodeAt(begin))) begin++;
  while (end > begin && WHITE_SPACE.has(text.charCodeAt(end - 1))) end--;
  return text.slice(begin, end);
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// The offered number formats (lower case) and their separators.
const POINT_DECIMAL = { decimal: '.', grouping: [','] };
const COMMA_DECIMAL = { decimal: ',', grouping: ['.'] };
const NUMBER_FORMATS = new Map([
  ['en-us', POINT_DECIMAL],
  ['en-gb', POINT_DECIMAL],
  ['ja-jp', POINT_DECIMAL],
  ['de-de', COMMA_DECIMAL],
  ['it-it', COMMA_DECIMAL],
  ['es-es', COMMA_DECIMAL],
  ['pt-br', COMMA_DECIMAL],
  ['fr-fr', { decimal: ',', grouping: [' ', '\u00a0', '\u202f'] }],
]);

const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

// The separators of a number format: an offered format matched without regard to (ASCII) case;
// any other beginning with "de" (any case) as de-DE, everything else as en-US.
function separatorsOf(numberFormat) {
  const key = asciiLower(String(numberFormat));
  return NUMBER_FORMATS.get(key) ?? (key.startsWith('de') ? COMMA_DECIMAL : POINT_DECIMAL);
}

// A price text under a number format, as the program reads it: the format's grouping characters are
// dropped and its decimal separator becomes ".". Then the whole text must be a decimal number (sign,
// digits with at most one point, optional exponent) whose value is finite. Returns undefined for
// anything else: a price is always a finite number.
export function parseNumber(value, numberFormat) {
  const { decimal, grouping } = separatorsOf(numberFormat);
  let text = String(value);
  for (const g of grouping) text = text.replaceAll(g, '');
  if (decimal !== '.') text = text.replaceAll(decimal, '.');
  if (!DECIMAL.test(text)) return undefined;
  const number = Number(text);
  return Number.isFinite(number) ? number : undefined;
}

function groupText(match, name) {
  const v = match.groups ? match.groups[name] : undefined;
  return v === undefined ? undefined : v;
}

// Steps after the selector: the pattern (with the "s" flag) on the input, the price text from
// "price", "close", group 1 or the whole match, the other fields from their named groups, each
// trimmed and read by the number format.
export function extractFromInput(input, regex, numberFormat) {
  let pattern;
  try {
    pattern = new RegExp(regex, 's');
  } catch {
    return { error: 'Invalid regex' };
  }
  const match = pattern.exec(input);
  if (match === null) return { error: 'Regex no match' };
  let priceText = groupText(match, 'price') ?? groupText(match, 'close');
  if (priceText === undefined) priceText = match.length > 1 && match[1] !== undefined ? match[1] : match[0];
  const texts = {
    open: groupText(match, 'open'),
    low: groupText(match, 'low') ?? groupText(match, 'min'),
    high: groupText(match, 'high') ?? groupText(match, 'max'),
    volume: groupText(match, 'volume'),
  };
  const out = { raw: trimWhiteSpace(priceText) };
  const price = parseNumber(out.raw, numberFormat);
  for (const [field, text] of Object.entries(texts)) {
    if (text === undefined) continue;
    const value = parseNumber(trimWhiteSpace(text), numberFormat);
    if (value !== undefined) out[field] = value;
  }
  if (price === undefined) out.error = 'Number parse failed';
  else out.price = price;
  return out;
}

// Runs in the page: the first element the selector matches, and its text nodes joined by one space.
function probeElement(selector) {
  if (selector === null || selector === undefined) return { kind: 'none' };
  let element;
  try {
    element = document.querySelector(selector);
  } catch {
    return { kind: 'invalid' };
  }
  if (element === null) return { kind: 'missing' };
  const parts = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_CDATA_SECTION);
  while (walker.nextNode()) parts.push(walker.currentNode.nodeValue);
  return { kind: 'found', text: parts.join(' ') };
}

// Runs in the page: what the rules read now (the selected element's text, or the whole document when
// there is no selector), or why nothing can be read yet.
function readInput({ selector, probeSource }) {
  // eslint-disable-next-line no-new-func
  const probe = new Function(`return (${probeSource})`)()(selector);
  if (probe.kind !== 'none') return probe;
  return { kind: 'none', text: document.documentElement ? document.documentElement.outerHTML : '' };
}

// Whether the page as read now gives its price, or never will whatever its script does (a selector
// or a pattern that is not valid).
function settled(input, request) {
  if (input.kind === 'invalid') return true;
  if (input.kind === 'missing') return false;
  const text = input.kind === 'found' ? trimWhiteSpace(input.text) : input.text;
  const read = extractFromInput(text, request.regex, request.numberFormat);
  return read.price !== undefined || read.error === 'Invalid regex';
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The response for a rendered page: the serialised DOM and what the rules read from it.
export function buildResponse(rawBody, probe, request) {
  const response = { bodyLength: Buffer.byteLength(rawBody, 'utf8'), rawBody };
  let input = rawBody;
  if (probe.kind === 'invalid') return { ...response, selectorError: 'Invalid CSS selector', error: 'Invalid CSS selector' };
  if (probe.kind === 'missing') return { ...response, selectorError: 'Selector not found', error: 'Selector not found' };
  if (probe.kind === 'found') {
    response.selectorResult = trimWhiteSpace(probe.text);
    input = response.selectorResult;
  }
  return { ...response, ...extractFromInput(input, request.regex, request.numberFormat) };
}

// ---- Request, runtime and rendering ----

export class RequestError extends Error {}
export class RuntimeIncomplete extends Error {
  constructor(what) {
    super(`sidecar runtime incomplete: ${what} (no such file or directory)`);
  }
}

export function parseRequest(text) {
  let request;
  try {
    request = JSON.parse(text);
  } catch (e) {
    throw new RequestError(`invalid request: ${e.message}`);
  }
  if (request === null || typeof request !== 'object' || Array.isArray(request)) throw new RequestError('invalid request: not an object');
  if (typeof request.url !== 'string') throw new RequestError('invalid request: "url" must be a string');
  if (typeof request.regex !== 'string') throw new RequestError('invalid request: "regex" must be a string');
  if (typeof request.numberFormat !== 'string') throw new RequestError('invalid request: "numberFormat" must be a string');
  const selector = request.htmlSelector ?? null;
  if (selector !== null && typeof selector !== 'string') throw new RequestError('invalid request: "htmlSelector" must be a string or null');
  return { url: request.url, htmlSelector: selector, regex: request.regex, numberFormat: request.numberFormat };
}

// playwright-core from the runtime's packages (NODE_PATH, which an ES import ignores), else from
// beside this script.
export function loadPlaywright() {
  const roots = [];
  for (const folder of (process.env.NODE_PATH ?? '').split(path.delimiter)) {
    if (folder !== '') roots.push(path.join(folder, 'noop.js'));
  }
  roots.push(import.meta.url);
  for (const root of roots) {
    try {
      return createRequire(root)('playwright-core');
    } catch (e) {
      if (e?.code !== 'MODULE_NOT_FOUND') throw e;
    }
  }
  throw new RuntimeIncomplete('playwright-core');
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The test hook, else a browser of the runtime (<browsers>/*/chrome-linux*/chrome), else the system's.
export function findBrowser(env = process.env) {
  if (env.ZENTROVA_SIDECAR_BROWSER) {
    if (isExecutable(env.ZENTROVA_SIDECAR_BROWSER)) return env.ZENTROVA_SIDECAR_BROWSER;
    throw new RuntimeIncomplete(`browser ${env.ZENTROVA_SIDECAR_BROWSER}`);
  }
  const browsers = env.PLAYWRIGHT_BROWSERS_PATH;
  if (browsers) {
    let entries = [];
    try {
      entries = fs.readdirSync(browsers, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name).sort();
    } catch {
      entries = [];
    }
    for (const entry of entries) {
      let inner = [];
      try {
        inner = fs.readdirSync(path.join(browsers, entry)).filter((n) => n.startsWith('chrome-linux')).sort();
      } catch {
        inner = [];
      }
      for (const name of inner) {
        const candidate = path.join(browsers, entry, name, 'chrome');
        if (isExecutable(candidate)) return candidate;
      }
    }
  }
  if (isExecutable(SYSTEM_BROWSER)) return SYSTEM_BROWSER;
  throw new RuntimeIncomplete(`browser ${SYSTEM_BROWSER}`);
}

function errorResponse(error, rawBody = '') {
  return { bodyLength: Buffer.byteLength(rawBody, 'utf8'), rawBody, error };
}

const ANSI_ESCAPE = /\u001b\[[0-9;]*m/g;
const BROWSER_ERROR = /^\s*-?\s*\[pid=\d+\]\[err\]\s*(?:\[[^\]]*:(?:ERROR|FATAL):[^\]]*\]\s*)(.+)$/;

// An error's text for the response: its first line, and when that line does not say why (the
// automation library's "Target page, context or browser has been closed" after the browser died), the
// line of its report that does: the browser's first error or fatal message in its own words (a sandbox
// that cannot start names the package that provides one there), else the first line of the
// automation library's browser log. One line, at most 400 characters.
export function errorCause(error) {
  const lines = String(error?.message ?? error).replace(ANSI_ESCAPE, '').split('\n');
  const first = lines[0].trim();
  let cause;
  for (const line of lines) {
    const m = BROWSER_ERROR.exec(line);
    if (m) {
      cause = m[1].trim();
      break;
    }
  }
  const logAt = lines.findIndex((line) => line.trim() === 'Browser logs:');
  if (cause === undefined && logAt >= 0) {
    cause = lines.slice(logAt + 1).map((line) => line.trim()).find((line) => line !== '' && !/^=+$/.test(line));
  }
  const text = cause === undefined || first.includes(cause) ? first : `${first}: ${cause}`;
  return text.length > 400 ? `${text.slice(0, 399)}…` : text;
}

// Reads a loaded page: waits until the price is readable, that is until the text the pattern captures
// reads as a number in the request's number format (a placeholder such as "loading..." that the
// pattern matches does not count), at most `waitMs`; then extracts once.
export async function readPage(page, request, waitMs = WAIT_FOR_PRICE_MS) {
  const probeSource = probeElement.toString();
  const until = Date.now() + waitMs;
  for (;;) {
    try {
      if (settled(await page.evaluate(readInput, { selector: request.htmlSelector, probeSource }), request)) break;
    } catch {
      // The page navigated or reloaded under the probe: look again.
    }
    if (Date.now() >= until) break; // Not ready in time: read what is there; the rules name what is missing.
    await delay(Math.min(POLL_MS, Math.max(0, until - Date.now())));
  }
  const probe = await page.evaluate(probeElement, request.htmlSelector);
  return buildResponse(await page.content(), probe, request);
}

// Renders the page of a request in an open browser and reads it.
export async function renderWith(browser, request, { navigationMs = NAVIGATION_MS, waitMs = WAIT_FOR_PRICE_MS } = {}) {
  let scheme;
  try {
    scheme = new URL(request.url).protocol;
  } catch {
    return errorResponse(`invalid URL: ${request.url}`);
  }
  if (scheme !== 'http:' && scheme !== 'https:') return errorResponse(`unsupported URL scheme '${scheme.slice(0, -1)}': only http and https`);
  const context = await newRenderContext(browser);
  try {
    const page = await context.newPage();
    closePopups(context, page);
    let response;
    try {
      response = await page.goto(request.url, { waitUntil: 'domcontentloaded', timeout: navigationMs });
    } catch (e) {
      return errorResponse(`navigation failed: ${errorCause(e)}`);
    }
    if (response && !response.ok()) {
      const reason = response.statusText();
      return errorResponse(`HTTP status ${response.status()}${reason ? ` ${reason}` : ''}`, await page.content());
    }
    return await readPage(page, request, waitMs);
  } finally {
    await context.close().catch(() => {});
  }
}

// A context that saves no download (a download is cancelled as it starts).
export function newRenderContext(browser) {
  return browser.newContext({ acceptDownloads: false });
}

// Closes every page of `context` but `page` as soon as it opens (a pop-up the browser's own refusal
// let through).
export function closePopups(context, page) {
  context.on('page', (opened) => {
    if (opened !== page) opened.close().catch(() => {});
  });
}

// The processes descending from `rootPid` (itself left out), from /proc.
function descendants(rootPid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // Ended meanwhile.
    }
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const found = [];
  const pending = [...(children.get(rootPid) ?? [])];
  while (pending.length > 0) {
    const pid = pending.pop();
    found.push(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return found;
}

// The resident memory of the processes descending from `rootPid` together, in bytes (a process that
// ends meanwhile counts nothing).
export function descendantsResidentBytes(rootPid) {
  let bytes = 0;
  for (const pid of descendants(rootPid)) {
    try {
      const kb = /^VmRSS:\s*(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (kb) bytes += Number(kb[1]) * 1024;
    } catch {
      // Ended meanwhile.
    }
  }
  return bytes;
}

// Watches the memory of this process's children (the browser and its helpers): `exceeded` resolves
// with the error response, and every one of them is killed, once they hold more than `limitMb`
// together; stop() ends the watch.
export function watchMemory(limitMb) {
  let timer;
  const exceeded = new Promise((resolve) => {
    timer = setInterval(() => {
      if (descendantsResidentBytes(process.pid) <= limitMb * 1024 * 1024) return;
      clearInterval(timer);
      for (const pid of descendants(process.pid)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Ended meanwhile.
        }
      }
      resolve(errorResponse(`page render used more than ${limitMb} MB of memory`));
    }, MEMORY_POLL_MS);
  });
  return { exceeded, stop: () => clearInterval(timer) };
}

export async function launchBrowser(playwright, executablePath) {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return playwright.chromium.launch({
    executablePath,
    headless: true,
    args: BROWSER_FLAGS,
    chromiumSandbox: !asRoot,
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  });
}

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

function writeOut(text) {
  return new Promise((resolve) => process.stdout.write(text, () => resolve()));
}

async function main() {
  // Standard output carries the response only.
  console.log = (...args) => console.error(...args);
  console.info = console.log;

  const deadlineMs = Number(process.env.ZENTROVA_SIDECAR_DEADLINE_MS) > 0 ? Number(process.env.ZENTROVA_SIDECAR_DEADLINE_MS) : DEADLINE_MS;
  const memoryMb = Number(process.env.ZENTROVA_SIDECAR_MEMORY_MB) > 0 ? Number(process.env.ZENTROVA_SIDECAR_MEMORY_MB) : MEMORY_MB;
  let request;
  let playwright;
  let executablePath;
  try {
    request = parseRequest(await readStdin());
    playwright = loadPlaywright();
    executablePath = findBrowser();
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    return e instanceof RuntimeIncomplete ? 3 : 2;
  }

  let browser;
  let stopping = false;
  const closeBrowser = async () => {
    const b = browser;
    browser = undefined;
    if (b) await b.close().catch(() => {});
  };
  process.on('SIGTERM', () => {
    if (stopping) return;
    stopping = true;
    closeBrowser().finally(() => process.exit(143));
  });

  let timer;
  const deadline = new Promise((resolve) => {
    timer = setTimeout(() => resolve(errorResponse(`page render timed out after ${deadlineMs / 1000}s`)), deadlineMs);
  });
  let response;
  let watch;
  try {
    const render = (async () => {
      try {
        browser = await launchBrowser(playwright, executablePath);
      } catch (e) {
        return errorResponse(`failed to launch browser ${executablePath}: ${errorCause(e)}`);
      }
      watch = watchMemory(memoryMb);
      const navigationMs = Math.min(NAVIGATION_MS, deadlineMs);
      return Promise.race([
        renderWith(browser, request, { navigationMs, waitMs: Math.min(WAIT_FOR_PRICE_MS, deadlineMs) }),
        watch.exceeded,
      ]);
    })();
    response = await Promise.race([render, deadline]);
  } catch (e) {
    response = errorResponse(`page render failed: ${errorCause(e)}`);
  } finally {
    clearTimeout(timer);
    watch?.stop();
    await closeBrowser();
  }
  await writeOut(JSON.stringify(response));
  return 0;
}

const invokedAsProgram = process.argv[1] !== undefined && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href;
if (invokedAsProgram) {
  main().then(
    (code) => process.exit(code),
    (e) => {
      process.stderr.write(`${e?.stack ?? e}\n`);
      process.exit(1);
    },
  );
}
