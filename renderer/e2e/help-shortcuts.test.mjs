// The help's keyboard shortcuts, tried in the window: every shortcut the help names anywhere is a row
// of its shortcut table, and every row that the page handles does what the row says, on the sample
// portfolio. The text-field rows are the Edit menu's standard items (tests/shell/help_examples_test).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { dialogOpened, launchBrowser, openPage, until, withApp } from './harness.mjs';
import { dialogCount, topDialog } from './screens/dialogs.mjs';
import { openItemTab, quoteTable, txGrid } from './screens/item-dialog.mjs';
import { itemRow, itemsTable, screenReady, selectedNames } from './screens/portfolio-screen.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The rows of the table under "### Standard Keyboard Shortcuts": [keys, where, action].
function shortcutRows(help) {
  const start = help.indexOf('### Standard Keyboard Shortcuts');
  assert.ok(start >= 0, 'the help has its shortcut table');
  const end = help.indexOf('\n## ', start);
  return help
    .slice(start, end)
    .split('\n')
    .filter((l) => l.startsWith('| ') && !l.startsWith('| Shortcut') && !l.startsWith('|---'))
    .map((l) =>
      l
        .split('|')
        .slice(1, -1)
        .map((c) => c.trim()),
    );
}

// The rows shown in the Quotes tab's or the Investment tab's list (the virtual list keeps hidden
// rows of its own).
const tabRows = (dialog, tab) => (tab === 'Quotes' ? quoteTable(dialog) : txGrid(dialog)).locator('.row[aria-selected]').filter({ visible: true });
const selectedIn = (dialog, tab) => tabRows(dialog, tab).and(dialog.locator('[aria-selected="true"]'));

// Clicks the row the tab selected on opening (its newest row), so the list has the focus.
async function focusList(dialog, tab) {
  await selectedIn(dialog, tab).first().waitFor();
  await selectedIn(dialog, tab).first().click();
}

// Presses a key and expects one more dialog on top; closes it with Escape and expects it gone.
async function expectDialogFrom(page, key, what) {
  const before = await dialogCount(page);
  await page.keyboard.press(key);
  await until(async () => (await dialogCount(page)) === before + 1, what);
  await dialogOpened(topDialog(page));
  await page.keyboard.press('Escape');
  await until(async () => (await dialogCount(page)) === before, `${what} closed by Escape`);
}

