// Settings, the software update, the item clipboard and the history recalculation against the
// real program: what a person sees and what the core stores.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startHttpsServer } from './https-server.mjs';

import { App, guardWaits, launchBrowser, openPage, programPath, screenshot as rawScreenshot, startApp, until, withApp } from './harness.mjs';
import { dialogTitled } from './screens/dialogs.mjs';
import { itemRow, itemsTable, screenReady } from './screens/portfolio-screen.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A screenshot once the page's finite animations (dialogs opening, panels closing) have ended;
// endless ones (spinners, indeterminate bars) are not waited for.
async function screenshot(page, name) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  return rawScreenshot(page, name);
}

// The portfolio screen with its first load done. `seed` writes into the portfolio the start-up
// opened (a first start may open the sample portfolio); the page is then reloaded to show it.
async function portfolioPage(app, seed) {
  const page = await openPage(browser, app);
  await screenReady(page);
  if (seed) {
    await seed();
    await page.reload();
    await screenReady(page);
  }
  return page;
}

async function openSettings(app, page) {
  await app.menu('menu_open_settings');
  const dialog = dialogTitled(page, 'Settings');
  await dialog.waitFor();
  return dialog;
}

// A runtime archive (one folder "sidecar-runtime/node-linux" whose node runs the system's) and a
// manifest for it signed by a throw-away key. The signed text is the manifest without its
// signature, its keys in the order the program reads them.
function signedRuntime() {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-runtime-'));
  const zip = path.join(dir, 'runtime.zip');
  execFileSync('python3', [
    '-c',
    [
      'import sys, zipfile',
      'zi = zipfile.ZipInfo("sidecar-runtime/node-linux/node"); zi.create_system = 3; zi.external_attr = 0o100755 << 16',
      'with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z: z.writestr(zi, \'#!/bin/sh\\nexec /usr/bin/node "$@"\\n\')',
    ].join('\n'),
    zip,
  ]);
  const archive = readFileSync(zip);
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const platform = `linux-${process.arch === 'arm64' ? 'arm64' : 'x64'}`;
  return {
    dir,
    archive,
    publicKey: Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url').toString('base64'),
    manifest(url) {
      const unsigned = {
        schemaVersion: 1,
        publishedAt: '2026-12-01T00:00:00Z',
        entries: [
          {
            runtimeVersion: '2026.12-e2e',
            nodeVersion: '22.0.0',
            playwrightVersion: '',
            platform,
            url,
            sha256: createHash('sha256').update(archive).digest('hex'),
            downloadBytes: archive.length,
            installedBytes: 1_000_000,
          },
        ],
      };
      const signature = sign(null, Buffer.from(JSON.stringify(unsigned)), privateKey).toString('base64');
      return JSON.stringify({ ...unsigned, signature });
    },
  };
}

