// What the page knows of a failure: the core's kind of it (the page branches on the kind, never on the
// wording) and the portfolio file it names, beside the text shown to people.
import { errorTexts, type ErrorKind, type ErrorReply } from '../contract.generated';

export type { ErrorKind };

// A failure as the page passes it on: its text, its kind and the file it names.
export type Failure = Pick<ErrorReply, 'kind' | 'path'> & { message: string };

// The reason after "unsupported legacy portfolio schema:", trimmed (the whole text when it has none).
export function legacySchemaReason(message: string): string {
  const marker = errorTexts.legacySchemaPrefix.trim();
  const at = message.toLowerCase().indexOf(marker.toLowerCase());
  return at < 0 ? message.trim() : message.slice(at + marker.length).trim();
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

// The core's error as an Error whose message is its text, byte for byte, with its kind and the file it
// names.
export class CoreError extends Error {
  constructor(
    message: string,
    readonly kind: ErrorKind = 'other',
    readonly path: string | null = null,
  ) {
    super(message);
    this.name = 'CoreError';
  }

  static fromReply(reply: ErrorReply): CoreError {
    return new CoreError(reply.err, reply.kind, reply.path);
  }
}

// Any thrown value as a failure: a CoreError keeps its kind and file; anything else is of kind other.
export function failureOf(error: unknown): Failure {
  if (error instanceof CoreError) return { message: errorText(error), kind: error.kind, path: error.path };
  return { message: errorText(error), kind: 'other', path: null };
}
