// Texts and rules of the interface's frame: window title, load summary, recurring notices, the
// hourly check and the start-up's replay of events that came while it ran.
import type { GeneratedInstance, PortfolioSalvageReport } from '../models';

export const kAppTitle = 'Brantheon';

// The file name of a path without its last extension (a leading dot is not an extension).
export function portfolioNameFromPath(path: string | null | undefined): string {
  if (!path) return '';
  const segment = path.split(/[/\\]/).pop() ?? '';
  const dot = segment.lastIndexOf('.');
  return dot > 0 ? segment.slice(0, dot) : segment;
}

export function windowTitle(name: string): string {
  return name === '' ? kAppTitle : `${kAppTitle} \u2014 ${name}`;
}

export function fileNameOf(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

function formatPrice(value: number | null | undefined, locale: string | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '\u2014';
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 0, maximumFractionDigits: 2 }).format(value);
}

export interface LoadSummaryInput {
  fileName: string | null;
  itemCount: number;
  cashPrice: number | null;
  cashTransactions: number;
  totalPrice: number | null;
  totalTransactions: number;
  durationMs?: number | null;
  locale?: string;
}

export function loadSummary(s: LoadSummaryInput): string {
  let line =
    `loaded portfolio DB ${s.fileName || 'unknown'}, #items=${s.itemCount}, ` +
    `cash-item-balance=${formatPrice(s.cashPrice, s.locale)} (#transactions=${s.cashTransactions}), ` +
    `total-item invested-value=${formatPrice(s.totalPrice, s.locale)} (#transactions=${s.totalTransactions})`;
  if (s.durationMs !== null && s.durationMs !== undefined) line += `, in ${Math.round(s.durationMs)} ms`;
  return line;
}

export function transactionTypeLabel(type: string, itemId: string, itemName: string): string {
  const cash = itemId === '1' || itemName.toLowerCase() === 'cash';
  if (type === 'buy') return cash ? 'Credit' : 'Buy';
  if (type === 'sell') return cash ? 'Debit' : 'Sell';
  if (type === 'dividend') return 'Dividend';
  if (type === '') return 'Transaction';
  return type[0].toUpperCase() + type.slice(1);
}

function instanceDate(text: string, locale: string | undefined): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }).format(d);
}

// The message that lists generated recurring instances: a count line, up to three instances, then
// how many more there are.
export function recurringCreatedMessage(instances: readonly GeneratedInstance[], locale?: string): string {
  const n = instances.length;
  const lines = [`Created ${n} recurring instance${n === 1 ? '' : 's'}.`];
  for (const g of instances.slice(0, 3)) {
    lines.push(`${instanceDate(g.date, locale)} - ${transactionTypeLabel(g.tx_type ?? '', String(g.item_id), g.item_name ?? '')} - ${g.item_name}`);
  }
  if (n > 3) lines.push(`...and ${n - 3} more.`);
  return lines.join('\n');
}

export const kRecurringIntervalMs = 3_600_000;

export interface RecurringCheckState {
  visible: boolean;
  focused: boolean;
  loading: boolean;
  running: boolean;
  now: number;
  lastCheck: number;
}

// The hourly recurring check runs only in the foreground, outside start-up and reloads, never
// overlapping itself, and at least an hour after the last one.
export function recurringCheckDue(s: RecurringCheckState): boolean {
  return s.visible && s.focused && !s.loading && !s.running && s.now - s.lastCheck >= kRecurringIntervalMs;
}

// Events that came while the start-up ran: one reload when the portfolio was reloaded or its
// servers changed, when the active path is no longer the one the start-up loaded, or when another
// portfolio became active more often than the start-up itself made one active (`ownSwitches`: its
// new file). The path read at the start-up is no proof of which file the lists came from: the
// core serves the page's calls as they arrive, and a switch can fall between the path and a list.
export function startupReloadNeeded(events: readonly string[], pathLoaded: string | null, pathNow: string | null, ownSwitches = 0): boolean {
  if (events.includes('menu:portfolio-reload') || events.includes('menu:servers-reload')) return true;
  if (events.filter((e) => e === 'menu:portfolio-changed').length > ownSwitches) return true;
  return pathLoaded !== pathNow;
}

