// How the page tells a failure: the line each failure shown to the user leaves in the log, and what
// the frame shows for a failed portfolio file action (open, save, background save).
import type { PortfolioActionErrorMenuPayload } from '../contract.generated';
import { legacySchemaReason, type Failure } from './errors';
import { readOnlyNotice } from '../portfolio/open-notices';

// Whether a dialog title names a failure ("Compact Portfolio Failed", "Historical Import Failed"),
// for flows that tell outcomes of both kinds through one port.
export function isFailureTitle(title: string): boolean {
  return /\bFailed$/.test(title.trim());
}

// The log line of a failure shown to the user: its title, message and details on one line.
export function failureLogLine(title: string, message: string, details?: string | null): string {
  const parts = [message, details ?? ''].map((p) => p.replace(/\s*\n\s*/g, ' ').trim()).filter((p) => p !== '');
  return `[failure] ${title}${parts.length > 0 ? `: ${parts.join(' | ')}` : ''}`;
}

// What is shown for a failed file action: an explanation at once, a background save to retry, or a
// data error for the queue (which offers a repair).
export type FailureShown =
  { kind: 'info'; title: string; message: string; details: string } | { kind: 'retry'; message: string } | { kind: 'queue'; title: string; failure: Failure };

const kLegacyAdvice = 'Open the portfolio with an older app version, migrate or export the data there, then reopen it in this version.';
const joinDetails = (lines: (string | null)[]) => lines.filter((l): l is string => !!l).join('\n');

// A failure loading a portfolio file: a missing file, an older schema or a write refused on a file
// that cannot be written is explained at once; any other failure goes to the queue.
export function portfolioLoadFailure(title: string, failure: Failure, knownPath: string | null): FailureShown {
  const { message, kind } = failure;
  const readOnly = readOnlyNotice(failure);
  if (readOnly) return { kind: 'info', ...readOnly };
  if (kind === 'missingFile') {
    return {
      kind: 'info',
      title: 'Open Portfolio Failed',
      message: 'Could not load the portfolio file because it no longer exists.',
      details: joinDetails([`File: ${failure.path ?? knownPath ?? ''}`, 'The missing file was removed from the recent portfolio list.']),
    };
  }
  if (kind === 'legacySchema') {
    return {
      kind: 'info',
      title: 'Open Portfolio Failed',
      message: 'This portfolio file uses an older database schema that this version can no longer open.',
      details: joinDetails([knownPath ? `File: ${knownPath}` : null, `Reason: ${legacySchemaReason(message)}`, kLegacyAdvice]),
    };
  }
  return { kind: 'queue', title, failure: { ...failure, path: failure.path ?? knownPath } };
}

// The failure the core reports as "menu:portfolio-action-error" (or a save from the page).
export function portfolioActionFailure(payload: PortfolioActionErrorMenuPayload): FailureShown {
  const action = payload.action.toLowerCase();
  const { message, kind, path } = payload;
  if (action === 'flush' && payload.retryable) return { kind: 'retry', message };
  if (action === 'flush') return portfolioLoadFailure('portfolio background save', { message, kind, path }, null);
  if (action !== 'save') return portfolioLoadFailure('portfolio file', { message, kind, path }, null);
  const text = message.trim() === '' ? 'Unknown portfolio action error.' : message;
  const readOnly = readOnlyNotice({ kind, message: text });
  if (readOnly) return { kind: 'info', ...readOnly };
  if (kind === 'legacySchema') {
    return {
      kind: 'info',
      title: 'Save Portfolio Failed',
      message: 'This portfolio file uses an older database schema that this version can no longer save.',
      details: joinDetails([`Reason: ${legacySchemaReason(text)}`, kLegacyAdvice]),
    };
  }
  return { kind: 'info', title: 'Save Portfolio Failed', message: 'Could not save the portfolio file.', details: text };
}

export const kFlushRetryTitle = 'Portfolio Save Failed';

export function flushRetryMessage(message: string): string {
  return `A background portfolio save failed, but your data has not been lost.\n\n${message}\n\nDo you want to retry now?`;
}
