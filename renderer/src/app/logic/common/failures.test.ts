import { describe, expect, it } from 'vitest';

import type { ErrorKind, PortfolioActionErrorMenuPayload } from '../contract.generated';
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
  it('explains a missing file and an older schema at once and queues any other failure, by the kind', () => {
    const missing = { message: 'portfolio file does not exist: /home/u/a.ztvdb', kind: 'missingFile', path: '/home/u/a.ztvdb' } as const;
    expect(portfolioLoadFailure('portfolio file', missing, '/home/u/old.ztvdb')).toEqual({
      kind: 'info',
      title: 'Open Portfolio Failed',
      message: 'Could not load the portfolio file because it no longer exists.',
      details: 'File: /home/u/a.ztvdb\nThe missing file was removed from the recent portfolio list.',
    });
    // The file the page knows when the error names none.
    expect(portfolioLoadFailure('portfolio file', { ...missing, path: null }, '/home/u/old.ztvdb')).toMatchObject({
      details: 'File: /home/u/old.ztvdb\nThe missing file was removed from the recent portfolio list.',
    });
    const legacy = { message: 'unsupported legacy portfolio schema: version 2', kind: 'legacySchema', path: null } as const;
    expect(portfolioLoadFailure('portfolio file', legacy, '/p/b.ztvdb')).toEqual({
      kind: 'info',
      title: 'Open Portfolio Failed',
      message: 'This portfolio file uses an older database schema that this version can no longer open.',
      details: `File: /p/b.ztvdb\nReason: version 2\n${kAdvice}`,
    });
    // A reworded text of another kind is never taken for one of these.
    const damaged = { message: 'portfolio file does not exist: but it is damaged', kind: 'damaged', path: '/p/d.ztvdb' } as const;
    expect(portfolioLoadFailure('portfolio file', damaged, '/p/c.ztvdb')).toEqual({ kind: 'queue', title: 'portfolio file', failure: damaged });
    const other = { message: 'database disk image is malformed', kind: 'other', path: null } as const;
    expect(portfolioLoadFailure('portfolio file', other, '/p/c.ztvdb')).toEqual({
      kind: 'queue',
      title: 'portfolio file',
      failure: { ...other, path: '/p/c.ztvdb' },
    });
  });

  it('routes the core reported action failures by action', () => {
    const failed = (action: string, message: string, retryable = false, kind: ErrorKind = 'other'): PortfolioActionErrorMenuPayload => ({
      action,
      message,
      retryable,
      kind,
      path: null,
    });
    const queued = (title: string, message: string) => ({ kind: 'queue', title, failure: { message, kind: 'other', path: null } }) as const;
    const cases: [PortfolioActionErrorMenuPayload, ReturnType<typeof portfolioActionFailure>][] = [
      [failed('flush', 'disk full', true), { kind: 'retry', message: 'disk full' }],
      [failed('Flush', 'disk full'), queued('portfolio background save', 'disk full')],
      [
        failed('save', 'read-only folder'),
        { kind: 'info', title: 'Save Portfolio Failed', message: 'Could not save the portfolio file.', details: 'read-only folder' },
      ],
      [
        failed('save', '  '),
        { kind: 'info', title: 'Save Portfolio Failed', message: 'Could not save the portfolio file.', details: 'Unknown portfolio action error.' },
      ],
      [
        failed('save', 'unsupported legacy portfolio schema: v1', false, 'legacySchema'),
        {
          kind: 'info',
          title: 'Save Portfolio Failed',
          message: 'This portfolio file uses an older database schema that this version can no longer save.',
          details: `Reason: v1\n${kAdvice}`,
        },
      ],
      [failed('open', 'locked'), queued('portfolio file', 'locked')],
      [failed('', ''), queued('portfolio file', '')],
    ];
    for (const [payload, want] of cases) expect(portfolioActionFailure(payload), JSON.stringify(payload)).toEqual(want);
  });

  it("shows a write refused on a file that cannot be written with the core's text at once, never queued for a recovery", () => {
    const text =
      "the portfolio file '/ro/K.ztvdb' is read-only: its folder '/ro' lies on a read-only file system; it is open for reading, and no change can be saved to it";
    const shown = { kind: 'info', title: 'Portfolio File Read-Only', message: text.charAt(0).toUpperCase() + text.slice(1), details: '' } as const;
    const refused = (message: string) => ({ message, kind: 'readOnly', path: '/ro/K.ztvdb' }) as const;
    expect(portfolioLoadFailure('portfolio data', refused(text), null)).toEqual(shown);
    expect(portfolioLoadFailure('portfolio quotes', refused(`failed to save item: ${text}`), '/ro/K.ztvdb')).toEqual(shown);
    for (const action of ['save', 'open', 'flush']) {
      expect(portfolioActionFailure({ action, message: text, retryable: false, kind: 'readOnly', path: '/ro/K.ztvdb' }), action).toEqual(shown);
    }
    // The same words under another kind are not taken for it.
    expect(portfolioLoadFailure('portfolio data', { message: text, kind: 'other', path: null }, null).kind).toBe('queue');
  });

  it('asks to retry a background save, saying the data is kept', () => {
    expect(flushRetryMessage('disk full')).toBe(
      'A background portfolio save failed, but your data has not been lost.\n\ndisk full\n\nDo you want to retry now?',
    );
  });
});