function counted(n: number, one: string, many: string): string {
  return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

export interface SalvageNotice {
  title: string;
  message: string;
  details: string;
}

// The dialog that tells the user what a salvage of a damaged portfolio file made: what was recovered
// (with how many there were, where the loss is known), what was left behind, what no longer adds up
// and where the damaged file lies. Either the file was replaced in place when it was opened, or
// "Recover" wrote the readable rows into a new file, which is open now.
export function salvageNotice(r: PortfolioSalvageReport): SalvageNotice {
  const tables: [number, number, string, string][] = [
    [r.items, r.leftItems, 'item', 'items'],
    [r.transactions, r.leftTransactions, 'transaction', 'transactions'],
    [r.quotes, r.leftQuotes, 'quote', 'quotes'],
    [r.recurring, r.leftRecurring, 'recurring transaction', 'recurring transactions'],
  ];
  const recovered = tables.map(([kept, left, one, many]) =>
    left > 0 && r.leftBehindExact ? `${kept.toLocaleString('en-US')} of ${counted(kept + left, one, many)}` : counted(kept, one, many),
  );
  const lost = tables.filter(([, left]) => left > 0).map(([, left, one, many]) => counted(left, one, many));
  if (r.leftServerConfigs > 0) lost.push(counted(r.leftServerConfigs, 'server list', 'server lists'));
  let lostText: string;
  if (lost.length > 0) {
    lostText = `Left behind, because they could not be read: ${r.leftBehindExact ? '' : 'at least '}${lost.join(', ')}.`;
  } else if (r.leftBehindExact) {
    lostText = 'Nothing was left behind.';
  } else {
    lostText = 'Part of the file could not be read at all: rows stored there were left behind, and how many is not known.';
  }
  const figures = [
    `Recovered: ${recovered.join(', ')} (CASH, TOTAL and the cash side of each transaction count as items and transactions).`,
    lostText,
    ...(r.findings.length > 0 ? [`Please check: ${r.findings.join('; ')}.`] : []),
  ];
  if (!r.replaced) {
    return {
      title: 'Portfolio Recovered',
      message: `Recovered data was opened from ${r.path}.`,
      details: [...figures, `The damaged file was left unchanged:\n${r.damagedCopy}`].join('\n\n'),
    };
  }
  return {
    title: 'Portfolio File Repaired',
    message:
      `The portfolio file ${fileNameOf(r.path)} was damaged. Every row that could still be read was copied ` +
      'into a new file in its place, and that file is open now.',
    details: [...figures, `The damaged original was kept unchanged as:\n${r.damagedCopy}`, `Portfolio file now open:\n${r.path}`].join('\n\n'),
  };
}

// The dialog after "Recover" did not end with the recovered data open. When the repair itself failed,
// the core removed whatever it had begun to write: no new file is left, and the damaged file was only
// read. When the repair wrote its copy but that copy could not be opened (`copy` names it), the copy
// stays on disk for another try. Either way the damaged file is where it was, as it was.
export function repairFailedNotice(damaged: string, target: string, error: string, copy: string | null = null): SalvageNotice {
  if (copy) {
    return {
      title: 'Portfolio Recovery Failed',
      message: `The readable data was copied into ${fileNameOf(copy)}, but that file could not be opened. ` + 'The damaged file was left unchanged.',
      details: [`Recovered copy:\n${copy}`, `Damaged file:\n${damaged}`, error.trim()].filter((t) => t !== '').join('\n\n'),
    };
  }
  return {
    title: 'Portfolio Recovery Failed',
    message: `Could not recover the portfolio data into ${fileNameOf(target)}. No new file was made, ` + 'and the damaged file was left unchanged.',
    details: [`Damaged file:\n${damaged}`, error.trim()].filter((t) => t !== '').join('\n\n'),
  };
}

// The notice after an export: where the file went. Nothing after a cancelled save dialog.
export function exportNotice(path: string | null | undefined): { title: string; message: string } | null {
  if (typeof path !== 'string' || path === '') return null;
  return { title: 'Export Complete', message: `The file was saved to:\n${path}` };
}
