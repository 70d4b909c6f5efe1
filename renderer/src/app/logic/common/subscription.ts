// A subscription whose confirmation arrives later: the caller gets its unsubscribe function at once.

// `confirm` resolves with the framework's removal function once the subscription is in place. An
// unsubscribe before that removes the subscription as soon as it is confirmed; after it, at once.
// A failed confirmation leaves nothing to remove.
export function deferredSubscription(confirm: Promise<() => void>): () => void {
  let unsubscribed = false;
  let remove: (() => void) | null = null;
  confirm.then(
    (fn) => {
      if (unsubscribed) fn();
      else remove = fn;
    },
    () => undefined,
  );
  return () => {
    if (unsubscribed) return;
    unsubscribed = true;
    if (remove) {
      const fn = remove;
      remove = null;
      fn();
    }
  };
}

export const kModuleLoadTimeoutMs = 10_000;

export interface TimerApi {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimers: TimerApi = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

// A module loaded on first use. Each use races the load against 10 seconds; a use that loses fails
// with a text naming the module, and a later use waits again (a load that settles late still
// serves it). A failed load is retried by the next use.
export class LazyModule<T> {
  private loading: Promise<T> | null = null;

  constructor(
    readonly name: string,
    private readonly load: () => Promise<T>,
    private readonly timers: TimerApi = realTimers,
    private readonly logError: (text: string) => void = (t) => console.error(t),
  ) {}

  get(): Promise<T> {
    if (!this.loading) {
      const attempt = this.load();
      this.loading = attempt;
      attempt.catch(() => {
        if (this.loading === attempt) this.loading = null;
      });
    }
    const loading = this.loading;
    return new Promise<T>((resolve, reject) => {
      const timer = this.timers.setTimeout(() => {
        const text = `The ${this.name} module did not load within ${kModuleLoadTimeoutMs / 1000} seconds`;
        this.logError(text);
        reject(new Error(text));
      }, kModuleLoadTimeoutMs);
      loading.then(
        (value) => {
          this.timers.clearTimeout(timer);
          resolve(value);
        },
        (err: unknown) => {
          this.timers.clearTimeout(timer);
          reject(err);
        },
      );
    });
  }
}
