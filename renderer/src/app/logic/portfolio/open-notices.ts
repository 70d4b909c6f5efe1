// What the frame tells about a portfolio file that could not be opened: a file another program holds
// (offered again, never repaired), the file the window works on when it is gone, the files the start-up skipped for the one it opened,
// and a file that opened for reading only (told once, its refused writes never offered a repair).
import { type PortfolioNotOpened, errorTexts } from '../contract.generated';
import type { Failure } from '../common/errors';
import { fileNameOf } from './shell-texts';

export interface OpenNotice {
  title: string;
  message: string;
  details: string;
}

// A file another program holds (a failure of kind busy): the core's busy text (from "The portfolio
// file is busy:" on, the whole text when it lacks that), then the file. Null for any other kind.
export function busyFileNotice(failure: Pick<Failure, 'kind' | 'message'>, file: string | null): OpenNotice | null {
  if (failure.kind !== 'busy') return null;
  const at = failure.message.indexOf(errorTexts.portfolioBusyPrefix);
  const shown = at < 0 ? failure.message : failure.message.slice(at);
  return { title: 'Portfolio File Busy', message: shown.trim(), details: file ? `File: ${file}` : '' };
}

// The file the window works on is gone (a failure of kind missingFile: moved, renamed or deleted by
// another program). Nothing else was opened or created in its place; the person may put it back,
// locate it or open another (Open Portfolio…), or create a new one. Null for any other kind.
export function missingFileNotice(failure: Pick<Failure, 'kind' | 'path'>, file: string | null): OpenNotice | null {
  if (failure.kind !== 'missingFile') return null;
  const named = failure.path ?? file;
  const lead = named ? `The portfolio file ${fileNameOf(named)} no longer exists.` : 'The portfolio file no longer exists.';
  return {
    title: 'Portfolio File Missing',
    message:
      `${lead} It may have been moved, renamed or deleted. Nothing was saved in its place.\n\n` +
      'Choose Open Portfolio to locate the file or open another one, or Create New Portfolio to start fresh. ' +
      'If you put the file back where it was, close this message and go on working.',
    details: named ? `File: ${named}` : '',
  };
}

// The start-up tried `notOpened` (in that order) before it opened `openNow` (null: none is open).
// Null when every file it tried opened.
export function startupNotOpenedNotice(notOpened: readonly PortfolioNotOpened[], openNow: string | null): OpenNotice | null {
  if (notOpened.length === 0) return null;
  const names = notOpened.map((f) => fileNameOf(f.filePath));
  const listed = names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  const lead = names.length === 1 ? `The portfolio file ${listed} could not be opened.` : `The portfolio files ${listed} could not be opened.`;
  const instead = openNow ? `${fileNameOf(openNow)} is open instead.` : 'No other portfolio is open.';
  const details = notOpened.map((f) => `File: ${f.filePath}\n${f.error.trim()}`);
  if (openNow) details.push(`Open now: ${openNow}`);
  return { title: 'Portfolio Not Opened', message: `${lead} ${instead}`, details: details.join('\n\n') };
}

// A file that cannot be written where it lies (a failure of kind readOnly: the file or its folder is
// read-only, or the folder is full). Nothing is damaged, so no repair is offered: the core's text,
// which names the file and why, from "the portfolio file '" on (the whole text when it lacks that),
// its first letter raised. Null for any other kind.
export function readOnlyNotice(failure: Pick<Failure, 'kind' | 'message'>): OpenNotice | null {
  if (failure.kind !== 'readOnly') return null;
  return readOnlyText(failure.message);
}

function readOnlyText(text: string): OpenNotice {
  const at = text.indexOf(errorTexts.readOnlyLead);
  const shown = (at < 0 ? text : text.slice(at)).trim();
  return { title: 'Portfolio File Read-Only', message: shown.charAt(0).toUpperCase() + shown.slice(1), details: '' };
}

// Tells once that the open file is read-only: next() takes the core's text after each load (null when
// the file can be written) and answers the notice to show, or null when there is none or the same
// text was told at the load before (a reload of the same read-only file tells nothing again).
export class ReadOnlyTeller {
  private told: string | null = null;

  next(text: string | null): OpenNotice | null {
    const fresh = text !== null && text !== this.told;
    this.told = text;
    return fresh ? readOnlyText(text) : null;
  }
}
