// What opening a portfolio file offers of the servers it carries: servers the user lacks, and newer
// copies of servers the user has. Neither changes the user's lists until the user agrees.

export interface ServerFieldDifference {
  field: string;
  yours: string;
  file: string;
}

export interface PortfolioServerChange {
  kind: 'quote' | 'import';
  name: string;
  address: string;
  previousAddress: string | null;
  differences: ServerFieldDifference[];
}

export interface PortfolioServerNotice {
  added: PortfolioServerChange[];
  replacements: PortfolioServerChange[];
  refused: string | null;
}

export interface ServerNoticeDialog {
  title: string;
  message: string;
}

export interface ServerOfferDialog extends ServerNoticeDialog {
  confirmLabel: string;
  cancelLabel: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const objects = (list: unknown): Record<string, unknown>[] =>
  Array.isArray(list) ? list.filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null) : [];

function changesFromCore(list: unknown): PortfolioServerChange[] {
  return objects(list).map((c) => ({
    kind: c['kind'] === 'import' ? 'import' : 'quote',
    name: text(c['name']),
    address: text(c['address']),
    previousAddress: typeof c['previousAddress'] === 'string' ? c['previousAddress'] : null,
    differences: objects(c['differences']).map((d) => ({ field: text(d['field']), yours: text(d['yours']), file: text(d['file']) })),
  }));
}

export function portfolioServerNoticeFromCore(json: unknown): PortfolioServerNotice {
  const o = typeof json === 'object' && json !== null ? (json as Record<string, unknown>) : {};
  return {
    added: changesFromCore(o['added']),
    replacements: changesFromCore(o['replacements']),
    refused: typeof o['refused'] === 'string' ? o['refused'] : null,
  };
}

const kindLabel = (c: PortfolioServerChange) => (c.kind === 'import' ? 'Import server' : 'Quote server');

// The names the server dialogs give the fields; any other field is shown by its key.
const kFieldLabels: Record<string, string> = {
  url: 'address',
  symbolSearchUrl: 'symbol search address',
  info: 'description',
  selectorMode: 'selector mode',
  htmlSelector: 'HTML selector',
  numberFormat: 'number format',
  regex: 'regular expression',
  jsonPath: 'JSON path',
  jsRendered: 'rendered with scripts',
  historical: 'historical download',
};

function differenceLines(c: PortfolioServerChange): string[] {
  // A core that names no field still tells the addresses.
  const differences = c.differences.length > 0 ? c.differences : [{ field: 'url', yours: c.previousAddress ?? '', file: c.address }];
  return differences.map((d) => `  ${kFieldLabels[d.field] ?? d.field}\n    yours: ${d.yours || '(none)'}\n    file's: ${d.file || '(none)'}`);
}

// The question whether the file's servers are added to and replace the user's; null when it offers
// none.
export function portfolioServersDialog(notice: PortfolioServerNotice): ServerOfferDialog | null {
  const adds = notice.added.length > 0;
  const replaces = notice.replacements.length > 0;
  if (!adds && !replaces) return null;
  const confirmLabel = adds && replaces ? 'Add and Replace' : replaces ? 'Replace' : 'Add';
  const sections: string[] = [];
  if (adds) {
    sections.push('Servers you do not have:\n' + notice.added.map((c) => `${kindLabel(c)} "${c.name}": ${c.address}`).join('\n'));
  }
  if (replaces) {
    sections.push(
      'Newer versions of servers you have:\n' + notice.replacements.map((c) => [`${kindLabel(c)} "${c.name}"`, ...differenceLines(c)].join('\n')).join('\n\n'),
    );
  }
  return {
    title: replaces ? 'Replace Your Servers?' : 'Add Servers from Portfolio?',
    message:
      `This portfolio file carries servers for its items. Your server lists stay as they are unless you choose ${confirmLabel}.\n\n` + sections.join('\n\n'),
    confirmLabel,
    cancelLabel: 'Keep Mine',
  };
}

// Why the file's servers were not offered at all; null when they were.
export function refusedServersDialog(notice: PortfolioServerNotice): ServerNoticeDialog | null {
  return notice.refused ? { title: 'Servers Not Added', message: notice.refused } : null;
}
