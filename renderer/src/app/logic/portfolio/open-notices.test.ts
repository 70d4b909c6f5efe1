import { describe, expect, it } from 'vitest';

import { ReadOnlyTeller, busyFileNotice, missingFileNotice, readOnlyNotice, startupNotOpenedNotice } from './open-notices';

const kBusy = 'The portfolio file is busy: another program is using it. Try again when it has finished. (database is locked)';

describe('busy file notice', () => {
  it.each([
    ['the open path', `failed to open portfolio file /d/F.ztvdb: ${kBusy}`, '/d/F.ztvdb', kBusy, 'File: /d/F.ztvdb'],
    ['a listing, no file known', kBusy, null, kBusy, ''],
    ['a busy failure in other words', 'database is locked', '/d/F.ztvdb', 'database is locked', 'File: /d/F.ztvdb'],
  ])('%s', (_, message, file, shown, details) => {
    expect(busyFileNotice({ kind: 'busy', message }, file)).toEqual({ title: 'Portfolio File Busy', message: shown, details });
  });

  it('is none for damage and other failures, whatever their text', () => {
    for (const [kind, message] of [
      ['damaged', "failed to open portfolio file /d/F.ztvdb: portfolio database is corrupted at '/d/F.ztvdb': database disk image is malformed"],
      ['other', 'database is locked'],
      ['missingFile', 'portfolio file does not exist: /d/F.ztvdb'],
      ['other', kBusy],
    ] as const) {
      expect(busyFileNotice({ kind, message }, '/d/F.ztvdb')).toBeNull();
    }
  });
});

describe('missing file notice', () => {
  it('names the file the failure names, else the file the window works on', () => {
    for (const [path, file, named] of [
      ['/d/A.ztvdb', '/d/Other.ztvdb', '/d/A.ztvdb'],
      [null, '/d/B.ztvdb', '/d/B.ztvdb'],
    ] as const) {
      const notice = missingFileNotice({ kind: 'missingFile', path }, file);
      expect(notice?.title).toBe('Portfolio File Missing');
      expect(notice?.message).toMatch(new RegExp(`^The portfolio file ${named.slice(3)} no longer exists\\.`));
      expect(notice?.message).toContain('Open Portfolio');
      expect(notice?.message).toContain('Create New Portfolio');
      expect(notice?.details).toBe(`File: ${named}`);
    }
    expect(missingFileNotice({ kind: 'missingFile', path: null }, null)?.details).toBe('');
  });

  it('is none for every other kind', () => {
    for (const kind of ['busy', 'damaged', 'other', 'legacySchema'] as const) {
      expect(missingFileNotice({ kind, path: '/d/A.ztvdb' }, '/d/A.ztvdb')).toBeNull();
    }
  });
});

describe('start-up files not opened', () => {
  const dead = { filePath: '/d/Dead.ztvdb', error: "portfolio database is corrupted at '/d/Dead.ztvdb': file is not a database\n\nPlease restore." };
  const held = { filePath: '/d/Held.ztvdb', error: kBusy };

  it('names each file tried, with its error, and the file open instead', () => {
    expect(startupNotOpenedNotice([dead], '/e/B.ztvdb')).toEqual({
      title: 'Portfolio Not Opened',
      message: 'The portfolio file Dead.ztvdb could not be opened. B.ztvdb is open instead.',
      details: `File: /d/Dead.ztvdb\n${dead.error}\n\nOpen now: /e/B.ztvdb`,
    });
    expect(startupNotOpenedNotice([dead, held, { filePath: '/d/C.ztvdb', error: 'x' }], null)).toEqual({
      title: 'Portfolio Not Opened',
      message: 'The portfolio files Dead.ztvdb, Held.ztvdb and C.ztvdb could not be opened. No other portfolio is open.',
      details: `File: /d/Dead.ztvdb\n${dead.error}\n\nFile: /d/Held.ztvdb\n${kBusy}\n\nFile: /d/C.ztvdb\nx`,
    });
  });

  it('is none when every file tried opened', () => {
    expect(startupNotOpenedNotice([], '/e/B.ztvdb')).toBeNull();
  });
});

describe('read-only file notice', () => {
  const why = "its folder '/ro' lies on a read-only file system";
  const text = `the portfolio file '/ro/K.ztvdb' is read-only: ${why}; it is open for reading, and no change can be saved to it`;
  const shown = { title: 'Portfolio File Read-Only', message: `T${text.slice(1)}`, details: '' };

  it.each([
    ["the core's text", text],
    ['a write wrapped by its step', `failed to delete transaction: ${text}`],
    ['a refusal of the opening', `failed to open portfolio file /ro/K.ztvdb: ${text}`],
  ])('%s shows from the file on', (_, message) => {
    expect(readOnlyNotice({ kind: 'readOnly', message })).toEqual(shown);
  });

  it('is none for every other kind, whatever the text', () => {
    for (const kind of ['other', 'busy', 'damaged', 'missingFile', 'legacySchema', 'cancelled'] as const) {
      expect(readOnlyNotice({ kind, message: text })).toBeNull();
    }
  });

  it('is told once per read-only opening: again only after the file could be written or another one opened', () => {
    const teller = new ReadOnlyTeller();
    const other = text.replaceAll('/ro', '/full').replace(why, "its folder '/full' has no free space left");
    const loads: [string | null, boolean][] = [
      [null, false],
      [text, true],
      [text, false],
      [other, true],
      [text, true],
      [null, false],
      [text, true],
    ];
    loads.forEach(([loaded, told], at) => expect(teller.next(loaded) !== null, `load ${at}`).toBe(told));
    expect(new ReadOnlyTeller().next(text)).toEqual(shown);
  });
});
