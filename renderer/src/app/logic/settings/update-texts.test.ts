import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  buildDateText,
  DownloadProgress,
  isNewerBuild,
  latestVersionDetails,
  newerBuildMessage,
  notOwnedMessage,
  notesPreview,
  updateConfirmMessage,
} from './update-texts';

// Times are shown in the display zone, here one 5½ hours from UTC.
const savedTz = process.env['TZ'];
beforeAll(() => (process.env['TZ'] = 'Asia/Kolkata'));
afterAll(() => (process.env['TZ'] = savedTz));

describe('build date', () => {
  it.each([
    ['2609251002', '2026-09-25 15:32'],
    [' 2609251002\n', '2026-09-25 15:32'],
    ['2612311900', '2027-01-01 00:30'],
    ['2613011200', '2026-13-01 12:00 UTC'],
    ['260925100', null],
    ['26092510021', null],
    ['26O9251002', null],
    ['', null],
    [null, null],
  ])('%j -> %j', (build, text) => {
    expect(buildDateText(build)).toBe(text);
  });
});

describe('notes preview', () => {
  it.each([
    ['eight lines keep six and "..."', '1\n2\n3\n4\n5\n6\n7\n8', '1\n2\n3\n4\n5\n6\n...'],
    ['exactly six lines have no "..."', 'a\nb\nc\nd\ne\nf', 'a\nb\nc\nd\ne\nf'],
    ['CRLF, blank and padded lines', '\r\n  first  \r\n\r\n   \r\nsecond\r\n', 'first\nsecond'],
    ['only white space', ' \n\t\n', null],
    ['absent', null, null],
  ])('%s', (_name, notes, preview) => {
    expect(notesPreview(notes)).toBe(preview);
  });
});

describe('newer build of the same version', () => {
  const build = '2609251002';
  it.each([
    ['published a minute later', { version: '5.0.1', pubDate: '2026-09-25T10:03:00Z' }, true],
    ['published a minute earlier', { version: '5.0.1', pubDate: '2026-09-25T10:01:00Z' }, false],
    ['published at the build minute', { version: '5.0.1', pubDate: '2026-09-25T10:02:00Z' }, false],
    ['an offset moves it before the build', { version: '5.0.1', pubDate: '2026-09-25T12:01:00+02:00' }, false],
    ['an offset moves it after the build', { version: '5.0.1', pubDate: '2026-09-25T12:03:00+02:00' }, true],
    ['build metadata is ignored', { version: ' 5.0.1+x ', pubDate: '2026-10-01T00:00:00Z' }, true],
    ['another version', { version: '5.0.2', pubDate: '2026-10-01T00:00:00Z' }, false],
    ['a version that does not read', { version: 'v5.0.1', pubDate: '2026-10-01T00:00:00Z' }, false],
    ['no publication time', { version: '5.0.1', pubDate: null }, false],
    ['a publication time that does not read', { version: '5.0.1', pubDate: 'soon' }, false],
    ['no metadata', null, false],
  ])('%s', (_name, feed, expected) => {
    expect(isNewerBuild('5.0.1', build, feed)).toBe(expected);
  });

  it('needs a build number that reads as a date', () => {
    const feed = { version: '5.0.1', pubDate: '2030-01-01T00:00:00Z' };
    expect(isNewerBuild('5.0.1', 'dev', feed)).toBe(false);
    expect(isNewerBuild('5.0.1', '2613011200', feed)).toBe(false);
  });

  it('writes the prompt and the latest-version details', () => {
    expect(newerBuildMessage('5.0.1', build, { version: '5.0.1', pubDate: '2026-09-26T08:00:00Z' })).toBe(
      'Current version: 5.0.1\nBuild: 2609251002\nBuild date: 2026-09-25 15:32\nPublished: 2026-09-26 13:30\n\n' +
        'A newer release was published for the same version. Open the download page now?',
    );
    expect(latestVersionDetails('5.0.1', build)).toBe('Version: 5.0.1\nBuild date: 2026-09-25 15:32');
    expect(newerBuildMessage('5.0.1', build, { version: '5.0.1', pubDate: 'Fri, 26 Sep 2026' })).toContain('\nPublished: Fri, 26 Sep 2026\n');
    expect(latestVersionDetails('5.0.1', 'local')).toBe('Version: 5.0.1');
  });
});

describe('update confirmation', () => {
  const plan = { version: '5.1.0', currentVersion: '5.0.1', downloadUrl: 'https://h/a.tar.xz' };
  it.each([
    [
      'size, date and notes',
      { ...plan, publishedAt: '2026-10-01T00:00:00Z', notes: 'Fixes\r\n\r\n- one', downloadBytes: 45_000_000 },
      'Current version: 5.0.1\nAvailable version: 5.1.0\nDownload size: 42.92 MB\nPublished: 2026-10-01 05:30\n\n' +
        'Release notes preview:\nFixes\n- one\n\nProceed with download and installation?',
    ],
    [
      'no size, no date, blank notes',
      { ...plan, publishedAt: null, notes: '  ', downloadBytes: null },
      'Current version: 5.0.1\nAvailable version: 5.1.0\nDownload size: Unknown size\n\nProceed with download and installation?',
    ],
  ])('%s', (_name, p, text) => {
    expect(updateConfirmMessage(p)).toBe(text);
  });

  it('an installation owned by a package manager gets the same lines without the question', () => {
    const p = { ...plan, publishedAt: null, notes: null, downloadBytes: 1_048_576 };
    expect(notOwnedMessage(p)).toEqual({
      message: 'Version 5.1.0 is available. This installation is managed by a package manager; update it there.',
      details: 'Current version: 5.0.1\nAvailable version: 5.1.0\nDownload size: 1.00 MB',
    });
  });
});

describe('download progress', () => {
  it('follows a download of known size to the installing state', () => {
    const p = new DownloadProgress();
    expect(p.view('Started', { contentLength: 2_097_152 })).toEqual({
      kind: 'percent',
      percent: 0,
      title: 'Downloading update...',
      message: '0.00 MB / 2.00 MB',
    });
    expect(p.view('progress', { chunkLength: 1_048_576 })).toMatchObject({ percent: 50, message: '1.00 MB / 2.00 MB' });
    expect(p.view('progress', { chunkLength: 2_097_152 })).toMatchObject({ percent: 100, message: '3.00 MB / 2.00 MB' });
    expect(p.view('FINISHED', {})).toEqual({ kind: 'indeterminate', title: 'Installing update...', message: 'Download completed. Installing update...' });
    expect(p.view('unpacking', null)).toEqual({ kind: 'label', title: 'Updating application...' });
  });

  it('shows the received megabytes when the size is unknown', () => {
    const p = new DownloadProgress();
    expect(p.view('started', { contentLength: null })).toEqual({
      kind: 'indeterminate',
      title: 'Downloading update...',
      message: 'Download size unavailable; still downloading.',
    });
    p.view('progress', {});
    expect(p.view('progress', { chunkLength: 3_145_728 })).toEqual({ kind: 'indeterminate', title: 'Downloading update...', message: '3.00 MB downloaded' });
  });
});
