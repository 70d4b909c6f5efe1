import { describe, expect, it } from 'vitest';

import { formAfterRead, formFromSettings, kFormDefaults, proxyUrlMissing, proxyUrlProblem, resetPatch, savePatch } from './settings-form';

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

  const refused = 'Not a proxy URL: write it like http://proxy.example.com:8080';
  it.each([
    ['not a url at all', refused],
    ['http://', refused],
    ['http://proxy:8080/path', refused],
    ['http://proxy:99999', refused],
    ['ftp://proxy:21', 'Unsupported proxy scheme "ftp": use http, https, socks4, socks4a, socks5 or socks5h'],
    ['http://proxy.example.com:8080', null],
    [' HTTP://proxy.example.com:8080/ ', null],
    ['socks5h://127.0.0.1:1080', null],
    ['proxy.example.com:3128', null],
    ['http://user:secret@proxy:8080', null],
    ['[::1]:3128', null],
    ['', null],
  ])('the manual proxy URL %j: %j', (proxyUrl, problem) => {
    expect(proxyUrlProblem({ ...kFormDefaults, proxyUseSystem: false, proxyEnabled: true, proxyUrl })).toBe(problem);
    // Not in use: never refused.
    expect(proxyUrlProblem({ ...kFormDefaults, proxyUseSystem: true, proxyEnabled: true, proxyUrl })).toBeNull();
    expect(proxyUrlProblem({ ...kFormDefaults, proxyUseSystem: false, proxyEnabled: false, proxyUrl })).toBeNull();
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
