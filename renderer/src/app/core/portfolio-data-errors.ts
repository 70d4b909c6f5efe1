// The queue of data errors, held as `portfolioDataErrors`; the shell shows them one at a time.
import { Injectable, signal } from '@angular/core';

import { type DataError, DataErrorQueue } from '../logic/common/error-queue';

@Injectable({ providedIn: 'root' })
export class PortfolioDataErrors {
  private readonly version = signal(0);
  private readonly queue = new DataErrorQueue(
    () => Date.now(),
    () => this.version.update((n) => n + 1),
  );

  report(title: string, message: string, filePath: string | null = null): void {
    this.queue.report(title, message, filePath);
  }

  // The error to show now; reading it tracks changes.
  current(): DataError | null {
    this.version();
    return this.queue.current();
  }

  advance(): DataError | null {
    return this.queue.advance();
  }
}
