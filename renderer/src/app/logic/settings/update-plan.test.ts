import { describe, expect, it } from 'vitest';

import { getUpdaterDownloadPlan, usableByteCount } from './update-plan';

const base = { version: '2.0.0', currentVersion: '1.0.0' };

describe('getUpdaterDownloadPlan', () => {
  it.each([
    ['top-level url and size', { url: 'https://d/a.tgz', size: 10 }, 'https://d/a.tgz', 10],
    [
      'size only in the second platform entry, as text with commas',
      { url: 'https://d/a.tgz', platforms: { 'linux-x86_64': { url: 'https://d/b.tgz' }, other: { size: '1,234,567' } } },
      'https://d/a.tgz',
      1234567,
    ],
    ['negative and blank sizes are skipped', { url: 'https://d/a', size: -1, downloadSize: '  ', download_size: '2_048' }, 'https://d/a', 2048],
    [
      'url from a platform entry when the top one is blank',
      { url: '   ', contentLength: 5, platforms: { a: 'not an object', b: { downloadUrl: 'https://d/c' } } },
      'https://d/c',
      5,
    ],
    [
      "this build's platform entry before an earlier one",
      { platforms: { 'darwin-aarch64': { url: 'https://d/mac', size: 1 }, 'linux-x86_64': { url: 'https://d/linux', size: 2 } } },
      'https://d/linux',
      2,
    ],
    ['nothing found stays null', { platforms: [] }, null, null],
    ['no document', undefined, null, null],
  ])('%s', (_name, rawJson, url, bytes) => {
    const plan = getUpdaterDownloadPlan({ ...base, date: '2025-01-01', body: 'notes', rawJson });
    expect(plan).toEqual({ version: '2.0.0', currentVersion: '1.0.0', publishedAt: '2025-01-01', notes: 'notes', downloadUrl: url, downloadBytes: bytes });
  });

  it('publication time and notes are null when absent', () => {
    const plan = getUpdaterDownloadPlan(base);
    expect(plan.publishedAt).toBeNull();
    expect(plan.notes).toBeNull();
  });

  it.each([
    [12, 12],
    [0, 0],
    [-3, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [' 1 234 ', 1234],
    ['1e3', 1000],
    ['abc', null],
    ['', null],
    [null, null],
    [true, null],
  ])('usableByteCount(%s) = %s', (input, expected) => {
    expect(usableByteCount(input)).toBe(expected);
  });
});
