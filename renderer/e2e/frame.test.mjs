// The interface frame against the real program: first start, start-up with a portfolio switch
// during the load, start-up with nothing to open and the new file cancelled, the help's links and
// the hourly recurring check.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, openPage, screenshot, until, withApp } from './harness.mjs';
import { itemsTable } from './screens/portfolio-screen.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Runs body with a fresh program and closes both whatever happens.

describe('first start', () => {
  it('the agreement gates its accept button, is stored once accepted, and the release notes show once', async () => {
    await withApp(async (app) => {
      const page = await openPage(browser, app);
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Please review the license agreement before continuing.').waitFor();
      await assert.doesNotReject(dialog.getByRole('heading', { name: 'License Agreement' }).waitFor());
      await screenshot(page, 'first-start-agreement');
      const accept = dialog.getByRole('button', { name: 'Accept and Continue' });
      const box = dialog.getByRole('checkbox', { name: 'I have read and agree to the license terms.' });
      // The button follows the box at the next render, not within the click.
      await until(() => accept.isDisabled(), 'the accept button disabled at first');
      await box.check();
      await until(() => accept.isEnabled(), 'the accept button enabled by the box');
      await box.uncheck();
      await until(() => accept.isDisabled(), 'the accept button disabled again');
      await box.check();
      await until(() => accept.isEnabled(), 'the accept button enabled again');
      await accept.click();

      const notes = page.getByRole('dialog').filter({ hasText: 'What is new in this release:' });
      await notes.getByRole('heading', { name: 'Release Notes' }).waitFor();
      await notes.getByRole('button', { name: 'Close', exact: true }).click();
      await itemsTable(page).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });

      const version = await app.invoke('get_app_version');
      const settings = await app.invoke('get_settings');
      assert.equal(settings.macInstallerLicenseAccepted, true);
      assert.equal(settings.releaseNotesShownVersion, version);
      assert.match(await page.title(), /^Brantheon \u2014 /);
      const window = await app.window();
      assert.equal(window.title, await page.title());
      assert.equal(window.backgroundColor, '#f1f1f1');
      await screenshot(page, 'start-page');

      await page.reload();
      await itemsTable(page).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('dialog').count(), 0);
    });
  });

  it('a menu export while the agreement is up refuses instead of writing a file of headers alone', async () => {
    await withApp(async (app) => {
      let streamOpen;
      const opened = new Promise((resolve) => (streamOpen = resolve));
      const page = await openPage(browser, app, { beforeGoto: (p) => p.on('response', (r) => r.url().includes('/events?') && streamOpen()) });
      await page.getByText('Please review the license agreement before continuing.').waitFor();
      await opened;
      await page.locator('app-portfolio').waitFor({ state: 'attached' });
      const target = `${app.root}/home/early.csv`;
      await app.queueDialogs([target]);
      const refusal = page.getByRole('dialog').filter({ hasText: 'Export Failed' });
      const refused = refusal.getByText('The portfolio is not loaded yet, so there is nothing to export.', { exact: false });
      // Should the page's listener still be on its way, the menu item is chosen again.
      await until(async () => {
        if ((await refused.count()) > 0) return true;
        await app.menu('menu_export_transactions_csv');
        return refused
          .first()
          .waitFor({ timeout: 5000 })
          .then(
            () => true,
            () => false,
          );
      }, 'the refusal');
      await screenshot(page, 'export-before-load');
      assert.equal(existsSync(target), false, 'no file is written');
      await until(async () => {
        if ((await refusal.count()) === 0) return true;
        await page.keyboard.press('Escape');
        return false;
      }, 'the refusals closed');

      const agreement = page.getByRole('dialog').filter({ hasText: 'License Agreement' });
      await agreement.getByRole('checkbox', { name: 'I have read and agree to the license terms.' }).check();
      const accept = agreement.getByRole('button', { name: 'Accept and Continue' });
      await until(() => accept.isEnabled(), 'the accept button enabled by the box');
      await accept.click();
      const notes = page.getByRole('dialog').filter({ hasText: 'What is new in this release:' });
      await notes.getByRole('button', { name: 'Close', exact: true }).click();
      await itemsTable(page).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      // Loaded, the same export writes the sample portfolio's transactions (the queued path is still
      // the next answer: the refused export asked for none).
      await app.menu('menu_export_transactions_csv');
      await until(() => existsSync(target), 'the export once loaded');
      await until(() => readFileSync(target, 'utf8').split('\r\n').filter(Boolean).length > 1, 'rows below the header');
    });
  });

  it('declining the agreement quits the program', async () => {
    await withApp(async (app) => {
      const page = await openPage(browser, app);
      await page.getByRole('button', { name: 'Decline and Quit' }).click();
      await until(async () => (await app.window().catch(() => ({ quitRequested: true }))).quitRequested, 'the quit request');
      const settings = await app.invoke('get_settings').catch(() => null);
      if (settings) assert.notEqual(settings.macInstallerLicenseAccepted, true);
    });
  });
});

