// Re-reads of the total item's price while refresh results arrive: at most one per 200 ms, never
// overlapping, and every request waits for the re-read that covers it.
import type { TimerApi } from '../common/subscription';
import { realTimers } from '../common/subscription';

export const kTotalThrottleMs = 200;

export class TotalPriceThrottle {
  private timer: unknown = null;
  private lastRun = 0;
  private waiting: { promise: Promise<void>; resolve: () => void } | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly reread: () => Promise<void>,
    private readonly now: () => number = () => Date.now(),
    private readonly timers: TimerApi = realTimers,
    private readonly onFailure: (err: unknown) => void = (err) => console.warn('[quotes] failed to refresh total snapshot price', err),
  ) {}

  request(): Promise<void> {
    if (!this.waiting) {
      let resolve!: () => void;
      const promise = new Promise<void>((r) => (resolve = r));
      this.waiting = { promise, resolve };
    }
    const shared = this.waiting.promise;
    if (this.timer !== null) return shared;
    const since = this.now() - this.lastRun;
    const delay = this.lastRun === 0 || since >= kTotalThrottleMs ? 0 : kTotalThrottleMs - since;
    this.timer = this.timers.setTimeout(() => this.fire(), delay);
    return shared;
  }

  // Resolves once no re-read is pending or running.
  async drain(): Promise<void> {
    if (this.waiting) await this.waiting.promise;
    await this.chain;
  }

  reset(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.lastRun = 0;
    if (this.waiting) this.waiting.resolve();
    this.waiting = null;
  }

  private fire(): void {
    this.timer = null;
    this.lastRun = this.now();
    const taken = this.waiting;
    this.waiting = null;
    this.chain = this.chain
      .then(() => this.reread())
      .catch((err) => this.onFailure(err))
      .then(() => taken?.resolve());
  }
}
