process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import { thinTimeTicks, timeTickLabel, type TimeTick } from './ticks';

// Ticks at indices 0..n-1 (value = index), majors where listed.
const indexTicks = (n: number, majors: number[] = []): TimeTick[] =>
  Array.from({ length: n }, (_, i) => ({ value: i, major: majors.includes(i) }));
const shownIndices = (flags: boolean[]) => flags.flatMap((on, i) => (on ? [i] : []));

describe('thinTimeTicks', () => {
  it.each([
    ['up to 8 candidates: all, none outside the scale', indexTicks(10), 1, 8, [1, 2, 3, 4, 5, 6, 7, 8]],
    ['more than 8 majors: every ceil(majors / 8)-th major', indexTicks(20, [...Array(20).keys()]), 0, 19, [0, 3, 6, 9, 12, 15, 18]],
    ['no majors: every ceil(n / 8)-th tick', indexTicks(20), 0, 19, [0, 3, 6, 9, 12, 15, 18]],
    // 32 ticks, majors 30 apart: spacing 5 (the smallest divisor of 30 above 4), so six equal steps
    // between the majors; the plain spacing 4 would give seven uneven ones.
    ['majors at a constant distance', indexTicks(32, [0, 30]), 0, 31, [0, 5, 10, 15, 20, 25, 30, 31]],
    // 20 ticks, majors 6 and 13 (7 has no divisor above 2.5): stretches 0..6, 6..13 (steps of 3.5)
    // and 13..19, each cut into steps of about 3.
    ['majors without a fitting divisor', indexTicks(20, [6, 13]), 0, 19, [0, 3, 6, 10, 13, 16, 19]],
    ['candidates only within the scale', indexTicks(30), 10, 19, [10, 11, 12, 13, 14, 15, 16, 17, 18, 19].filter((_, j) => j % 2 === 0)],
  ])('%s', (_name, ticks, min, max, expected) => {
    expect(shownIndices(thinTimeTicks(ticks, min, max))).toEqual(expected);
  });
});

describe('timeTickLabel', () => {
  const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
  const labels = (ticks: TimeTick[], locale = 'en-US') => {
    const shown = thinTimeTicks(ticks, -Infinity, Infinity);
    return ticks.map((_, i) => timeTickLabel(ticks, shown, i, locale));
  };

  it.each([
    [
      'within one day: the first in the long form, then times; ticks not drawn in the long form',
      Array.from({ length: 9 }, (_, h) => ({ value: local(2024, 3, 10, 8 + h) })),
      'en-US',
      ['10-Mar-24', '10-Mar-24', '10:00', '10-Mar-24', '12:00', '10-Mar-24', '14:00', '10-Mar-24', '16:00'],
    ],
    [
      'a year change',
      [local(2023, 12, 30), local(2023, 12, 31), local(2024, 1, 1), local(2024, 1, 2)].map((value) => ({ value })),
      'en-US',
      ['30-Dec-23', '31-Dec', '01-Jan-24', '02-Jan'],
    ],
    [
      'a major tick and the days around midnight',
      [local(2024, 3, 9, 22), local(2024, 3, 9, 23), local(2024, 3, 10, 0), local(2024, 3, 10, 1), local(2024, 3, 10, 2)].map(
        (value, i) => ({ value, major: i === 3 }),
      ),
      'en-US',
      ['09-Mar-24', '09-Mar', '10-Mar', '10-Mar', '02:00'],
    ],
    [
      // 00:30 and 01:30 in Zurich fall on different UTC days: the local day decides.
      'the local calendar day, not the UTC day',
      [local(2024, 3, 10, 0, 30), local(2024, 3, 10, 1, 30), local(2024, 3, 10, 2, 30)].map((value) => ({ value })),
      'en-US',
      ['10-Mar-24', '01:30', '02:30'],
    ],
    ['month names of the locale', [local(2024, 5, 5), local(2024, 5, 6)].map((value) => ({ value })), 'de-DE', ['05-Mai-24', '06-Mai']],
  ])('%s', (_name, ticks, locale, expected) => {
    expect(labels(ticks, locale)).toEqual(expected);
  });
});
