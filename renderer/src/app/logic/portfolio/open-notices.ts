// What the frame tells about a portfolio file that could not be opened: a file another program holds
// (offered again, never repaired), and the files the start-up skipped for the one it opened.
import { type PortfolioNotOpened, errorTexts } from '../contract.generated';
import { fileNameOf } from './shell-texts';

export interface OpenNotice {
  title: string;
  message: string;
  details: string;
}

// A file another program holds: the core's busy text (from "The portfolio file is busy:" on), then
// the file. Null when the message is not the busy text.
export function busyFileNotice(message: string, file: string | null): OpenNotice | null {
  const at = message.indexOf(errorTexts.portfolioBusyPrefix);
  if (at < 0) return null;
  return { title: 'Portfolio File Busy', message: message.slice(at).trim(), details: file ? `File: ${file}` : '' };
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
