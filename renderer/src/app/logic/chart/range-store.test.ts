import { describe, expect, it } from 'vitest';

import { Backend } from '../../core/backend';
import { StubTransport } from '../../core/stub-transport';
import type { AppSettings } from '../models';
import { ChartRangeStore } from './range-store';

// A core whose settings live in `stored`; save_settings replaces them.
function fakeCore(initial: AppSettings) {
  const core = { stored: { ...initial }, reads: 0 };
  const transport = new StubTransport()
    .reply('get_settings', () => {
      core.reads += 1;
      return { ...core.stored };
    })
    .reply('save_settings', (args: Record<string, unknown>) => (core.stored = { ...(args['settings'] as AppSettings) }));
  return { core, transport, backend: new Backend(transport) };
}

function logSink() {
  const warnings: unknown[][] = [];
  return { warnings, log: { warn: (...args: unknown[]) => warnings.push(args) } };
}

describe('ChartRangeStore', () => {
  it.each([
    ['1y', '1Y'],
    ['ALL', 'Max'],
    [undefined, 'Max'],
  ])('reads %j as %s, sharing one read between concurrent readers', async (stored, expected) => {
    const { core, backend } = fakeCore({ portfolioChartDefaultRange: stored });
    const store = new ChartRangeStore(backend);
    expect(await Promise.all([store.read(), store.read()])).toEqual([expected, expected]);
    expect(await store.read()).toBe(expected);
    expect(core.reads).toBe(1);
  });

  it('answers the remembered range after a failed read, logs it and reads again next time', async () => {
    let fail = true;
    const transport = new StubTransport().reply('get_settings', () => {
      if (fail) throw 'settings file unreadable';
      return { portfolioChartDefaultRange: '5y' };
    });
    const { warnings, log } = logSink();
    const store = new ChartRangeStore(new Backend(transport), log);
    expect(await store.read()).toBe('Max');
    expect(warnings).toHaveLength(1);
    expect(warnings[0][0]).toBe('[price-chart] failed to read persisted chart range:');
    expect((warnings[0][1] as Error).message).toBe('settings file unreadable');
    fail = false;
    expect(await store.read()).toBe('5Y');
  });

  it('writes only the range key, so a portfolio switched meanwhile stays switched', async () => {
    const { core, transport, backend } = fakeCore({ lastPortfolioPath: '/a.ztvdb', portfolioChartDefaultRange: 'Max' });
    await backend.getSettings();
    // The core switches portfolios after the page cached its settings.
    core.stored = { ...core.stored, lastPortfolioPath: '/b.ztvdb' };
    await new ChartRangeStore(backend).store('1W');
    expect(transport.callsOf('save_settings')).toHaveLength(1);
    expect(core.stored).toEqual({ lastPortfolioPath: '/b.ztvdb', portfolioChartDefaultRange: '1W' });
  });

  it('writes nothing when the settings or the last successful read already hold the range', async () => {
    const { transport, backend } = fakeCore({ portfolioChartDefaultRange: ' 1w ' });
    const store = new ChartRangeStore(backend);
    await store.store('1W');
    expect(transport.callsOf('save_settings')).toHaveLength(0);
    await store.read();
    await store.store('1w');
    expect(transport.callsOf('save_settings')).toHaveLength(0);
    await store.store('1M');
    expect(transport.callsOf('save_settings')).toHaveLength(1);
    expect(store.current).toBe('1M');
  });

  it('logs a failed write and resolves', async () => {
    const transport = new StubTransport().reply('get_settings', { portfolioChartDefaultRange: 'Max' }).reply('save_settings', () => {
      throw 'disk full';
    });
    const { warnings, log } = logSink();
    const store = new ChartRangeStore(new Backend(transport), log);
    await expect(store.store('1D')).resolves.toBeUndefined();
    expect(warnings.map((w) => [w[0], (w[1] as Error).message])).toEqual([['[price-chart] failed to persist chart range setting:', 'disk full']]);
    expect(store.current).toBe('1D');
  });
});
