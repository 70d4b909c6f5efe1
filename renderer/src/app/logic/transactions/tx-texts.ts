// Texts of the transactions tab: deletion confirmations, the failure report and the mirror notice.
import type { Transaction } from '../models';
import { localDateText } from './recurring';
import { kDeleteFailedMessage, kDeleteFailedTitle, linkedEntriesWarning, txAmount, txTypeLabel } from './tx-rows';
import { parseDateValue } from '../common/iso-date';
import type { OtherWord, TransactionType } from '../contract.generated';

export interface ConfirmTexts {
  title: string;
  message: string;
  confirmLabel?: string;
}

const kCannotBeUndone = ' This cannot be undone.';

function dateText(date: string): string {
  const d = parseDateValue(date);
  return d && !Number.isNaN(d.getTime()) ? localDateText(d) : date;
}

// The details of one transaction: type label, local date, then the amount for a dividend, else the
// units and the amount, joined by " | ".
export function transactionDetails(tx: Transaction, itemId: string, locale?: string): string {
  const two = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const six = new Intl.NumberFormat(locale, { minimumFractionDigits: 0, maximumFractionDigits: 6 });
  const fmt = (f: Intl.NumberFormat, v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? f.format(v) : '—');
  const parts = [`Type: ${txTypeLabel(tx.type, itemId)}`, `Date: ${dateText(tx.date)}`];
  if (tx.type !== 'dividend') parts.push(`Units: ${fmt(six, tx.quantity)}`);
  parts.push(`Amount: ${fmt(two, txAmount(tx))}`);
  return parts.join(' | ');
}

export function deleteTransactionTexts(tx: Transaction, itemId: string, locale?: string): ConfirmTexts {
  return {
    title: 'Delete Transaction',
    message: `Delete transaction '${transactionDetails(tx, itemId, locale)}'?${linkedEntriesWarning([tx], itemId)}${kCannotBeUndone}`,
  };
}

export const kDeleteTemplateTexts: ConfirmTexts = {
  title: 'Delete Recurring Template',
  message: 'Delete this recurring template? Generated transactions will be kept.',
  confirmLabel: 'Delete Template',
};

export function deleteEntriesTexts(count: number, affected: readonly Transaction[], itemId: string): ConfirmTexts {
  return { title: 'Delete Transactions', message: `Delete ${count} selected entries?${linkedEntriesWarning(affected, itemId)}${kCannotBeUndone}` };
}

export function deleteAllTexts(count: number, itemName: string, affected: readonly Transaction[], itemId: string): ConfirmTexts {
  return {
    title: 'Delete All Transactions',
    message: `Delete all ${count} transactions for "${itemName}"?${linkedEntriesWarning(affected, itemId)}${kCannotBeUndone}`,
  };
}

// The notice after saving a buy, sell or dividend of an ordinary item while cash mirroring is on;
// null when none is shown.
export function mirrorNotice(itemId: string, type: TransactionType | OtherWord, editing: boolean, mirroringOn: boolean): ConfirmTexts | null {
  if (!mirroringOn || itemId === '1' || itemId === '2') return null;
  if (type !== 'buy' && type !== 'sell' && type !== 'dividend') return null;
  return {
    title: 'Clearing Transaction Synced',
    message: `Automatically ${editing ? 'updated' : 'created'} mirrored clearing account transaction for this ${txTypeLabel(type, itemId)} entry.`,
  };
}

// The report of a deletion the core refused; the lists are reloaded after it.
export function deleteFailedInfo(failure: string): { title: string; message: string; details: string } {
  return { title: kDeleteFailedTitle, message: kDeleteFailedMessage, details: failure };
}
