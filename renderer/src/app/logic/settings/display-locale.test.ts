import { describe, expect, it } from 'vitest';

import { displayLocale } from './display-locale';

describe('displayLocale', () => {
  it.each([
    ['de-CH', 'en-US', 'de-CH'],
    ['fr-FR', 'en-US-u-va-posix', 'fr-FR'],
    ['', 'de-DE', undefined],
    ['', 'en-GB', undefined],
    ['', 'en-US-u-va-posix', 'en-US'],
    ['', 'en-US-POSIX', 'en-US'],
    ['', 'und', 'en-US'],
    ['', 'c', 'en-US'],
    ['', 'C.UTF-8', 'en-US'],
    ['', '', 'en-US'],
  ])('tag %j on a %j system writes in %j', (tag, system, expected) => {
    expect(displayLocale(tag, system)).toBe(expected);
  });

  it('the en-US fallback groups the digits the C locale leaves bare', () => {
    expect(new Intl.NumberFormat(displayLocale('', 'en-US-u-va-posix'), { minimumFractionDigits: 2 }).format(27021.22)).toBe('27,021.22');
  });
});
