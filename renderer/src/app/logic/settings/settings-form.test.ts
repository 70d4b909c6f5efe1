import { describe, expect, it } from 'vitest';

import { formAfterRead, formFromSettings, kFormDefaults, proxyUrlMissing, resetPatch, savePatch } from './settings-form';

describe('settings form', () => {
  it.each([
    ['nothing read keeps the defaults', null, kFormDefaults],
    [
      'stored values and wrong types',
      { locale: 'de-DE', proxyUseSystem: false, proxyUrl: 7, recentPortfolios: ['/a'] },
      { ...kFormDefaults, locale: 'de-DE', proxyUseSystem: false },
    ],
  ])('%s', (_name, settings, form) => {
    expect(formFromSettings(settings)).toEqual(form);
  });

  it('the stored settings arriving keep what was changed while they were read', () => {
    const stored = { locale: 'de-DE', proxyUseSystem: true, proxyUrl: 'http://stored:1' };
    const typed = { ...kFormDefaults, proxyUseSystem: false, locale: 'fr-CH' };
    expect(formAfterRead(stored, typed, new Set(['proxyUseSystem'] as const))).toEqual({
      ...kFormDefaults,
      locale: 'de-DE',
      proxyUseSystem: false,
      proxyUrl: 'http://stored:1',
    });
    expect(formAfterRead(stored, typed, new Set())).toEqual(formFromSettings(stored));
  });

  it.each([
    [true, true, '', false],
    [false, false, '', false],
    [false, true, '   ', true],
    [false, true, 'http://127.0.0.1:3128', false],
  ])('system %s, manual %s, url %j: missing %s', (proxyUseSystem, proxyEnabled, proxyUrl, missing) => {
    expect(proxyUrlMissing({ ...kFormDefaults, proxyUseSystem, proxyEnabled, proxyUrl })).toBe(missing);
  });

  it('Save patches only the seven form keys, a hidden proxy address with them', () => {
    const form = { ...kFormDefaults, proxyUseSystem: true, proxyEnabled: true, proxyUrl: 'http://p:8080', locale: 'fr-CH' };
    expect(savePatch(form)).toEqual({
      locale: 'fr-CH',
      proxyUseSystem: true,
      proxyEnabled: true,
      proxyUrl: 'http://p:8080',
      proxyBypass: 'localhost,127.0.0.1',
      disableIntradayQuoteStorage: true,
      autoMirrorClearingTransaction: true,
    });
  });

  it('Reset All stores the defaults and unsets the six layout keys', () => {
    expect(resetPatch()).toEqual({
      ...kFormDefaults,
      portfolioColumnOrder: null,
      portfolioColumnWidthsPct: null,
      portfolioSortColumn: null,
      portfolioSortDirection: null,
      portfolioPanelSplitPct: null,
      portfolioZoomPct: null,
    });
  });
});
