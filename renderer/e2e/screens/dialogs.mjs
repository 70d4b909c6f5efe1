// The page's dialogs: one by its title, the one on top, how many are open, and the wait for their
// opening transitions to end.
import { until } from '../harness.mjs';

export const dialogTitled = (page, title) => page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
export const infoDialog = (page, title) => page.locator('app-info-dialog').filter({ has: page.getByRole('heading', { name: title }) });
// The quote server editor, new or existing.
export const serverDialog = (page) => page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: /Quote Server$/ }) });
export const topDialog = (page) => page.locator('mat-dialog-container').last();
export const dialogCount = (page) => page.locator('mat-dialog-container').count();

// Waits for the running animations to end, so a screenshot shows the dialogs as a person does.
export async function settled(page) {
  await until(() => page.evaluate(() => document.getAnimations().every((a) => a.playState !== 'running')), 'the animations settled');
}