describe('settings dialog', () => {
  it('the manual proxy needs an address, a hidden address is kept, and de-DE applies at once', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app, async () => {
        const priced = await addItem(app, 'Priced');
        await addTrade(app, priced.id, 'buy', '2024-01-02T10:00:00.000Z', 2, 1234.5);
        await addQuotes(app, priced.id, [['2024-01-02T16:00:00.000Z', 1234.5]]);
      });
      const before = await app.invoke('get_settings');
      const dialog = await openSettings(app, page);
      const save = dialog.getByRole('button', { name: 'Save', exact: true });
      const system = dialog.getByRole('checkbox', { name: 'Use system proxy settings' });
      await until(async () => (await dialog.getByTestId('log-path').textContent()).trim().endsWith('.log'), 'the log path');

      await system.uncheck();
      await dialog.getByRole('checkbox', { name: 'Enable manual proxy' }).check();
      const url = dialog.getByRole('textbox', { name: 'Proxy URL' });
      await until(() => save.isDisabled(), 'Save disabled without a proxy address');
      assert.equal(await url.getAttribute('aria-invalid'), 'true');
      await url.fill('http://127.0.0.1:3128');
      await until(() => save.isEnabled(), 'Save enabled with an address');
      await url.fill('  ');
      await until(() => save.isDisabled(), 'Save disabled by a blank address');
      await dialog.getByRole('checkbox', { name: 'Enable manual proxy' }).uncheck();
      await until(() => save.isEnabled(), 'Save enabled once the manual proxy is off');
      await dialog.getByRole('checkbox', { name: 'Enable manual proxy' }).check();
      await url.fill('http://127.0.0.1:3128');
      await system.check();
      await until(async () => (await dialog.getByRole('textbox', { name: 'Proxy URL' }).count()) === 0, 'the manual block hidden');

      // The open dialog hides the screen from the accessibility tree; the row is found by its markup.
      const row = page.locator('.row').filter({ has: page.locator('.name', { hasText: /^\s*Priced\s*$/ }) });
      const rowText = async () => (await row.locator('.cell.num').allTextContents()).map((t) => t.trim()).join(' | ');
      await until(async () => (await rowText()).includes('1,234.50'), `the price in en-US (row: ${await rowText()})`);
      const textBefore = await rowText();
      await dialog.getByRole('combobox', { name: 'Number & Date Locale' }).click();
      await page.getByRole('option', { name: 'German (Germany)' }).click();
      await screenshot(page, 'settings-dialog');
      await save.click();
      await dialog.waitFor({ state: 'detached' });

      const stored = await app.invoke('get_settings');
      assert.equal(stored.locale, 'de-DE');
      assert.equal(stored.proxyUseSystem, true);
      assert.equal(stored.proxyEnabled, true);
      assert.equal(stored.proxyUrl, 'http://127.0.0.1:3128');
      assert.deepEqual(stored.recentPortfolios, before.recentPortfolios);
      assert.equal(stored.lastPortfolioPath, before.lastPortfolioPath);
      await until(async () => (await rowText()) !== textBefore, 'the row in the new format');
      assert.ok((await rowText()).includes('1.234,50'), await rowText());
      await screenshot(page, 'settings-de-DE');
    });
  });

  it('a malformed proxy URL is refused with a text; Enter saves only a complete form', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app);
      const dialog = await openSettings(app, page);
      const save = dialog.getByRole('button', { name: 'Save', exact: true });
      await dialog.getByRole('checkbox', { name: 'Use system proxy settings' }).uncheck();
      await dialog.getByRole('checkbox', { name: 'Enable manual proxy' }).check();
      const url = dialog.getByRole('textbox', { name: 'Proxy URL' });
      const refused = 'Not a proxy URL: write it like http://proxy.example.com:8080';
      // proxy URL typed → the text under the field (null: none), whether Save is enabled
      const cases = [
        ['not a url at all', refused, false],
        ['', null, false],
        ['ftp://proxy:21', 'Unsupported proxy scheme "ftp": use http, https, socks4, socks4a, socks5 or socks5h', false],
        ['http://proxy:8080/path', refused, false],
        ['http://127.0.0.1:3128', null, true],
      ];
      for (const [text, problem, enabled] of cases) {
        await url.fill(text);
        await until(async () => (await save.isEnabled()) === enabled, `Save ${enabled ? 'enabled' : 'disabled'} for ${JSON.stringify(text)}`);
        if (problem) await dialog.getByText(problem, { exact: true }).waitFor();
        else assert.equal(await dialog.locator('.proxy-error').count(), 0, JSON.stringify(text));
        if (text === 'not a url at all') await screenshot(page, 'settings-proxy-url-refused');
        if (!enabled) {
          await url.press('Enter');
          assert.equal(await dialog.count(), 1, `Enter keeps the dialog for ${JSON.stringify(text)}`);
        }
      }
      await url.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      const stored = await app.invoke('get_settings');
      assert.deepEqual([stored.proxyUseSystem, stored.proxyEnabled, stored.proxyUrl], [false, true, 'http://127.0.0.1:3128']);
    });
  });

  it('a portfolio switch while the dialog is open survives Save', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app);
      const dialog = await openSettings(app, page);
      const newPath = `${app.root}/home/Second.ztvdb`;
      await app.queueDialogs([newPath]);
      await app.menu('menu_new_portfolio');
      await until(async () => (await app.invoke('get_portfolio_path')) === newPath, 'the switch');
      await until(async () => (await app.invoke('get_settings')).lastPortfolioPath === newPath, 'the stored switch');
      await dialog.getByRole('checkbox', { name: 'Disable storage of intraday quotes (auto-override previous intra-day quote)' }).uncheck();
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      const stored = await app.invoke('get_settings');
      assert.equal(stored.disableIntradayQuoteStorage, false);
      assert.equal(stored.lastPortfolioPath, newPath);
      assert.ok(stored.recentPortfolios.includes(newPath));
    });
  });

  it('Reset All clears the layout and the form keys and keeps everything else', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const seeded = {
        ...(await app.invoke('get_settings')),
        locale: 'fr-CH',
        proxyUseSystem: false,
        portfolioZoomPct: 120,
        portfolioPanelSplitPct: 40,
        portfolioSortColumn: 'name',
        portfolioSortDirection: 'desc',
        portfolioColumnWidthsPct: { name: 30 },
        portfolioColumnOrder: ['name', 'price'],
        portfolioChartDefaultRange: '5Y',
        lastServerName: 'Loopback quotes',
      };
      await app.invoke('save_settings', { settings: seeded });
      const page = await portfolioPage(app);
      const recentBefore = (await app.invoke('get_settings')).recentPortfolios;
      const dialog = await openSettings(app, page);
      await until(
        async () => (await dialog.getByRole('combobox', { name: 'Number & Date Locale' }).textContent()).includes('Switzerland'),
        'the stored locale',
      );

      page.once('dialog', (d) => d.dismiss());
      await dialog.getByRole('button', { name: 'Reset All' }).click();
      await until(async () => (await app.invoke('get_settings')).locale === 'fr-CH', 'nothing stored after a refusal');
      assert.equal(await dialog.isVisible(), true);

      let question = '';
      page.once('dialog', (d) => {
        question = d.message();
        return d.accept();
      });
      await dialog.getByRole('button', { name: 'Reset All' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(question, 'Reset all settings to defaults? This includes column order, widths, and the portfolio/chart split ratio.');
      const stored = await app.invoke('get_settings');
      assert.equal(stored.locale ?? '', '');
      assert.equal(stored.proxyUseSystem, true);
      for (const key of ['portfolioZoomPct', 'portfolioPanelSplitPct', 'portfolioSortColumn', 'portfolioSortDirection', 'portfolioColumnWidthsPct']) {
        assert.equal(stored[key] ?? null, null, key);
      }
      assert.notDeepEqual(stored.portfolioColumnOrder, ['name', 'price']);
      assert.equal(stored.portfolioChartDefaultRange, '5Y');
      assert.equal(stored.lastServerName, 'Loopback quotes');
      assert.deepEqual(stored.recentPortfolios, recentBefore);
    });
  });

  it('a failed settings read stores nothing; a failed save says so and keeps the dialog', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), lastServerName: 'Kept' } });
      const page = await portfolioPage(app);
      const saves = [];
      page.on('request', (r) => r.url().includes('/invoke/save_settings') && saves.push(r.url()));
      await page.route('**/invoke/get_settings', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'settings store locked', kind: 'other', path: null }) }),
      );
      let dialog = await openSettings(app, page);
      await dialog.getByText('Settings could not be read; nothing can be saved.').waitFor();
      await until(() => dialog.getByRole('button', { name: 'Save', exact: true }).isDisabled(), 'Save disabled');
      assert.equal(await dialog.getByRole('button', { name: 'Reset All' }).isDisabled(), true);
      await screenshot(page, 'settings-unread');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.unroute('**/invoke/get_settings');
      assert.deepEqual(saves, []);
      assert.equal((await app.invoke('get_settings')).lastServerName, 'Kept');

      await page.route('**/invoke/save_settings', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'disk full', kind: 'other', path: null }) }),
      );
      dialog = await openSettings(app, page);
      await dialog.getByRole('checkbox', { name: 'Use system proxy settings' }).uncheck();
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      const failed = dialogTitled(page, 'Save Settings Failed');
      await failed.getByText('Could not save the settings.').waitFor();
      await failed.getByText('disk full').waitFor();
      await failed.getByRole('button', { name: 'Close', exact: true }).click();
      assert.equal(await dialog.getByRole('checkbox', { name: 'Use system proxy settings' }).isChecked(), false);
      assert.equal((await app.invoke('get_settings')).proxyUseSystem, true);

      // Open Logs that fails says why and where the file is.
      await page.route('**/invoke/show_log_file', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ err: 'failed to open log file: no application', kind: 'other', path: null }),
        }),
      );
      await dialog.getByRole('button', { name: 'Open Logs' }).click();
      const logs = dialogTitled(page, 'Open Logs Failed');
      await logs.getByText('The log file could not be opened.').waitFor();
      await logs.getByText('failed to open log file: no application').waitFor();
      await logs.getByText(`Log file: ${await app.invoke('get_log_path')}`).waitFor();
      await logs.getByRole('button', { name: 'Close', exact: true }).click();
      await logs.waitFor({ state: 'detached' });
    });
  });

  it('a runtime from the environment shows its paths and cannot be uninstalled here; a failed plan is reported', async () => {
    const rt = mkdtempSync(path.join(tmpdir(), 'zentrova-rt-'));
    const node = path.join(rt, 'current', 'node-linux', 'node');
    mkdirSync(path.dirname(node), { recursive: true });
    writeFileSync(node, '#!/bin/sh\n', { mode: 0o755 });
    after(() => rmSync(rt, { recursive: true, force: true }));
    await withApp(
      async (app) => {
        await app.skipFirstStart();
        const page = await portfolioPage(app);
        const dialog = await openSettings(app, page);
        await until(async () => (await dialog.getByTestId('runtime-status').textContent()).trim() === 'Installed via envOverride', 'the status');
        await dialog.getByText(`${rt}/current/node-linux/chromium`).waitFor();
        await dialog.getByText(`${rt}/current/node-linux/node_modules`).waitFor();
        await dialog.getByRole('heading', { name: 'JavaScript Runtime (linux)' }).waitFor();
        assert.equal(await dialog.getByRole('button', { name: 'Uninstall JavaScript Runtime' }).isDisabled(), true);
        await dialog.getByRole('button', { name: 'Reinstall JavaScript Runtime' }).click();
        const info = dialogTitled(page, 'JavaScript Runtime');
        await info.getByText('Failed to load runtime download plan from manifest.').waitFor();
        await screenshot(page, 'settings-runtime-plan-failed');
        await info.getByRole('button', { name: 'Close', exact: true }).click();
        assert.equal(await dialog.isVisible(), true);
      },
      { extraEnv: { ZENTROVA_JS_SIDECAR_NODE: node, ZENTROVA_JS_RUNTIME_MANIFEST_URL: 'https://127.0.0.1:9/none.json' } },
    );
  });

  it("with no runtime installed it names the system's Node.js and browser in use, or why they cannot serve", async () => {
    const bin = mkdtempSync(path.join(tmpdir(), 'zentrova-bin-'));
    const node = path.join(bin, 'node');
    const fakeNode = (version) => writeFileSync(node, `#!/bin/sh\necho ${version}\n`, { mode: 0o755 });
    fakeNode('v18.20.4');
    after(() => rmSync(bin, { recursive: true, force: true }));
    await withApp(
      async (app) => {
        await app.skipFirstStart();
        const page = await portfolioPage(app);
        let dialog = await openSettings(app, page);
        const inUse = () => dialog.getByTestId('runtime-in-use');
        await until(async () => (await dialog.getByTestId('runtime-status').textContent()).trim() === 'Not installed', 'the status');
        await until(async () => (await inUse().textContent()).trim() === `System Node.js 18.20.4 (${node}) with /usr/bin/chromium`, 'the runtime in use');
        // This build has no download server for the runtime: the row says so and names the package.
        assert.equal(
          (await dialog.getByTestId('runtime-download').textContent()).trim(),
          'No download server is configured for the JavaScript runtime in this build. Install the nodejs package instead ' +
            "(sudo apt install nodejs chromium): script-rendered servers then run with the system's Node.js and Chromium.",
        );
        assert.equal(await dialog.getByRole('button', { name: 'Install JavaScript Runtime', exact: true }).isDisabled(), true);
        assert.equal(await dialog.getByRole('button', { name: 'Uninstall JavaScript Runtime' }).isDisabled(), true);
        await screenshot(page, 'settings-runtime-system');
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });

        // The dialog reads the system afresh each time it opens.
        fakeNode('v16.20.2');
        dialog = await openSettings(app, page);
        await until(async () => (await inUse().textContent()).trim() === `None usable: Node.js 16.20.2 (${node}) is older than 18`, 'too old');
        await dialog.getByTestId('runtime-download').waitFor();
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
      },
      { extraEnv: { PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`, ZENTROVA_SIDECAR_BROWSER: '/usr/bin/chromium' } },
    );

    rmSync(node);
    await withApp(
      async (app) => {
        await app.skipFirstStart();
        const page = await portfolioPage(app);
        const dialog = await openSettings(app, page);
        await until(
          async () =>
            (await dialog.getByTestId('runtime-in-use').textContent()).trim() ===
            `None usable: no Node.js found on the search path; no Chromium at ${bin}/chromium`,
          'none usable',
        );
        assert.equal((await dialog.getByTestId('runtime-status').textContent()).trim(), 'Not installed');
        await screenshot(page, 'settings-runtime-none-usable');
      },
      { extraEnv: { PATH: bin, ZENTROVA_SIDECAR_BROWSER: `${bin}/chromium` } },
    );
  });

  it('installs a signed runtime from a loopback server, shows where it went, and uninstalls it', async () => {
    const runtime = signedRuntime();
    const server = await startHttpsServer();
    after(() => rmSync(runtime.dir, { recursive: true, force: true }));
    try {
      server.set('/runtime.zip', { type: 'application/zip', body: runtime.archive });
      server.set('/manifest.json', { body: runtime.manifest(`${server.url}/runtime.zip`) });
      await withApp(
        async (app) => {
          await app.skipFirstStart();
          const page = await portfolioPage(app);
          const dialog = await openSettings(app, page);
          const status = dialog.getByTestId('runtime-status');
          await until(async () => (await status.textContent()).trim() === 'Not installed', 'the status before');

          await dialog.getByRole('button', { name: 'Install JavaScript Runtime', exact: true }).click();
          const confirm = dialogTitled(page, 'Confirm Runtime Install');
          await confirm.getByText('Runtime version: 2026.12-e2e').waitFor();
          await confirm.getByText(/^Runtime archive — /).waitFor();
          await screenshot(page, 'settings-runtime-confirm');
          await confirm.getByRole('button', { name: 'Continue' }).click();

          const done = dialogTitled(page, 'JavaScript Runtime');
          await done.getByText('Runtime install/reinstall command completed. See details below.').waitFor();
          const details = await done.locator('pre').textContent();
          assert.match(details, /^Install status: success$/m, details);
          assert.match(details, /^Resolution source: userData$/m, details);
          assert.match(details, /^Error code: n\/a$/m, details);
          await done.getByRole('button', { name: 'Close', exact: true }).click();
          await done.waitFor({ state: 'detached' });

          await until(async () => (await status.textContent()).trim() === 'Installed via userData', 'the status after install');
          const installed = await app.invoke('get_js_runtime_status');
          assert.ok(installed.installPath.startsWith(app.root), installed.installPath);
          assert.ok(installed.installPath.endsWith('/current/node-linux/node'), installed.installPath);
          assert.equal(statSync(installed.installPath).mode & 0o777, 0o755);
          await dialog.getByText(installed.installPath, { exact: true }).waitFor();
          assert.equal(server.hits('GET', '/runtime.zip'), 1);
          await screenshot(page, 'settings-runtime-installed');

          await dialog.getByRole('button', { name: 'Uninstall JavaScript Runtime' }).click();
          const removed = dialogTitled(page, 'JavaScript Runtime');
          await removed.getByText('Runtime uninstall command completed. See details below.').waitFor();
          assert.match(await removed.locator('pre').textContent(), /^Uninstall status: success$/m);
          await removed.getByRole('button', { name: 'Close', exact: true }).click();
          await until(async () => (await status.textContent()).trim() === 'Not installed', 'the status after uninstall');
          assert.equal(existsSync(installed.installPath), false);
          assert.equal(await dialog.getByRole('button', { name: 'Install JavaScript Runtime', exact: true }).isEnabled(), true);
        },
        {
          extraEnv: {
            SSL_CERT_FILE: server.caFile,
            ZENTROVA_JS_RUNTIME_MANIFEST_URL: `${server.url}/manifest.json`,
            ZENTROVA_JS_RUNTIME_MANIFEST_PUBKEY_BASE64: runtime.publicKey,
          },
        },
      );
    } finally {
      await server.close();
    }
  });
});

// ---- software update

async function openAbout(app, page) {
  await app.menu('menu_about');
  const about = dialogTitled(page, 'About');
  await about.waitFor();
  return about;
}

describe('software update', () => {
  it('the same version reports the latest; a newer build of it offers the download page', async () => {
    const feed = await startHttpsServer();
    try {
      await withApp(
        async (app) => {
          await app.skipFirstStart();
          const version = await app.invoke('get_app_version');
          const build = await app.invoke('get_build_number');
          const page = await portfolioPage(app);

          feed.set('/ztv/latest.json', { body: { version, pub_date: '2000-01-01T00:00:00Z', notes: '', platforms: {} } });
          let about = await openAbout(app, page);
          await about.getByRole('button', { name: 'Software Update' }).click();
          const latest = dialogTitled(page, 'Update Check');
          await latest.getByText('You are already running the latest version.').waitFor();
          const details = (await latest.locator('pre').textContent()).trim();
          assert.ok(details.startsWith(`Version: ${version}`), details);
          if (/^\d{10}$/.test(build.trim())) assert.match(details, /\nBuild date: 20\d\d-\d\d-\d\d \d\d:\d\d$/);
          await latest.getByRole('button', { name: 'Close', exact: true }).click();

          feed.set('/ztv/latest.json', { body: { version, pub_date: '2099-01-01T00:00:00Z', notes: '', platforms: {} } });
          await about.getByRole('button', { name: 'Software Update' }).click();
          const prompt = dialogTitled(page, 'Update Available');
          await prompt.getByText('A newer release was published for the same version. Open the download page now?').waitFor();
          await prompt.getByText('Published: 2099-01-01 00:00').waitFor();
          await screenshot(page, 'update-newer-build');
          await prompt.getByRole('button', { name: 'Cancel' }).click();
          await prompt.waitFor({ state: 'detached' });
        },
        { extraEnv: { SSL_CERT_FILE: feed.caFile, ZENTROVA_UPDATE_FEED_URL: `${feed.url}/ztv/latest.json` } },
      );
    } finally {
      await feed.close();
    }
  });

  it('a newer release for a copy the program does not own points to the package manager; two clicks run one check', async () => {
    const feed = await startHttpsServer();
    try {
      await withApp(
        async (app) => {
          await app.skipFirstStart();
          const version = await app.invoke('get_app_version');
          const page = await portfolioPage(app);
          let release;
          feed.set('/ztv/latest.json', {
            hold: new Promise((r) => (release = r)),
            body: {
              version: '999.0.0',
              pub_date: '2099-02-03T04:05:06Z',
              notes: 'One\r\nTwo\n\n3\n4\n5\n6\n7\n8',
              platforms: { 'linux-x86_64': { url: `${feed.url}/dl/zentrova-999.0.0-linux-x86_64.tar.xz`, signature: 'c2ln' } },
            },
          });
          const about = await openAbout(app, page);
          const button = about.getByRole('button', { name: 'Software Update' });
          // Two clicks reach the button before the progress dialog covers it.
          await button.evaluate((b) => {
            b.click();
            b.click();
          });
          await dialogTitled(page, 'Software Update').getByText('Checking for updates...').waitFor();
          assert.equal(await dialogTitled(page, 'Software Update').count(), 1);
          release();
          const info = dialogTitled(page, 'Update Available');
          await info.getByText('Version 999.0.0 is available. This installation is managed by a package manager; update it there.').waitFor();
          const details = (await info.locator('pre').textContent()).trim();
          assert.equal(
            details,
            [
              `Current version: ${version}`,
              'Available version: 999.0.0',
              'Download size: Unknown size',
              'Published: 2099-02-03 04:05',
              '',
              'Release notes preview:',
              'One',
              'Two',
              '3',
              '4',
              '5',
              '6',
              '...',
            ].join('\n'),
          );
          await screenshot(page, 'update-not-owned');
          assert.equal(feed.hits('GET', '/ztv/latest.json'), 1);
          assert.equal(feed.hits('HEAD', '/dl/zentrova-999.0.0-linux-x86_64.tar.xz'), 1);
          assert.equal(await dialogTitled(page, 'Update Available').count(), 1);
        },
        { extraEnv: { SSL_CERT_FILE: feed.caFile, ZENTROVA_UPDATE_FEED_URL: `${feed.url}/ztv/latest.json` } },
      );
    } finally {
      await feed.close();
    }
  });
});

// Runs `program` the way startApp runs the build's program (fresh folders, loopback bridge).
async function startProgramAt(program, extraEnv) {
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
    TZ: 'UTC',
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    ZENTROVA_DEV_BRIDGE: '127.0.0.1:0',
    ...extraEnv,
  };
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => (output += d));
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /dev bridge: (http:\/\/\S+)/.exec(text);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`program exited (${code}) before its bridge started:\n${output}`)));
  });
  return new App(child, root, url, () => output);
}

describe('self-update of an owned copy', () => {
  it('downloads, verifies and installs a signed release over an installed copy', async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'zentrova-owned-'));
    const feed = await startHttpsServer();
    let app = null;
    try {
      // The installed copy the updater owns: the release layout plus its marker.
      const root = path.join(work, 'Zentrova');
      execFileSync('cmake', ['--install', path.dirname(programPath), '--prefix', root], { stdio: 'ignore' });
      const marker = '{"owner":"self-updater","platform":"linux-x86_64"}';
      writeFileSync(path.join(root, 'zentrova-install.json'), marker);

      // A signed release 999.0.0 whose program is a script.
      const keys = path.join(work, 'keys');
      mkdirSync(keys);
      execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(keys, 'key.pub'), '-s', path.join(keys, 'key.sec')], { stdio: 'ignore' });
      const tree = path.join(work, 'tree');
      mkdirSync(path.join(tree, 'bin'), { recursive: true });
      mkdirSync(path.join(tree, 'lib', 'zentrova'), { recursive: true });
      mkdirSync(path.join(tree, 'share', 'zentrova'), { recursive: true });
      writeFileSync(path.join(tree, 'bin', 'zentrova'), '#!/bin/sh\necho 999.0.0\n', { mode: 0o755 });
      writeFileSync(path.join(tree, 'lib', 'zentrova', 'module.so'), 'module 999');
      writeFileSync(path.join(tree, 'share', 'zentrova', 'notes.txt'), 'notes 999');
      writeFileSync(path.join(tree, 'zentrova-install.json'), marker);
      const name = 'zentrova-999.0.0-linux-x86_64.tar.xz';
      const archive = path.join(work, name);
      execFileSync('tar', ['-cJf', archive, '-C', tree, '.']);
      execFileSync('minisign', ['-S', '-s', path.join(keys, 'key.sec'), '-m', archive, '-x', `${archive}.minisig`], { stdio: 'ignore' });
      const bytes = readFileSync(archive);
      feed.set(`/dl/${name}`, { type: 'application/x-xz', body: bytes });
      feed.set('/ztv/latest.json', {
        body: {
          version: '999.0.0',
          pub_date: '2099-02-03T04:05:06Z',
          notes: 'Everything new',
          platforms: {
            'linux-x86_64': { url: `${feed.url}/dl/${name}`, signature: readFileSync(`${archive}.minisig`).toString('base64'), size: bytes.length },
          },
        },
      });

      app = await startProgramAt(path.join(root, 'bin', 'zentrova'), {
        SSL_CERT_FILE: feed.caFile,
        ZENTROVA_UPDATE_FEED_URL: `${feed.url}/ztv/latest.json`,
        ZENTROVA_UPDATE_PUBKEY_BASE64: readFileSync(path.join(keys, 'key.pub')).toString('base64'),
      });
      await app.skipFirstStart();
      const page = await portfolioPage(app);
      const about = await openAbout(app, page);
      await about.getByRole('button', { name: 'Software Update' }).click();
      const confirm = dialogTitled(page, 'Update Available');
      await confirm.getByText(`Download size: ${(bytes.length / 1048576).toFixed(2)} MB`).waitFor();
      await confirm.getByText('Everything new').waitFor();
      await screenshot(page, 'update-owned-confirm');
      await confirm.getByRole('button', { name: 'Download and Install' }).click();
      await until(() => existsSync(`${root}.previous`), 'the previous copy set aside');
      await until(async () => (await dialogTitled(page, 'Application Update').count()) === 0, 'the progress dialog closed');
      assert.equal(readFileSync(path.join(root, 'bin', 'zentrova'), 'utf8'), '#!/bin/sh\necho 999.0.0\n');
      assert.equal(readFileSync(path.join(root, 'zentrova-install.json'), 'utf8'), marker);
      assert.ok(statSync(path.join(`${root}.previous`, 'bin', 'zentrova')).size > 100_000);
      assert.equal(feed.hits('GET', `/dl/${name}`), 1);
      assert.equal(await dialogTitled(page, 'Update Check Failed').count(), 0);
    } catch (err) {
      if (app) err.message += `\n--- program output ---\n${app.output().slice(-4000)}`;
      throw err;
    } finally {
      await app?.stop();
      await feed.close();
      rmSync(work, { recursive: true, force: true });
    }
  });
});

// ---- item clipboard

const kCash = '1';

async function addItem(app, name, extra = {}) {
  return app.invoke('save_item', {
    item: {
      id: '',
      symbol: name.toUpperCase().slice(0, 4),
      name,
      category: 'Stocks',
      color: null,
      note: null,
      serverId: null,
      importServerId: null,
      importSymbol: null,
      currencyConversionEnabled: false,
      currencyConversionItemId: null,
      isSystem: false,
      ...extra,
    },
  });
}

async function addTrade(app, itemId, type, date, quantity, price) {
  await app.invoke('save_transaction', {
    tx: { id: '', item_id: itemId, type, date, quantity, price, amount: quantity * price, taxes: 0, notes: null, mirror_tx_id: null, recurring_id: null },
  });
}

async function addQuotes(app, itemId, list) {
  await app.invoke('save_bulk_quotes', { rows: list.map(([timestamp, price]) => ({ id: '', item_id: itemId, timestamp, price })) });
}

// An item with two trades and three quotes.
async function seedItem(app, name) {
  const item = await addItem(app, name);
  await addTrade(app, item.id, 'buy', '2024-01-02T10:00:00.000Z', 5, 10);
  await addTrade(app, item.id, 'sell', '2024-01-05T10:00:00.000Z', 2, 12);
  await addQuotes(app, item.id, [
    ['2024-01-02T16:00:00.000Z', 10],
    ['2024-01-03T16:00:00.000Z', 11],
    ['2024-01-05T16:00:00.000Z', 12],
  ]);
  return item;
}

const itemNamed = async (app, name) => (await app.invoke('list_items')).find((i) => i.name === name) ?? null;
const cashState = async (app) => ({
  txs: (await app.invoke('list_transactions', { itemId: kCash })).length,
  price: (await app.invoke('get_latest_prices')).find((p) => String(p.item_id) === kCash)?.price ?? null,
});

describe('item clipboard', () => {
  it('a cut pasted in its own portfolio moves the item with its history; the cash account is unchanged', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      let source;
      let dependent;
      const page = await portfolioPage(app, async () => {
        source = await seedItem(app, 'Clipper');
        dependent = await addItem(app, 'Priced In Clipper', { currencyConversionEnabled: true, currencyConversionItemId: source.id });
      });
      const cashBefore = await cashState(app);
      await itemRow(page, 'Clipper').click();
      await page.getByRole('button', { name: 'Cut', exact: true }).click();
      await until(async () => (await itemRow(page, 'Clipper').getAttribute('class')).includes('cut'), 'the faded row');
      // Paste is drawn in blue while the clipboard holds the item.
      const pasteColor = () => page.getByRole('button', { name: 'Paste', exact: true }).evaluate((b) => getComputedStyle(b).color);
      await until(async () => (await pasteColor()) === 'rgb(25, 118, 210)', 'Paste in blue');
      await screenshot(page, 'clipboard-cut');
      await page.getByRole('button', { name: 'Paste', exact: true }).click();
      await until(async () => (await itemNamed(app, 'Clipper')) === null, 'the source gone');
      const moved = await itemNamed(app, 'Clipper Copy');
      assert.ok(moved);
      await itemRow(page, 'Clipper Copy').waitFor();
      assert.equal((await app.invoke('list_transactions', { itemId: moved.id })).length, 2);
      assert.equal((await app.invoke('list_all_quotes', { itemId: moved.id })).length, 3);
      assert.deepEqual(await cashState(app), cashBefore);
      const dep = (await app.invoke('list_items')).find((i) => i.id === dependent.id);
      assert.equal(dep.currencyConversionEnabled, true);
      assert.equal(dep.currencyConversionItemId, moved.id);
      // The clipboard is emptied once the source is gone and its dependents point at the copy.
      await until(
        async () => (await page.evaluate(() => localStorage.getItem('zentrova.portfolio.itemClipboard.v1'))) === null,
        'the stored clipboard emptied',
      );
      await until(() => page.getByRole('button', { name: 'Paste', exact: true }).isDisabled(), 'Paste disabled');
      assert.notEqual(await pasteColor(), 'rgb(25, 118, 210)');
    });
  });

  it('a cut pasted into another portfolio leaves the source and becomes a copy', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app, () => seedItem(app, 'Traveller'));
      const pathA = await app.invoke('get_portfolio_path');
      await itemRow(page, 'Traveller').click();
      await page.keyboard.press('Control+x');
      await until(async () => (await itemRow(page, 'Traveller').getAttribute('class')).includes('cut'), 'the faded row');

      const pathB = `${app.root}/home/Other.ztvdb`;
      await app.queueDialogs([pathB]);
      await app.menu('menu_new_portfolio');
      await until(async () => (await app.invoke('get_portfolio_path')) === pathB, 'the switch');
      await until(async () => (await itemRow(page, 'Traveller').count()) === 0, 'the new file shown');
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      await itemsTable(page).locator('.row').first().click();
      await page.keyboard.press('Control+v');
      await itemRow(page, 'Traveller').waitFor();
      const storedMode = async () => JSON.parse(await page.evaluate(() => localStorage.getItem('zentrova.portfolio.itemClipboard.v1'))).mode;
      await until(async () => (await storedMode()) === 'copy', 'the cut turned into a copy');
      const pasted = await itemNamed(app, 'Traveller');
      assert.equal((await app.invoke('list_transactions', { itemId: pasted.id })).length, 2);
      assert.equal((await app.invoke('list_all_quotes', { itemId: pasted.id })).length, 3);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('zentrova.portfolio.itemClipboard.v1')));
      assert.equal(stored.sourcePortfolioPath, pathA);

      await page.getByRole('button', { name: 'Paste', exact: true }).click();
      await itemRow(page, 'Traveller Copy').waitFor();
      await screenshot(page, 'clipboard-cross-portfolio');

      await app.queueDialogs([pathA]);
      await app.menu('menu_open_portfolio');
      await until(async () => (await app.invoke('get_portfolio_path')) === pathA, 'back to the first file');
      assert.ok(await itemNamed(app, 'Traveller'));
      assert.equal(await itemNamed(app, 'Traveller Copy'), null);
    });
  });

  it('a paste that fails half-way keeps nothing and says so', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app, () => seedItem(app, 'Fragile'));
      const cashBefore = await cashState(app);
      const itemsBefore = (await app.invoke('list_items')).length;
      await itemRow(page, 'Fragile').click();
      await page.getByRole('button', { name: 'Copy', exact: true }).click();
      await until(() => page.getByRole('button', { name: 'Paste', exact: true }).isEnabled(), 'Paste enabled');
      await page.route('**/invoke/save_bulk_quotes', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'quote store is read-only', kind: 'other', path: null }) }),
      );
      await page.getByRole('button', { name: 'Paste', exact: true }).click();
      const failed = dialogTitled(page, 'Paste Failed');
      await failed.getByText('quote store is read-only').waitFor();
      await screenshot(page, 'clipboard-paste-failed');
      assert.equal((await app.invoke('list_items')).length, itemsBefore);
      assert.equal(await itemNamed(app, 'Fragile Copy'), null);
      assert.deepEqual(await cashState(app), cashBefore);
    });
  });

  it('Ctrl+C on the one selected row stages it; in the search field it only copies text', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      let item;
      const page = await portfolioPage(app, async () => {
        item = await seedItem(app, 'Keyed');
      });
      const logPath = await app.invoke('get_log_path');
      const copies = () =>
        readFileSync(logPath, 'utf8')
          .split('\n')
          .filter((l) => l.includes('copy item '));
      await itemRow(page, 'Keyed').click();
      await page.keyboard.press('Control+c');
      await until(() => copies().length === 1, 'the copy in the log');
      assert.ok(copies()[0].endsWith(`copy item Keyed[KEYE] id=${item.id}, source=context-menu`), copies()[0]);
      const stored = await page.evaluate(() => localStorage.getItem('zentrova.portfolio.itemClipboard.v1'));
      assert.equal(JSON.parse(stored).item.id, item.id);

      await page.getByRole('button', { name: 'Filter portfolio items' }).click();
      const search = page.getByPlaceholder('Filter by name, symbol, or category');
      await search.fill('Key');
      await search.selectText();
      await page.keyboard.press('Control+c');
      await page.keyboard.press('Control+x');
      // A later staging would write its line after this one; none comes.
      await app.invoke('log_info', { message: 'search keys done' });
      await until(() => readFileSync(logPath, 'utf8').includes('search keys done'), 'the marker line');
      assert.equal(copies().length, 1);
      assert.equal(readFileSync(logPath, 'utf8').includes('cut item '), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('zentrova.portfolio.itemClipboard.v1')), stored);
    });
  });

  it('the clipboard survives a restart of the program', async () => {
    const port = await new Promise((resolve) => {
      const s = createServer();
      s.listen(0, '127.0.0.1', () => {
        const p = s.address().port;
        s.close(() => resolve(p));
      });
    });
    const first = await startApp({ extraEnv: { ZENTROVA_DEV_BRIDGE: `127.0.0.1:${port}` } });
    const context = guardWaits(await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US', timezoneId: 'UTC' }));
    let second = null;
    try {
      await first.skipFirstStart();
      const page = await context.newPage();
      await page.goto(first.url);
      await screenReady(page);
      await seedItem(first, 'Keeper');
      await page.reload();
      await screenReady(page);
      await itemRow(page, 'Keeper').click();
      await page.getByRole('button', { name: 'Copy', exact: true }).click();
      await until(async () => (await page.evaluate(() => localStorage.getItem('zentrova.portfolio.itemClipboard.v1'))) !== null, 'the stored clipboard');
      await page.close();
      const exited = new Promise((r) => first.child.once('exit', r));
      first.child.kill('SIGTERM');
      await exited;

      const dirs = Object.fromEntries(
        ['HOME:home', 'XDG_CONFIG_HOME:config', 'XDG_DATA_HOME:data', 'XDG_STATE_HOME:state', 'XDG_CACHE_HOME:cache', 'XDG_RUNTIME_DIR:run']
          .map((pair) => pair.split(':'))
          .map(([key, sub]) => [key, path.join(first.root, sub)]),
      );
      second = await startApp({ extraEnv: { ...dirs, ZENTROVA_DEV_BRIDGE: `127.0.0.1:${port}` } });
      const again = await context.newPage();
      await again.goto(second.url);
      await itemsTable(again).waitFor();
      await again.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      await until(() => again.getByRole('button', { name: 'Paste', exact: true }).isEnabled(), 'Paste enabled after the restart');
      await again.getByRole('button', { name: 'Paste', exact: true }).click();
      await itemRow(again, 'Keeper Copy').waitFor();
      assert.ok(await itemNamed(second, 'Keeper Copy'));
    } catch (err) {
      err.message += `\n--- program output ---\n${(second ?? first).output().slice(-4000)}`;
      throw err;
    } finally {
      await context.close();
      await second?.stop();
      await first.stop();
    }
  });
});

// ---- recalculation

async function openRecalc(app, page) {
  const total = (await app.invoke('list_items')).find((i) => String(i.id) === '2');
  await itemRow(page, total.name).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Recalculate Investment History' }).click();
  const dialog = dialogTitled(page, 'Recalculate Investment History');
  await dialog.getByRole('table', { name: 'Recalculated totals' }).waitFor();
  return dialog;
}

describe('investment history recalculation', () => {
  it('rebuilds the totals from a From date and leaves earlier days alone', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const newPath = `${app.root}/home/Recalc.ztvdb`;
      const page = await portfolioPage(app, async () => {
        await app.queueDialogs([newPath]);
        await app.invoke('new_portfolio');
        await seedItem(app, 'Counter');
      });
      assert.equal(await app.invoke('get_portfolio_path'), newPath);
      const before = await app.invoke('list_all_quotes', { itemId: '2' });
      const dialog = await openRecalc(app, page);
      const count = dialog.getByTestId('recalc-count');
      const all = (await count.textContent()).trim();
      const [, shown, total] = /^(\d+) \/ (\d+) entries$/.exec(all);
      assert.equal(shown, total);
      assert.ok(Number(total) >= 3, all);

      // A From date that does not read filters nothing: it is named under the field and holds Apply back.
      await dialog.getByRole('textbox', { name: 'From date' }).fill('abc');
      await dialog.getByRole('textbox', { name: 'From date' }).press('Tab');
      await dialog.getByText('Enter a valid date or leave the field empty', { exact: true }).waitFor();
      assert.equal(await dialog.getByRole('button', { name: /^Apply/ }).isDisabled(), true);
      await dialog.getByRole('textbox', { name: 'From date' }).fill('2024-01-03');
      await dialog.getByRole('textbox', { name: 'From date' }).press('Tab');
      await dialog.getByText('Enter a valid date or leave the field empty').waitFor({ state: 'detached' });
      await until(async () => (await count.textContent()).trim() !== all, 'the filtered count');
      const rows = await dialog
        .getByRole('table', { name: 'Recalculated totals' })
        .locator('tbody tr')
        .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())));
      assert.ok(rows.length > 0 && rows.every((r) => r[0] >= '2024-01-03'));
      await screenshot(page, 'recalc-preview');
      await dialog.getByRole('button', { name: `Apply ${rows.length} entries` }).click();
      await dialog.waitFor({ state: 'detached' });

      await until(async () => {
        const after = await app.invoke('list_all_quotes', { itemId: '2' });
        const late = after.filter((q) => q.timestamp.slice(0, 10) >= '2024-01-03');
        return late.length === rows.length;
      }, 'the stored totals');
      const after = await app.invoke('list_all_quotes', { itemId: '2' });
      const early = (list) =>
        list
          .filter((q) => q.timestamp.slice(0, 10) < '2024-01-03')
          .map((q) => [q.timestamp, q.price])
          .sort();
      assert.deepEqual(early(after), early(before));
      const late = after.filter((q) => q.timestamp.slice(0, 10) >= '2024-01-03').sort((a, b) => (a.timestamp < b.timestamp ? -1 : 1));
      assert.deepEqual(
        late.map((q) => q.price.toFixed(2)),
        rows.map((r) => r[1].replace(/,/g, '')),
      );
    });
  });

  it('the chart of the total item draws the rebuilt totals after Apply, not the replaced ones', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app, async () => {
        await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), portfolioChartDefaultRange: 'Max' } });
        await seedItem(app, 'Counter');
        // A wrong total on the first day, where nothing else writes one.
        await addQuotes(app, '2', [['2024-01-02T20:00:00.000Z', 99999]]);
      });
      const total = (await app.invoke('list_items')).find((i) => String(i.id) === '2');
      const chart = page.locator('app-price-chart');
      const drawnTotal = async () => {
        const s = JSON.parse((await chart.getAttribute('data-chart-state')) ?? 'null');
        return s?.quotes.length === 1 && s.quotes[0].itemId === '2' ? s.quotes[0] : null;
      };
      await itemRow(page, total.name).locator('.name').click();
      await until(async () => (await drawnTotal())?.first?.y === 99999, 'the stored 99999 drawn');

      const dialog = await openRecalc(app, page);
      await dialog.getByRole('button', { name: /^Apply \d+ entries$/ }).click();
      await dialog.waitFor({ state: 'detached' });
      // The chart leaves out totals of 0; its first point is the first other rebuilt total. The dialog
      // closes as the replacement starts: wait for it to be stored.
      let stored = [];
      await until(async () => {
        stored = (await app.invoke('list_all_quotes', { itemId: '2' })).filter((q) => q.price !== 0).sort((a, b) => (a.timestamp < b.timestamp ? -1 : 1));
        return stored.length > 0 && stored.every((q) => q.price !== 99999);
      }, 'the rebuilt totals stored');
      let drawn = null;
      await until(
        async () => {
          drawn = await drawnTotal();
          return drawn?.first?.time === stored[0].timestamp && drawn.first.y === stored[0].price;
        },
        `the chart's first point at ${JSON.stringify(stored[0])}, drawn ${JSON.stringify(drawn)}`,
      );
      // Every stored total is drawn, and the last one is carried on up to now when it lies before now.
      const carried = Date.parse(stored.at(-1).timestamp) < Date.now() ? 1 : 0;
      assert.equal(drawn.points, stored.length + carried);
      await screenshot(page, 'recalc-applied-chart');
    });
  });

  it('a failed apply says so and changes nothing', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await portfolioPage(app, () => seedItem(app, 'Counter'));
      const before = await app.invoke('list_all_quotes', { itemId: '2' });
      await page.route('**/invoke/replace_total_history', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'portfolio is read-only', kind: 'other', path: null }) }),
      );
      const dialog = await openRecalc(app, page);
      await dialog.getByRole('button', { name: /^Apply \d+ entries$/ }).click();
      const failed = dialogTitled(page, 'Recalculate Investment History Failed');
      await failed.getByText('Failed to apply the recalculated history.').waitFor();
      await failed.getByText('portfolio is read-only').waitFor();
      assert.deepEqual(await app.invoke('list_all_quotes', { itemId: '2' }), before);
    });
  });
});