describe('start-up', () => {
  // The first list of items is read from the first file and held; with `latePath` every path the page
  // asks for is answered only after the switch, so the start-up's names the new file while its list of
  // items is the old one's.
  for (const latePath of [false, true]) {
    it(`a portfolio switch while the first load is held ends with the new file shown${latePath ? ', its path read after the switch' : ''}`, async () => {
      await withApp(async (app) => {
        await app.skipFirstStart();
        const firstPath = await app.invoke('get_portfolio_path');
        let release;
        const released = new Promise((r) => (release = r));
        let held = 0;
        const page = await openPage(browser, app, {
          beforeGoto: async (p) => {
            await p.route('**/invoke/list_items', async (route) => {
              if (held++ > 0) return route.continue();
              const response = await route.fetch();
              await released;
              await route.fulfill({ response });
            });
            if (latePath)
              await p.route('**/invoke/get_portfolio_path', async (route) => {
                await released;
                await route.continue();
              });
          },
        });
        await until(() => held > 0, 'the first list_items');
        const newPath = `${app.root}/home/Switched.ztvdb`;
        await app.queueDialogs([newPath]);
        await app.menu('menu_new_portfolio');
        await until(async () => (await app.invoke('get_portfolio_path')) === newPath, 'the new portfolio');
        release();
        await until(async () => (await page.title()) === 'Brantheon \u2014 Switched', 'the new title');
        await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
        const newItems = (await app.invoke('list_items')).map((i) => i.name).sort();
        const shown = async () => (await itemsTable(page).locator('.row .name').allTextContents()).map((t) => t.trim()).sort();
        await until(async () => JSON.stringify(await shown()) === JSON.stringify(newItems), "the new file's items");
        assert.notEqual(firstPath, newPath);
        assert.ok(!newItems.includes('Acme Industries'));
      });
    });
  }

  it('with no recent or sample portfolio and the new file cancelled, the screen stays empty until a menu New loads one', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      // The sample cannot be placed: a file stands where its folder's parent would be.
      writeFileSync(`${app.root}/home/Documents`, '');
      await app.queueDialogs([null]);
      const page = await openPage(browser, app);
      const logPath = await app.invoke('get_log_path');
      const cancelled = 'startup portfolio resolution: no recent/sample portfolio found and new portfolio creation was cancelled.';
      const logged = () => {
        try {
          return readFileSync(logPath, 'utf8').includes(cancelled);
        } catch {
          return false;
        }
      };
      await until(logged, 'the log line of the cancelled new file');
      // The line is written while the overlay is up; it goes once the start-up has ended.
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      await itemsTable(page).waitFor();
      await screenshot(page, 'startup-new-cancelled');
      assert.equal(await itemsTable(page).locator('.row').count(), 0);
      assert.equal(await page.title(), 'Brantheon');
      assert.equal(await page.getByRole('dialog').count(), 0);

      const newPath = `${app.root}/home/Fresh.ztvdb`;
      await app.queueDialogs([newPath]);
      await app.menu('menu_new_portfolio');
      await until(async () => (await page.title()) === 'Brantheon \u2014 Fresh', 'the new title');
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      assert.equal(await app.invoke('get_portfolio_path'), newPath);
      const newItems = (await app.invoke('list_items')).map((i) => i.name).sort();
      assert.ok(newItems.length > 0);
      const shown = async () => (await itemsTable(page).locator('.row .name').allTextContents()).map((t) => t.trim()).sort();
      await until(async () => JSON.stringify(await shown()) === JSON.stringify(newItems), "the new file's items");
    });
  });
});

