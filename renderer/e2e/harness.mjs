// End-to-end harness: the real program behind its loopback bridge, on fresh folders, driven by
// Debian's Chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const programPath = process.env.ZENTROVA_PROGRAM ?? path.resolve(here, '../../build/zentrova');
export const artefactDir = process.env.ZENTROVA_E2E_ARTEFACTS ?? path.resolve(here, '../../build/e2e-artefacts');
export const chromiumPath = process.env.ZENTROVA_CHROMIUM ?? '/usr/bin/chromium';

// How long the program may take to print its bridge address; a bound, not a speed target.
const kStartLimitMs = 120_000;
// How long a wait for something the page or the program does may last before the test gives up: a
// guard against a hang, never a measure of speed (a machine running four times its cores in CPU
// load still answers well within it).
const kHangLimitMs = 120_000;

export class App {
  constructor(child, root, url, output) {
    this.child = child;
    this.root = root;
    this.url = url;
    this.output = output;
    const u = new URL(url);
    this.base = u.origin;
    this.token = u.searchParams.get('token');
  }

  // Each call goes on a connection of its own. A kept-alive connection is closed by the bridge after
  // its idle time; on a loaded machine the client's own, shorter idle timer can run late, and a
  // command written in the moment the bridge closes that connection is lost without an answer.
  request(method, route, body) {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const headers = { 'X-Zentrova-Token': this.token, 'Content-Type': 'application/json' };
    if (payload !== undefined) headers['Content-Length'] = Buffer.byteLength(payload);
    return new Promise((resolve, reject) => {
      const req = http.request(this.base + route, { method, headers, agent: false }, (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('error', reject);
        res.on('end', () => {
          try {
            resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
          } catch (err) {
            reject(err);
          }
        });
      });
      req.on('error', reject);
      req.end(payload);
    });
  }

  // The command's value; throws with the core's text.
  async invoke(cmd, args = {}) {
    const reply = await this.request('POST', `/invoke/${cmd}`, args);
    if ('err' in reply) throw new Error(reply.err);
    return reply.ok;
  }

  // Queues answers for the native dialogs: paths, null (cancel), "yes"/"no"/"cancel"/"ok".
  queueDialogs(answers) {
    return this.request('POST', '/__test/dialog', answers);
  }

  menu(id) {
    return this.request('POST', `/__test/menu/${encodeURIComponent(id)}`);
  }

  window() {
    return this.request('GET', '/__test/window');
  }

  // Marks the first-start steps as done, so the page goes straight to the portfolio.
  async skipFirstStart() {
    const version = await this.invoke('get_app_version');
    const settings = await this.invoke('get_settings');
    await this.invoke('save_settings', {
      settings: { ...settings, macInstallerLicenseAccepted: true, releaseNotesShownVersion: version, macReleaseNotesShown: true },
    });
  }

