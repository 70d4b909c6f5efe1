// The queue of data errors that the shell shows one at a time.

import type { ErrorKind } from '../contract.generated';

export interface DataError {
  title: string;
  message: string;
  filePath: string | null;
  kind: ErrorKind;
}

export const kDuplicateWindowMs = 5_000;

// A report with the same key (its JSON text) as the last accepted one within 5,000 ms is dropped;
// otherwise it becomes the last accepted one, and is dropped when equal to the current error or one
// already queued; else it becomes current when none is, or waits at the end of the queue.
export class DataErrorQueue {
  private currentError: DataError | null = null;
  private waiting: DataError[] = [];
  private lastKey: string | null = null;
  private lastAt = 0;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private readonly onChange: () => void = () => undefined,
  ) {}

  report(title: string, message: string, filePath: string | null = null, kind: ErrorKind = 'other'): void {
    const error: DataError = { title, message, filePath, kind };
    const key = JSON.stringify(error);
    const at = this.now();
    if (this.lastKey === key && at - this.lastAt < kDuplicateWindowMs) return;
    this.lastKey = key;
    this.lastAt = at;
    const same = (e: DataError | null) => e !== null && JSON.stringify(e) === key;
    if (same(this.currentError) || this.waiting.some(same)) return;
    if (this.currentError === null) this.currentError = error;
    else this.waiting.push(error);
    this.onChange();
  }

  current(): DataError | null {
    return this.currentError;
  }

  advance(): DataError | null {
    this.currentError = this.waiting.shift() ?? null;
    this.onChange();
    return this.currentError;
  }
}
