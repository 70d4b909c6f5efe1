// What opening a portfolio file did with the servers it carries: the servers it added to the user's
// lists, and its newer copies of servers the user has, which replace them only when the user agrees.

import type { PortfolioServerChange, PortfolioServerNotice } from '../contract.generated';

export interface ServerNoticeDialog {
  title: string;
  message: string;
}

const kindLabel = (c: PortfolioServerChange) => (c.kind === 'import' ? 'Import server' : 'Quote server');

// The notice of servers the file added; null when it added none.
export function addedServersDialog(notice: PortfolioServerNotice): ServerNoticeDialog | null {
  if (notice.added.length === 0) return null;
  const lines = notice.added.map((c) => `${kindLabel(c)} "${c.name}": ${c.address}`);
  return {
    title: 'Servers Added from Portfolio',
    message:
      'This portfolio file uses servers you did not have. They were added to your server lists:\n\n' +
      lines.join('\n') +
      '\n\nCheck them in the server settings before you refresh prices.',
  };
}

// The question whether the file's copies replace the user's servers; null when it offers none.
export function replacementsDialog(notice: PortfolioServerNotice): ServerNoticeDialog | null {
  if (notice.replacements.length === 0) return null;
  const blocks = notice.replacements.map((c) => `${kindLabel(c)} "${c.name}"\n  yours: ${c.previousAddress ?? ''}\n  file's: ${c.address}`);
  return {
    title: 'Replace Your Servers?',
    message:
      'This portfolio file carries newer versions of servers you already have. ' +
      'Your servers stay as they are unless you choose Replace.\n\n' +
      blocks.join('\n\n'),
  };
}