describe('data errors', () => {
  it('a file that fails to open leads to a repair offer for exactly that file', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await openPage(browser, app);
      await itemsTable(page).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      const broken = `${app.root}/home/Broken.ztvdb`;
      writeFileSync(broken, 'SQLite format 3\0' + 'x'.repeat(5000));
      const target = (await app.invoke('get_portfolio_repair_target', { filePath: broken })).path;
      const targetName = target.split('/').pop();
      await app.queueDialogs([broken]);
      await app.menu('menu_open_portfolio');
      const offer = page.getByRole('dialog').filter({ hasText: 'Do you want to try to recover the data into' });
      await offer.getByRole('heading', { name: 'Error Loading portfolio file' }).waitFor();
      assert.equal(
        (await offer.locator('.message').textContent()).trim(),
        `Error loading portfolio file.\nDo you want to try to recover the data into ${targetName}?`,
      );
      await screenshot(page, 'repair-offer');
      await offer.getByRole('button', { name: 'Cancel' }).click();
      await offer.waitFor({ state: 'detached' });
    });
  });
});

describe('salvaged files', () => {
  it('a file cut to half its length opens salvaged, and the user is told what was kept and where the original lies', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const page = await openPage(browser, app);
      await itemsTable(page).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      const sample = path.join(path.dirname(process.env.ZENTROVA_PROGRAM), 'resources', 'portfolios', 'Sample-Portfolio.ztvdb');
      const half = `${app.root}/home/Depot.ztvdb`;
      copyFileSync(sample, half);
      truncateSync(half, Math.floor(statSync(half).size / 2));
      await app.queueDialogs([half]);
      await app.menu('menu_open_portfolio');
      const notice = page.getByRole('dialog').filter({ hasText: 'Portfolio File Repaired' });
      await notice.waitFor();
      const text = (await notice.textContent()).replace(/\s+/g, ' ');
      assert.match(text, /The portfolio file Depot\.ztvdb was damaged\./);
      assert.match(text, /Recovered: [\d,]+ items, [\d,]+ transactions, [\d,]+ quotes/);
      assert.match(text, /how many is not known/);
      const kept = /kept unchanged as: (\S+Depot-corrupt-\S+\.ztvdb)/.exec(text);
      assert.ok(kept, text);
      assert.ok(existsSync(kept[1]), 'the damaged original lies where the dialog says');
      assert.equal(statSync(kept[1]).size, Math.floor(statSync(sample).size / 2));
      await screenshot(page, 'salvage-notice');
      await notice.getByRole('button', { name: 'Close', exact: true }).click();
      await notice.waitFor({ state: 'detached' });
      assert.equal(await app.invoke('get_portfolio_path'), half);
      assert.equal(await app.invoke('take_portfolio_salvage_report'), null, 'told once');
    });
  });
});

describe('help', () => {
  it('an http(s) link goes to open_url and never navigates the page; other links do nothing', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const opened = [];
      const page = await openPage(browser, app, {
        beforeGoto: (p) =>
          p.route('**/invoke/open_url', async (route) => {
            opened.push(JSON.parse(route.request().postData() ?? '{}'));
            await route.fulfill({ contentType: 'application/json', body: '{"ok":null}' });
          }),
      });
      await itemsTable(page).waitFor();
      await app.menu('menu_help');
      const help = page.getByLabel('Application help');
      await help.waitFor();
      await help.evaluate((el) => {
        el.insertAdjacentHTML('beforeend', '<p><a id="web" href="https://example.invalid/doc">web</a> <a id="local" href="#x">local</a></p>');
      });
      const before = page.url();
      await page.locator('#local').click();
      await page.locator('#web').click();
      await until(() => opened.length > 0, 'the open_url call');
      assert.deepEqual(opened, [{ url: 'https://example.invalid/doc' }]);
      assert.equal(page.url(), before);
    });
  });
});

describe('hourly recurring check', () => {
  it('focus 59 minutes after the last check does nothing; 61 minutes after, the check runs once', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const checks = [];
      const page = await openPage(browser, app, {
        beforeGoto: async (p) => {
          await p.clock.install();
          p.on('request', (r) => {
            if (r.url().includes('/invoke/generate_recurring_on_startup')) checks.push(r.url());
          });
        },
      });
      await itemsTable(page).waitFor();
      await page.getByRole('status', { name: 'Loading portfolio' }).waitFor({ state: 'detached' });
      const afterStartup = checks.length;
      const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.clock.fastForward('59:00');
      await focus();
      await page.waitForTimeout(300);
      assert.equal(checks.length, afterStartup);
      await page.clock.fastForward('02:00');
      await focus();
      await until(() => checks.length > afterStartup, 'the recurring check');
      await page.waitForTimeout(300);
      assert.equal(checks.length, afterStartup + 1);
    });
  });
});
