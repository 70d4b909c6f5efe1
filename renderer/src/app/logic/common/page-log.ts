// The page's failures in the application log: console warnings and errors, uncaught errors and
// unhandled rejections are passed to a sink (the core's `log_page` command) as one line each, and the
// failures a caller chooses to ignore are written as warnings instead of vanishing.
//
// A page caught in a loop must not fill the log: at most `burst` lines are written per `windowMs`;
// the lines beyond are counted and a single line saying how many were dropped opens the next window.

import { errorText } from './errors';

export type PageLogLevel = 'warn' | 'error';
export type PageLogSink = (level: PageLogLevel, message: string) => Promise<unknown>;

export interface PageLogLimit {
  burst: number;
  windowMs: number;
}

export const kPageLogLimit: PageLogLimit = { burst: 50, windowMs: 60_000 };

// Longest text of one value; the log is for reading, a megabyte payload is cut.
const kMaxValueChars = 4000;

function clip(text: string): string {
  return text.length > kMaxValueChars ? text.slice(0, kMaxValueChars) + ' …(cut)' : text;
}

// One console argument as text: an error with its stack when it has one, a string as it stands,
// anything else as JSON when it can be written so.
export function pageLogValue(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    const stack = typeof value.stack === 'string' ? value.stack : '';
    // V8 repeats "Name: message" as the stack's first line, WebKit does not.
    return clip(stack === '' ? head : stack.startsWith(head) ? stack : `${head}\n${stack}`);
  }
  if (typeof value === 'string') return clip(value);
  if (value === undefined) return 'undefined';
  if (typeof value === 'function') return `[function ${value.name || 'anonymous'}]`;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return clip(json);
  } catch {
    // A cycle or a BigInt: fall back to the value's own text below.
  }
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the last resort: a BigInt's digits, else the object's tag
  return clip(String(value));
}

export function pageLogLine(args: readonly unknown[]): string {
  return args.map(pageLogValue).join(' ');
}

// Counts lines per window and says when one may be written.
export class PageLogLimiter {
  private windowStart = -Infinity;
  private written = 0;
  private dropped = 0;

  constructor(
    private readonly limit: PageLogLimit,
    private readonly now: () => number,
  ) {}

  // The lines to write for one more line: none when the window is full, else the line itself,
  // preceded by the count of lines dropped in the window before.
  admit(level: PageLogLevel, message: string): Array<[PageLogLevel, string]> {
    const now = this.now();
    const out: Array<[PageLogLevel, string]> = [];
    if (now - this.windowStart >= this.limit.windowMs) {
      if (this.dropped > 0) out.push(['warn', `[page] ${this.dropped} more page log lines were dropped`]);
      this.windowStart = now;
      this.written = 0;
      this.dropped = 0;
    }
    if (this.written >= this.limit.burst) {
      this.dropped += 1;
      return out;
    }
    this.written += 1;
    out.push([level, message]);
    return out;
  }
}

type ConsoleMethod = (...args: unknown[]) => void;

export interface PageLogTarget {
  console: { warn: ConsoleMethod; error: ConsoleMethod };
  addEventListener(type: string, listener: (event: unknown) => void): void;
}

export interface PageLogOptions {
  limit?: PageLogLimit;
  now?: () => number;
}

// Wraps the target's console.warn and console.error (the console still shows every line) and
// listens for its uncaught errors and unhandled rejections. Answers a function that undoes it all
// but the listeners, which stop writing.
export function installPageLog(target: PageLogTarget, sink: PageLogSink, options: PageLogOptions = {}): () => void {
  const limiter = new PageLogLimiter(options.limit ?? kPageLogLimit, options.now ?? (() => Date.now()));
  const original = { warn: target.console.warn, error: target.console.error };
  // Errors already written from an event; the framework's handler prints them again to the console.
  const seen = new WeakSet<object>();
  let writing = false;

  const write = (level: PageLogLevel, message: string): void => {
    // A failing sink must not feed itself through the wrapped console.
    if (writing) return;
    writing = true;
    try {
      for (const [l, m] of limiter.admit(level, message)) {
        sink(l, m).catch((err) => original.warn.call(target.console, '[page-log] write failed', err));
      }
    } finally {
      writing = false;
    }
  };

  const wrap = (level: PageLogLevel): ConsoleMethod => {
    const through = original[level];
    return (...args: unknown[]) => {
      through.apply(target.console, args);
      if (args.some((a) => typeof a === 'object' && a !== null && seen.has(a))) return;
      write(level, pageLogLine(args));
    };
  };

  const remember = (value: unknown): void => {
    if (typeof value === 'object' && value !== null) seen.add(value);
  };

  target.console.warn = wrap('warn');
  target.console.error = wrap('error');
  let on = true;

  target.addEventListener('error', (event) => {
    if (!on) return;
    const e = event as { error?: unknown; message?: unknown; filename?: unknown; lineno?: unknown };
    remember(e.error);
    const where = typeof e.filename === 'string' && e.filename !== '' ? ` (${e.filename}:${String(e.lineno)})` : '';
    const what = pageLogValue(e.error !== undefined && e.error !== null ? e.error : (e.message ?? 'unknown error'));
    write('error', `[page] uncaught error${where}: ${what}`);
  });
  target.addEventListener('unhandledrejection', (event) => {
    if (!on) return;
    const reason = (event as { reason?: unknown }).reason;
    remember(reason);
    write('error', `[page] unhandled rejection: ${pageLogValue(reason)}`);
  });

  return () => {
    on = false;
    target.console.warn = original.warn;
    target.console.error = original.error;
  };
}

// A rejection handler for a failure the caller goes on without: it is written to the console as a
// warning (and so to the log) and `fallback` stands in for the result.
export function swallowed<T = undefined>(context: string, fallback?: T): (err: unknown) => T {
  return (err: unknown) => {
    console.warn(`[${context}] ignored failure: ${errorText(err)}`);
    return fallback as T;
  };
}
