import { describe, expect, it } from 'vitest';

import { dateFormatOf, numberFormatOf } from './intl-formats';

describe('kept locale formatters', () => {
  // Asked for in this order, interleaved, so a formatter kept under the wrong key shows.
  const numbers: [string | undefined, Intl.NumberFormatOptions, number][] = [
    ['en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }, 1234.5],
    ['de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2 }, 1234.5],
    ['en-US', { minimumFractionDigits: 2, maximumFractionDigits: 4 }, 1234.56789],
    ['en-US', { maximumFractionDigits: 0 }, 1234.5],
    ['fr-FR', {}, 0.125],
    [undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 }, 2.25],
  ];

  it('formats each locale and options as a fresh formatter does, the second time too', () => {
    for (let round = 0; round < 2; round++) {
      for (const [locale, options, value] of numbers) {
        expect(numberFormatOf(locale, options).format(value)).toBe(new Intl.NumberFormat(locale, options).format(value));
      }
    }
    expect(numberFormatOf('de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2 })).toBe(
      numberFormatOf('de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
    );
  });

  it('keeps dates apart from numbers and by their options', () => {
    const at = new Date(Date.UTC(2024, 2, 5, 16, 7));
    const cases: [string, Intl.DateTimeFormatOptions][] = [
      ['en-GB', { month: 'short' }],
      ['de-DE', { month: 'short' }],
      ['en-GB', { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' }],
      ['en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone: 'UTC' }],
    ];
    for (let round = 0; round < 2; round++) {
      for (const [locale, options] of cases) expect(dateFormatOf(locale, options).format(at)).toBe(new Intl.DateTimeFormat(locale, options).format(at));
    }
    expect(dateFormatOf('en-GB', { month: 'short' })).not.toBe(numberFormatOf('en-GB', {}));
  });

  it('refuses an unknown locale as building the formatter does, also after the default was kept', () => {
    numberFormatOf(undefined, {});
    expect(() => new Intl.NumberFormat('', {})).toThrow(RangeError);
    expect(() => numberFormatOf('', {})).toThrow(RangeError);
    expect(() => dateFormatOf('not a locale!', { month: 'short' })).toThrow(RangeError);
  });
});
