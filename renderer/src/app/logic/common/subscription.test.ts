import { describe, expect, it, vi } from 'vitest';

import { deferredSubscription, LazyModule, type TimerApi } from './subscription';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('deferredSubscription', () => {
  it('unsubscribing before the confirmation removes the subscription once it arrives', async () => {
    const confirm = deferred<() => void>();
    const remove = vi.fn();
    const unsubscribe = deferredSubscription(confirm.promise);
    unsubscribe();
    expect(remove).not.toHaveBeenCalled();
    confirm.resolve(remove);
    await flush();
    expect(remove).toHaveBeenCalledTimes(1);
  });

  it('after the confirmation, unsubscribe removes at once, only once', async () => {
    const remove = vi.fn();
    const unsubscribe = deferredSubscription(Promise.resolve(remove));
    await flush();
    unsubscribe();
    unsubscribe();
    expect(remove).toHaveBeenCalledTimes(1);
  });
});

// Timers the test fires by hand.
function manualTimers() {
  const pending = new Map<number, () => void>();
  let next = 1;
  const api: TimerApi = {
    setTimeout: (fn) => {
      pending.set(next, fn);
      return next++;
    },
    clearTimeout: (h) => void pending.delete(h as number),
  };
  return { api, fireAll: () => [...pending.entries()].forEach(([k, fn]) => (pending.delete(k), fn())) };
}

describe('LazyModule', () => {
  it('a use that loses the 10 s race fails alone; a later use is served by the late load', async () => {
    const timers = manualTimers();
    const load = deferred<string>();
    const loads = vi.fn(() => load.promise);
    const logged: string[] = [];
    const module = new LazyModule('events', loads, timers.api, (t) => logged.push(t));
    const first = module.get();
    timers.fireAll();
    await expect(first).rejects.toThrow('The events module did not load within 10 seconds');
    expect(logged).toEqual(['The events module did not load within 10 seconds']);
    const second = module.get();
    load.resolve('ready');
    await expect(second).resolves.toBe('ready');
    await expect(module.get()).resolves.toBe('ready');
    expect(loads).toHaveBeenCalledTimes(1);
  });

  it('a failed load is tried again by the next use', async () => {
    const timers = manualTimers();
    let n = 0;
    const module = new LazyModule('window', () => (++n === 1 ? Promise.reject(new Error('no')) : Promise.resolve(n)), timers.api);
    await expect(module.get()).rejects.toThrow('no');
    await expect(module.get()).resolves.toBe(2);
  });
});