// What each page row of the table does, tried on the sample portfolio.
const checks = {
  'Ctrl+X / Ctrl+C / Ctrl+V|portfolio table': async (page, app) => {
    const before = (await app.invoke('list_items')).length;
    await itemRow(page, 'Acme Industries').click();
    await itemsTable(page).focus();
    await page.keyboard.press('Control+c');
    await until(() => page.getByRole('button', { name: 'Paste' }).isEnabled(), 'Paste enabled by Ctrl+C');
    await page.keyboard.press('Control+v');
    await until(async () => (await app.invoke('list_items')).length === before + 1, 'the item pasted by Ctrl+V');
    // The paste re-reads the table; a click that lands while the rows are replaced selects nothing,
    // so the row is selected again (and the key pressed again: staging a cut twice is the same cut)
    // until the row shows it.
    const isCut = async () => ((await itemRow(page, 'Acme Industries').first().getAttribute('class')) ?? '').includes('cut');
    await until(async () => {
      if (await isCut()) return true;
      await itemRow(page, 'Acme Industries').first().click();
      await page.keyboard.press('Control+x');
      return false;
    }, 'the row cut by Ctrl+X');
  },
  'Delete|portfolio table': async (page, app) => {
    await itemRow(page, 'Globex World Equity ETF').click();
    await expectDialogFrom(page, 'Delete', 'the delete confirmation');
    assert.ok(
      (await app.invoke('list_items')).some((i) => i.name === 'Globex World Equity ETF'),
      'nothing deleted without confirming',
    );
  },
  'Up / Down|portfolio table, Quotes and Investment tabs': async (page) => {
    // Down selects the row drawn below (a copy made by an earlier shortcut sorts in by its name).
    const names = (await itemsTable(page).locator('.row .name').allTextContents()).map((t) => t.trim());
    const below = names[names.indexOf('Acme Industries') + 1];
    await itemRow(page, 'Acme Industries').first().click();
    await page.keyboard.press('ArrowDown');
    await until(async () => JSON.stringify(await selectedNames(page)) === JSON.stringify([below]), 'Down moves the selection');
    await page.keyboard.press('Shift+ArrowUp');
    await until(async () => (await selectedNames(page)).length === 2, 'Shift+Up extends it');
    for (const tab of ['Quotes', 'Investment']) {
      const dialog = await openItemTab(page, 'Acme Industries', tab);
      await focusList(dialog, tab);
      const texts = async () => (await selectedIn(dialog, tab).allTextContents()).join('|');
      const newest = await texts();
      await page.keyboard.press('ArrowUp');
      await until(async () => (await texts()) !== newest && (await selectedIn(dialog, tab).count()) === 1, `Up in the ${tab} tab`);
      await page.keyboard.press('ArrowDown');
      await until(async () => (await texts()) === newest, `Down in the ${tab} tab`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
  },
  'Enter|Quotes and Investment tabs': async (page) => {
    for (const tab of ['Quotes', 'Investment']) {
      const dialog = await openItemTab(page, 'Acme Industries', tab);
      await focusList(dialog, tab);
      await expectDialogFrom(page, 'Enter', `the ${tab} row opened by Enter`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
  },
  'Delete|Quotes and Investment tabs': async (page, app) => {
    const id = (await app.invoke('list_items')).find((i) => i.name === 'Acme Industries').id;
    const txBefore = (await app.invoke('list_transactions', { itemId: id })).length;
    for (const tab of ['Quotes', 'Investment']) {
      const dialog = await openItemTab(page, 'Acme Industries', tab);
      await focusList(dialog, tab);
      await expectDialogFrom(page, 'Delete', `the ${tab} deletion confirmation`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    assert.equal((await app.invoke('list_transactions', { itemId: id })).length, txBefore);
  },
  'Ctrl+A|Investment tab': async (page) => {
    const dialog = await openItemTab(page, 'Acme Industries', 'Investment');
    const rows = tabRows(dialog, 'Investment');
    await focusList(dialog, 'Investment');
    await page.keyboard.press('Control+a');
    await until(
      async () => (await rows.count()) > 1 && (await rows.and(dialog.locator('[aria-selected="false"]')).count()) === 0,
      'Ctrl+A selects every transaction',
    );
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  },
  'Escape|dialogs': async (page) => {
    const dialog = await openItemTab(page, 'Acme Industries', 'General');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  },
};

describe('help shortcuts', () => {
  it('every shortcut the help names is in its table, and each does what the table says', async () => {
    await withApp(async (app) => {
      await app.skipFirstStart();
      const help = await app.invoke('get_help_text');
      const rows = shortcutRows(help);
      const listed = new Set(rows.flatMap(([keys]) => keys.split(' / ')));
      const named = help.match(/\b(?:Ctrl|Shift|Alt|Cmd)\+[^\s,;:)|]+|\bF\d{1,2}\b/g) ?? [];
      for (const token of named) {
        if (/\+click$/.test(token)) continue; // mouse clicks with a key held are told with the table's selection
        assert.ok(listed.has(token.replace(/\.$/, '')), `the help names ${token}, which its shortcut table does not list`);
      }
      const page = await openPage(browser, app);
      await screenReady(page);
      for (const [keys, where, action] of rows) {
        if (where === 'text fields') continue;
        const check = checks[`${keys}|${where}`];
        assert.ok(check, `no check for the help's shortcut row "${keys} | ${where} | ${action}"`);
        await check(page, app);
      }
    });
  });
});
