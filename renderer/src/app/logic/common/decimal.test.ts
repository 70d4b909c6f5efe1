import { describe, expect, it } from 'vitest';

import { formatDecimalField, parseDecimal, round4, roundCents } from './decimal';

describe('parseDecimal', () => {
  it.each([
    ['1,234', 1.234],
    ['1,234.5', 1234.5],
    ['1.234,5', 1234.5],
    ['1 234,5', 1234.5],
    ["12'345.50", 12345.5],
    ['12\u2019345.50', 12345.5],
    ['1\u00a0234,5', 1234.5],
    ['1\u202f234,5', 1234.5],
    ['  -5 ', -5],
    ['+2.', 2],
    ['.5', 0.5],
    ['0', 0],
  ])('reads %j as %d', (text, value) => {
    expect(parseDecimal(text)).toBe(value);
  });

  it.each(['', '   ', '1e3', 'abc', '5x', '1.2.3', '--5', '500/p', '1,2,3.4.5', '\u0661\u0662'])('gives no value for %j', (text) => {
    expect(parseDecimal(text)).toBeNull();
  });

  it('takes finite numbers as they are and nothing else', () => {
    expect(parseDecimal(0.123456789)).toBe(0.123456789);
    expect(parseDecimal(Number.NaN)).toBeNull();
    expect(parseDecimal(Number.POSITIVE_INFINITY)).toBeNull();
    expect(parseDecimal(null)).toBeNull();
    expect(parseDecimal(undefined)).toBeNull();
  });
});

describe('formatDecimalField', () => {
  // The display locales offered in the settings, and locales whose notation differs in its digits,
  // minus sign or decimal sign.
  const locales = [
    undefined,
    'en-US',
    'en-GB',
    'de-DE',
    'de-CH',
    'fr-FR',
    'fr-CH',
    'it-IT',
    'it-CH',
    'es-ES',
    'pt-BR',
    'nl-NL',
    'pl-PL',
    'ja-JP',
    'zh-CN',
    'zh-TW',
    'ar-EG',
    'ar',
    'fa-IR',
    'sv-SE',
    'hi-IN',
    'bn-BD',
  ];
  const values = [0, 1234.5, -1234.5678, 0.0001, 1e9 + 0.25, -0.00004, 12345678.9012];

  it.each(locales.map((l) => [l ?? 'the system locale', l] as const))('round-trips every value in %s', (_name, locale) => {
    for (const v of values) {
      const text = formatDecimalField(v, locale);
      expect(text, `${v}`).toMatch(/^-?\d+[.,]\d{4}$/);
      expect(parseDecimal(text), text).toBe(round4(v) + 0);
    }
  });

  it('writes Latin digits, "-" and "." for Arabic locales (also as the system locale)', () => {
    expect(formatDecimalField(-1234.5, 'ar-EG')).toBe('-1234.5000');
    expect(formatDecimalField(-1234.5, 'fa-IR')).toBe('-1234.5000');
    expect(formatDecimalField(-1234.5, 'sv-SE')).toBe('-1234,5000');
    expect(formatDecimalField(1234.5, 'de-CH')).toBe('1234.5000');
  });

  it('fills no value with an empty text and honours other fraction digits', () => {
    expect(formatDecimalField(null, 'en-US')).toBe('');
    expect(formatDecimalField(Number.NaN, 'en-US')).toBe('');
    expect(formatDecimalField(0.123456789012345, 'de-DE', { min: 0, max: 12 })).toBe('0,123456789012');
    expect(formatDecimalField(7, 'de-DE', { min: 0, max: 12 })).toBe('7');
  });
});

describe('roundCents', () => {
  it.each([
    [84.09999999999999, 84.1],
    [2.675, 2.68],
    [1.005, 1.01],
    [-1234.565, -1234.57],
    [-0.004, 0],
    [26054.77, 26054.77],
    [1e12 + 0.125, 1e12 + 0.13],
    [null, null],
  ])('%s gives %s', (v, expected) => {
    expect(roundCents(v)).toBe(expected);
  });
});
