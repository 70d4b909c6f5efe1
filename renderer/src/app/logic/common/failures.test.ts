import { describe, expect, it } from 'vitest';

import { failureLogLine, flushRetryMessage, isFailureTitle, portfolioActionFailure, portfolioLoadFailure } from './failures';

const kAdvice = 'Open the portfolio with an older app version, migrate or export the data there, then reopen it in this version.';

describe('failureLogLine', () => {
  it('writes title, message and details on one line', () => {
    const cases: [string, string, string | null | undefined, string][] = [
      ['Export Failed', 'disk full', undefined, '[failure] Export Failed: disk full'],
      [
        'Delete Investment Item Failed',
        'Could not delete one or more selected items.',
        'locked',
        '[failure] Delete Investment Item Failed: Could not delete one or more selected items. | locked',
      ],
      ['Import Failed', 'Nothing was imported.\n\nline 3: bad date', '', '[failure] Import Failed: Nothing was imported. line 3: bad date'],
      ['Update Check Failed', '', null, '[failure] Update Check Failed'],
    ];
    for (const [title, message, details, want] of cases) expect(failureLogLine(title, message, details)).toBe(want);
  });
});

describe('isFailureTitle', () => {
  it('knows a failure by its title', () => {
    expect(
      ['Compact Portfolio Failed', 'Historical Import Failed', 'Compact Portfolio', 'Historical Import Complete', 'Failed Items'].map(isFailureTitle),
    ).toEqual([true, true, false, false, false]);
  });
});

describe('portfolio file action failures', () => {
  it('explains a missing file and an older schema at once and queues any other failure', () => {
    expect(portfolioLoadFailure('portfolio file', 'portfolio file does not exist: /home/u/a.ztvdb', '/home/u/old.ztvdb')).toEqual({
      kind: 'info',
      title: 'Open Portfolio Failed',
      message: 'Could not load the portfolio file because it no longer exists.',
      details: 'File: /home/u/a.ztvdb\nThe missing file was removed from the recent portfolio list.',
    });
    expect(portfolioLoadFailure('portfolio file', 'unsupported legacy portfolio schema: version 2', '/p/b.ztvdb')).toEqual({
      kind: 'info',
      title: 'Open Portfolio Failed',
      message: 'This portfolio file uses an older database schema that this version can no longer open.',
      details: `File: /p/b.ztvdb\nReason: version 2\n${kAdvice}`,
    });
    expect(portfolioLoadFailure('portfolio file', 'database disk image is malformed', '/p/c.ztvdb')).toEqual({
      kind: 'queue',
      title: 'portfolio file',
      message: 'database disk image is malformed',
      filePath: '/p/c.ztvdb',
    });
  });

  it('routes the core reported action failures by action', () => {
    const cases: [Parameters<typeof portfolioActionFailure>[0], ReturnType<typeof portfolioActionFailure>][] = [
      [
        { action: 'flush', message: 'disk full', retryable: true },
        { kind: 'retry', message: 'disk full' },
      ],
      [
        { action: 'Flush', message: 'disk full' },
        { kind: 'queue', title: 'portfolio background save', message: 'disk full', filePath: null },
      ],
      [
        { action: 'save', message: 'read-only folder' },
        { kind: 'info', title: 'Save Portfolio Failed', message: 'Could not save the portfolio file.', details: 'read-only folder' },
      ],
      [
        { action: 'save', message: '  ' },
        { kind: 'info', title: 'Save Portfolio Failed', message: 'Could not save the portfolio file.', details: 'Unknown portfolio action error.' },
      ],
      [
        { action: 'save', message: 'unsupported legacy portfolio schema: v1' },
        {
          kind: 'info',
          title: 'Save Portfolio Failed',
          message: 'This portfolio file uses an older database schema that this version can no longer save.',
          details: `Reason: v1\n${kAdvice}`,
        },
      ],
      [
        { action: 'open', message: 'locked' },
        { kind: 'queue', title: 'portfolio file', message: 'locked', filePath: null },
      ],
      [{}, { kind: 'queue', title: 'portfolio file', message: '', filePath: null }],
    ];
    for (const [payload, want] of cases) expect(portfolioActionFailure(payload), JSON.stringify(payload)).toEqual(want);
  });

  it('asks to retry a background save, saying the data is kept', () => {
    expect(flushRetryMessage('disk full')).toBe(
      'A background portfolio save failed, but your data has not been lost.\n\ndisk full\n\nDo you want to retry now?',
    );
  });
});
