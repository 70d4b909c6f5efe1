import { describe, expect, it } from 'vitest';

import {
  errorText,
  isBusyPortfolioError,
  isLegacySchemaError,
  isMissingPortfolioError,
  legacySchemaReason,
  missingPortfolioPath,
  repairPathFromMessage,
} from './errors';

describe('repairPathFromMessage', () => {
  it.each([
    ['missing file', 'portfolio file does not exist: /home/u/a.ztvdb', '/home/u/a.ztvdb'],
    ['missing file, any case', 'Portfolio File Does Not Exist:  /x y.ztvdb  ', '/x y.ztvdb'],
    ['corrupted at a quoted path', "portfolio database is corrupted at '/data/b.ztvdb' (malformed)", '/data/b.ztvdb'],
    ['failed to open, shortest path before colon and space', 'failed to open portfolio file /p/c.ztvdb: unable to open: x', '/p/c.ztvdb'],
    ['file: to the end of its line', 'load failed\nFile: /q/d.ztvdb\nmore', '/q/d.ztvdb'],
    ['empty quoted path falls through to later patterns', "portfolio database is corrupted at '' file: /z.ztvdb", '/z.ztvdb'],
    ['nothing to name', 'disk I/O error', null],
  ])('%s', (_name, message, expected) => {
    expect(repairPathFromMessage(message)).toBe(expected);
  });
});

describe('recognisers', () => {
  it.each([
    ['portfolio file does not exist: /a', true, false],
    ['PORTFOLIO FILE DOES NOT EXIST: /a', true, false],
    ['x: unsupported legacy portfolio schema: version 1', false, true],
    ['the portfolio file does not exist: /a', false, false],
  ])('%s', (message, missing, legacy) => {
    expect(isMissingPortfolioError(message)).toBe(missing);
    expect(isLegacySchemaError(message)).toBe(legacy);
  });

  it('takes the path and the reason out of the message', () => {
    expect(missingPortfolioPath('portfolio file does not exist: /a/b.ztvdb')).toBe('/a/b.ztvdb');
    expect(missingPortfolioPath('portfolio file does not exist:   ')).toBeNull();
    expect(legacySchemaReason('Unsupported Legacy Portfolio Schema: user_version 3')).toBe('user_version 3');
    expect(isBusyPortfolioError('The portfolio file is busy: another program is using it. (database is locked)')).toBe(true);
    expect(isBusyPortfolioError('The portfolio file could not be read: disk I/O error')).toBe(false);
  });

  it.each([
    [new Error('boom'), 'boom'],
    ['text', 'text'],
    [{ message: 'inner' }, 'inner'],
    [new Error('  '), 'Error:   '],
    [42, '42'],
  ])('errorText(%s)', (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
