import { describe, expect, it, vi } from 'vitest';

import { installPageLog, pageLogLine, PageLogLimiter, swallowed, type PageLogLevel } from './page-log';

// A window stand-in: a console that records what it prints and an event target the test fires.
function fakePage() {
  const printed: Array<[string, unknown[]]> = [];
  const listeners = new Map<string, Array<(e: unknown) => void>>();
  const page = {
    console: { warn: (...args: unknown[]) => void printed.push(['warn', args]), error: (...args: unknown[]) => void printed.push(['error', args]) },
    addEventListener(type: string, l: (e: unknown) => void) {
      listeners.set(type, [...(listeners.get(type) ?? []), l]);
    },
    fire(type: string, event: unknown) {
      for (const l of listeners.get(type) ?? []) l(event);
    },
  };
  const written: Array<[PageLogLevel, string]> = [];
  const sink = vi.fn(async (level: PageLogLevel, message: string) => void written.push([level, message]));
  return { page, printed, written, sink };
}

describe('pageLogLine', () => {
  it.each([
    [['plain', 'text'], 'plain text'],
    [['count', 3, null, undefined], 'count 3 null undefined'],
    [[{ a: 1, b: [2] }], '{"a":1,"b":[2]}'],
  ])('%j → %s', (args, want) => {
    expect(pageLogLine(args)).toBe(want);
  });

  it('writes an error with its message and stack, a cycle without throwing, and cuts a huge text', () => {
    const err = new TypeError('x is undefined');
    err.stack = 'at f (main.js:1:2)';
    expect(pageLogLine(['Start-up failed', err])).toBe('Start-up failed TypeError: x is undefined\nat f (main.js:1:2)');
    const cyclic: Record<string, unknown> = {};
    cyclic['self'] = cyclic;
    expect(pageLogLine([cyclic])).toBe('[object Object]');
    expect(pageLogLine([BigInt(7)])).toBe('7');
    const huge = pageLogLine(['y'.repeat(100_000)]);
    expect(huge.length).toBeLessThan(5000);
    expect(huge.endsWith('…(cut)')).toBe(true);
  });
});

describe('PageLogLimiter', () => {
  it('lets a burst through per window, drops the rest and says how many in the next window', () => {
    let now = 1000;
    const limiter = new PageLogLimiter({ burst: 2, windowMs: 100 }, () => now);
    expect(limiter.admit('error', 'a')).toEqual([['error', 'a']]);
    expect(limiter.admit('warn', 'b')).toEqual([['warn', 'b']]);
    expect(limiter.admit('error', 'c')).toEqual([]);
    expect(limiter.admit('error', 'd')).toEqual([]);
    now += 99; // still the same window
    expect(limiter.admit('error', 'e')).toEqual([]);
    now += 1;
    expect(limiter.admit('error', 'f')).toEqual([
      ['warn', '[page] 3 more page log lines were dropped'],
      ['error', 'f'],
    ]);
    now += 100; // nothing dropped in the last window: no count line
    expect(limiter.admit('warn', 'g')).toEqual([['warn', 'g']]);
  });
});

describe('installPageLog', () => {
  it('forwards console warnings and errors, keeps printing them, and undoes itself', () => {
    const { page, printed, written, sink } = fakePage();
    const undo = installPageLog(page, sink);
    page.console.warn('[quotes] slow', 3);
    page.console.error('Start-up failed', new Error('boom'));
    expect(printed.map(([l]) => l)).toEqual(['warn', 'error']);
    expect(written[0]).toEqual(['warn', '[quotes] slow 3']);
    expect(written[1][0]).toBe('error');
    expect(written[1][1]).toMatch(/^Start-up failed Error: boom/);
    undo();
    page.console.error('after');
    page.fire('error', { error: new Error('late') });
    expect(written).toHaveLength(2);
    expect(printed).toHaveLength(3);
  });

  it('writes uncaught errors and rejections once, though the framework prints them again', () => {
    const { page, written, sink } = fakePage();
    installPageLog(page, sink);
    const err = new RangeError('bad index');
    err.stack = '';
    page.fire('error', { error: err, message: 'Uncaught RangeError', filename: 'main.js', lineno: 12 });
    page.console.error('ERROR', err); // the framework's handler for the same error
    page.fire('unhandledrejection', { reason: 'no reply' });
    page.fire('error', { error: null, message: 'Script error.', filename: '', lineno: 0 });
    expect(written).toEqual([
      ['error', '[page] uncaught error (main.js:12): RangeError: bad index'],
      ['error', '[page] unhandled rejection: no reply'],
      ['error', '[page] uncaught error: Script error.'],
    ]);
  });

  it('survives a failing sink without looping through its own console', async () => {
    const { page, printed } = fakePage();
    const sink = vi.fn(() => Promise.reject(new Error('bridge closed')));
    installPageLog(page, sink);
    page.console.error('first');
    await Promise.resolve();
    await Promise.resolve();
    expect(sink).toHaveBeenCalledTimes(1);
    expect(printed.map(([l, a]) => [l, a[0]])).toEqual([
      ['error', 'first'],
      ['warn', '[page-log] write failed'],
    ]);
  });

  it('stops a page loop at the limit', () => {
    const { page, written, sink } = fakePage();
    installPageLog(page, sink, { limit: { burst: 3, windowMs: 60_000 }, now: () => 0 });
    for (let i = 0; i < 1000; i++) page.console.error('tick', i);
    expect(written.map(([, m]) => m)).toEqual(['tick 0', 'tick 1', 'tick 2']);
  });
});

describe('swallowed', () => {
  it('warns with the context and the failure, and answers the fallback', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      await expect(Promise.reject(new Error('gone')).catch(swallowed('app', null))).resolves.toBeNull();
      await expect(Promise.reject('text').catch(swallowed('quotes'))).resolves.toBeUndefined();
      expect(warn.mock.calls).toEqual([['[app] ignored failure: gone'], ['[quotes] ignored failure: text']]);
    } finally {
      warn.mockRestore();
    }
  });
});
