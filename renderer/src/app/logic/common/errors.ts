// Error texts the interface recognises by their wording (the core's own, from the contract), and the
// text shown for a failure.
import { errorTexts } from '../contract.generated';

// Compared without case and without the trailing space.
const kMissingPrefix = errorTexts.portfolioFileMissingPrefix.trim().toLowerCase();
const kLegacyMarker = errorTexts.legacySchemaPrefix.trim().toLowerCase();

export function isMissingPortfolioError(message: string): boolean {
  return message.toLowerCase().startsWith(kMissingPrefix);
}

export function isLegacySchemaError(message: string): boolean {
  return message.toLowerCase().includes(kLegacyMarker);
}

// The path after "portfolio file does not exist:", trimmed; null when absent.
export function missingPortfolioPath(message: string): string | null {
  if (!isMissingPortfolioError(message)) return null;
  const path = message.slice(kMissingPrefix.length).trim();
  return path === '' ? null : path;
}

// The reason after "unsupported legacy portfolio schema:", trimmed.
export function legacySchemaReason(message: string): string {
  const at = message.toLowerCase().indexOf(kLegacyMarker);
  return at < 0 ? message.trim() : message.slice(at + kLegacyMarker.length).trim();
}

// A portfolio file another program holds: nothing is damaged, so no repair is offered.
export function isBusyPortfolioError(message: string): boolean {
  return message.includes(errorTexts.portfolioBusyPrefix);
}

// The file that an error message names, by the first pattern that matches with a non-empty text:
// after "portfolio file does not exist:"; between "portfolio database is corrupted at '" and the
// next "'"; after "failed to open portfolio file" and white space, up to ":" and white space; after
// "file:" to the end of its line. Case is ignored.
export function repairPathFromMessage(message: string): string | null {
  const patterns = [
    /portfolio file does not exist:(.*)$/is,
    /portfolio database is corrupted at '([^']*)'/i,
    /failed to open portfolio file\s+(.+?):\s/is,
    /file:(.*)$/im,
  ];
  for (const pattern of patterns) {
    const match = pattern.exec(message);
    const found = match?.[1]?.trim();
    if (found) return found;
  }
  return null;
}

// The text shown for a failure: an Error's non-blank message, a non-blank text, a non-blank
// `message` property of another object, else the value's text form.
export function errorText(error: unknown): string {
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  return String(error);
}

// The core's error text as an Error whose message is that text, byte for byte.
export class CoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CoreError';
  }
}
