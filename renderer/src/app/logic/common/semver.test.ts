import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { describe, expect, it } from 'vitest';

import { compareVersionTexts, parseSemVer } from './semver';

// The vectors the core's tests read too.
const vectors = JSON.parse(readFileSync(fileURLToPath(new URL('../../../../../tests/vectors/semver.json', import.meta.url)), 'utf8')) as {
  valid: string[];
  invalid: string[];
  ascending: string[];
  equal: [string, string][];
};

describe('semantic versions', () => {
  it.each(vectors.valid)('reads %j', (text) => {
    expect(parseSemVer(text)).not.toBeNull();
  });

  it.each(vectors.invalid)('refuses %j', (text) => {
    expect(parseSemVer(text)).toBeNull();
    expect(compareVersionTexts(text, '1.0.0')).toBeNull();
  });

  it('orders the ascending list strictly, every pair both ways', () => {
    const list = vectors.ascending;
    for (let i = 0; i < list.length; i += 1) {
      for (let j = 0; j < list.length; j += 1) {
        expect(compareVersionTexts(list[i], list[j]), `${list[i]} vs ${list[j]}`).toBe(Math.sign(i - j));
      }
    }
  });

  it.each(vectors.equal)('%j equals %j', (a, b) => {
    expect(compareVersionTexts(a, b)).toBe(0);
    expect(compareVersionTexts(b, a)).toBe(0);
  });

  it('compares numbers of twenty digits and more without losing digits', () => {
    expect(compareVersionTexts('18446744073709551617.0.0', '18446744073709551616.0.0')).toBe(1);
    expect(compareVersionTexts('1.0.0-18446744073709551617', '1.0.0-18446744073709551616')).toBe(1);
    expect(parseSemVer('1.2.3-beta.2+build')).toEqual({ major: '1', minor: '2', patch: '3', pre: ['beta', '2'] });
  });
});
