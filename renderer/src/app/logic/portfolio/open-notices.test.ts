import { describe, expect, it } from 'vitest';

import { busyFileNotice, startupNotOpenedNotice } from './open-notices';

const kBusy = 'The portfolio file is busy: another program is using it. Try again when it has finished. (database is locked)';

describe('busy file notice', () => {
  it.each([
    ['the open path', `failed to open portfolio file /d/F.ztvdb: ${kBusy}`, '/d/F.ztvdb', kBusy, 'File: /d/F.ztvdb'],
    ['a listing, no file known', kBusy, null, kBusy, ''],
  ])('%s', (_, message, file, shown, details) => {
    expect(busyFileNotice(message, file)).toEqual({ title: 'Portfolio File Busy', message: shown, details });
  });

  it('is none for damage and other failures', () => {
    for (const message of [
      "failed to open portfolio file /d/F.ztvdb: portfolio database is corrupted at '/d/F.ztvdb': database disk image is malformed",
      'database is locked',
      'portfolio file does not exist: /d/F.ztvdb',
    ]) {
      expect(busyFileNotice(message, '/d/F.ztvdb')).toBeNull();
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
