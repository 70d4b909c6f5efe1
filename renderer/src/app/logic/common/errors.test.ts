import { describe, expect, it } from 'vitest';

import { CoreError, errorText, failureOf, legacySchemaReason } from './errors';

describe('failures', () => {
  it('keeps the kind and the file of a core error, and takes anything else for a failure of kind other', () => {
    expect(failureOf(new CoreError('The portfolio file is busy: x', 'busy', '/a.ztvdb'))).toEqual({
      message: 'The portfolio file is busy: x',
      kind: 'busy',
      path: '/a.ztvdb',
    });
    expect(failureOf(CoreError.fromReply({ err: 'gone', kind: 'missingFile', path: '/b.ztvdb' }))).toEqual({
      message: 'gone',
      kind: 'missingFile',
      path: '/b.ztvdb',
    });
    expect(failureOf(new Error('The portfolio file is busy: x'))).toEqual({ message: 'The portfolio file is busy: x', kind: 'other', path: null });
    expect(failureOf('boom')).toEqual({ message: 'boom', kind: 'other', path: null });
  });

  it('takes the reason out of a legacy schema text', () => {
    expect(legacySchemaReason('Unsupported Legacy Portfolio Schema: user_version 3')).toBe('user_version 3');
    expect(legacySchemaReason(' no marker ')).toBe('no marker');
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
