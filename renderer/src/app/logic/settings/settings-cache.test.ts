import { describe, expect, it } from 'vitest';

import type { AppSettings } from '../models';
import { SettingsCache } from './settings-cache';

// A core that stores settings and answers reads after a delay the test controls.
function fakeCore(initial: AppSettings) {
  let stored: AppSettings = { ...initial };
  const pendingReads: (() => void)[] = [];
  let holdReads = false;
  return {
    get stored() {
      return stored;
    },
    hold(on: boolean) {
      holdReads = on;
    },
    releaseReads() {
      pendingReads.splice(0).forEach((r) => r());
    },
    io: {
      read: () =>
        new Promise<AppSettings>((resolve) => {
          const snapshot = { ...stored };
          const answer = () => resolve(snapshot);
          if (holdReads) pendingReads.push(answer);
          else queueMicrotask(answer);
        }),
      write: async (s: AppSettings) => {
        stored = { ...s };
        return { ...stored };
      },
    },
  };
}

describe('SettingsCache', () => {
  it('two unawaited patches both persist', async () => {
    const core = fakeCore({ locale: '', proxyEnabled: false });
    const cache = new SettingsCache(core.io);
    const a = cache.update({ locale: 'de-CH' });
    const b = cache.update({ proxyEnabled: true });
    await Promise.all([a, b]);
    expect(core.stored).toMatchObject({ locale: 'de-CH', proxyEnabled: true });
    expect(cache.cached).toMatchObject({ locale: 'de-CH', proxyEnabled: true });
  });

  it('a patch keeps keys written by others since the page last read', async () => {
    const core = fakeCore({ lastPortfolioPath: '/a.ztvdb' });
    const cache = new SettingsCache(core.io);
    await cache.refresh();
    await core.io.write({ ...core.stored, lastPortfolioPath: '/b.ztvdb' });
    await cache.update({ releaseNotesShownVersion: '1.2.3' });
    expect(core.stored).toEqual({ lastPortfolioPath: '/b.ztvdb', releaseNotesShownVersion: '1.2.3' });
  });

  it('a refresh that began before a completed write does not replace the cache', async () => {
    const core = fakeCore({ locale: 'en-US' });
    const cache = new SettingsCache(core.io);
    core.hold(true);
    const staleRefresh = cache.refresh();
    core.hold(false);
    await cache.update({ locale: 'fr-FR' });
    core.releaseReads();
    await staleRefresh;
    expect(cache.cached?.locale).toBe('fr-FR');
  });

  it('a failed write rejects its caller and the next write still runs', async () => {
    const core = fakeCore({});
    let fail = true;
    const cache = new SettingsCache({
      read: core.io.read,
      write: async (s) => {
        if (fail) {
          fail = false;
          throw new Error('disk full');
        }
        return core.io.write(s);
      },
    });
    await expect(cache.update({ locale: 'x' })).rejects.toThrow('disk full');
    await expect(cache.update({ locale: 'y' })).resolves.toMatchObject({ locale: 'y' });
  });
});