  // A fresh, empty portfolio file under the program's home, made the active and most recent one, so
  // the page's start-up opens it rather than the packaged sample. Answers its path.
  async freshPortfolio(name = 'Suite') {
    await this.skipFirstStart();
    const file = `${this.root}/home/${name}.ztvdb`;
    await this.queueDialogs([file]);
    await this.invoke('new_portfolio');
    const active = await this.invoke('get_portfolio_path');
    if (active !== file) throw new Error(`new_portfolio opened ${active}, not ${file}`);
    return file;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Starts the program on fresh HOME/XDG folders with a pinned zone and language; `launcher`, when
// given, is a command the program's path is appended to (one that sets up its surroundings and then
// runs it in its place).
export async function startApp({ tz = 'UTC', extraEnv = {}, launcher = [] } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'zentrova-e2e-'));
  const dirs = {};
  for (const [key, sub] of [
    ['HOME', 'home'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_STATE_HOME', 'state'],
    ['XDG_CACHE_HOME', 'cache'],
    ['XDG_RUNTIME_DIR', 'run'],
  ]) {
    dirs[key] = path.join(root, sub);
    mkdirSync(dirs[key], { recursive: true, mode: 0o700 });
  }
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    ...dirs,
    TZ: tz,
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    ZENTROVA_DEV_BRIDGE: '127.0.0.1:0',
    ...extraEnv,
  };
  const [command, ...args] = [...launcher, programPath];
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => (output += d));
  const url = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no bridge address within ${kStartLimitMs} ms:\n${output}`)), kStartLimitMs);
    child.stdout.on('data', (d) => {
      text += d;
      const m = /dev bridge: (http:\/\/\S+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`program exited (${code}) before its bridge started:\n${output}`));
    });
  });
  return new App(child, root, url, () => output);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Gives every wait of a browser context (locators, navigation) the hang bound instead of the
// browser driver's 30 s: waits end on what the page shows, the bound only stops a hang.
export function guardWaits(context) {
  context.setDefaultTimeout(kHangLimitMs);
  context.setDefaultNavigationTimeout(kHangLimitMs);
  return context;
}

// A page on the program's address; console errors are collected for the test's message.
export async function openPage(browser, app, { beforeGoto, contextOptions = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US', timezoneId: 'UTC', ...contextOptions });
  guardWaits(context);
  const page = await context.newPage();
  page.consoleLines = [];
  page.on('console', (m) => page.consoleLines.push(`${m.type()}: ${m.text()}`));
  if (beforeGoto) await beforeGoto(page, context);
  await page.goto(app.url);
  return page;
}

// Waits for the portfolio screen: its table shown and the loading overlay gone.
export async function screenReady(page) {
  await page.getByRole('table', { name: 'Portfolio items' }).waitFor();
  await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
  return page;
}

// The drawn rows as {header text: cell text}, in display order.
export function shownRows(page) {
  return page.evaluate(() => {
    const heads = [...document.querySelectorAll('.header .hcell .htext')].map((h) => h.textContent.trim());
    return [...document.querySelectorAll('.viewport .row')].map((r) => {
      const cells = [...r.querySelectorAll('.cell')].map((c) => c.textContent.replace(/\s+/g, ' ').trim());
      const row = Object.fromEntries(heads.map((h, i) => [h, cells[i]]));
      row.selected = r.classList.contains('selected');
      row.marked = r.querySelector('.updated-error') !== null;
      row.spinning = r.querySelector('.row-spinner') !== null;
      return row;
    });
  });
}

export async function screenshot(page, name) {
  mkdirSync(artefactDir, { recursive: true });
  const file = path.join(artefactDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Runs body(app) on a program started with `options` (see startApp), on a fresh portfolio of its own
// when `fresh`; a failure runs `onFailure` (e.g. a screenshot) and carries the end of the program's
// output. The program is always stopped.
export async function withApp(body, options = {}, { fresh = false, onFailure } = {}) {
  const app = await startApp(options);
  try {
    if (fresh) await app.freshPortfolio();
    await body(app);
  } catch (err) {
    if (onFailure) await onFailure().catch(() => undefined);
    err.message += `\n--- program output ---\n${app.output().slice(-4000)}`;
    throw err;
  } finally {
    await app.stop();
  }
}

// Waits until a dialog has finished opening: its opening animation has ended, so the focus it takes
// then has moved, and text typed afterwards stays where the test puts it (on a loaded machine the
// animation can outlast the first keystrokes).
export async function dialogOpened(dialog) {
  await dialog.waitFor();
  await until(
    () =>
      dialog.evaluate((el) =>
        (el.closest('mat-dialog-container') ?? el)
          .getAnimations({ subtree: true })
          .every((a) => a.playState !== 'running' || !Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity)),
      ),
    'the dialog opened',
  );
  await dialog.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Waits until check() answers true; a bound for a condition, not a timing assertion.
export async function until(check, what, limitMs = kHangLimitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A page on the program's address in a browser context with the given options (zone, locale, …).
export function openPageWith(browser, app, contextOptions = {}) {
  return openPage(browser, app, { contextOptions });
}

// Runs the program once without a window on the folders of a started app (same zone and
// language), e.g. a command-line import into its portfolio; resolves with {code, stdout, stderr}.
export function runCli(app, args, { tz = 'UTC' } = {}) {
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: path.join(app.root, 'home'),
    XDG_CONFIG_HOME: path.join(app.root, 'config'),
    XDG_DATA_HOME: path.join(app.root, 'data'),
    XDG_STATE_HOME: path.join(app.root, 'state'),
    XDG_CACHE_HOME: path.join(app.root, 'cache'),
    XDG_RUNTIME_DIR: path.join(app.root, 'run'),
    TZ: tz,
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
  };
  return new Promise((resolve, reject) => {
    const child = spawn(programPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.once('error', reject);
    child.once('exit', (code) => resolve({ code, stdout, stderr }));
  });
}
