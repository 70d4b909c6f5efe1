process.env.TZ = 'Europe/Zurich';
import { describe, expect, it } from 'vitest';

import { kTimeLabelGapPx, separateTimeLabels, thinTimeTicks, timeTickLabel, type TimeTick } from './ticks';

// Ticks at indices 0..n-1 (value = index), majors where listed.
const indexTicks = (n: number, majors: number[] = []): TimeTick[] => Array.from({ length: n }, (_, i) => ({ value: i, major: majors.includes(i) }));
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
      'the days around midnight: each day named once, at its first tick',
      [local(2024, 3, 9, 22), local(2024, 3, 9, 23), local(2024, 3, 10, 0), local(2024, 3, 10, 1), local(2024, 3, 10, 2)].map((value, i) => ({
        value,
        major: i === 3,
      })),
      'en-US',
      ['09-Mar-24', '23:00', '10-Mar', '01:00', '02:00'],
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

// Each local day is named once on the time axis, also on the 23- and 25-hour days of a clock change.
// The scale steps hours by a fixed number of milliseconds from local midnight, so after the change its
// ticks fall an hour off the day's grid (a 25-hour day keeps a tick at 23:00), and days by the
// calendar (local midnights, 23 or 25 hours apart).
describe('time axis labels across clock changes', () => {
  const hourMs = 3_600_000;
  const withZone = <T>(zone: string, run: () => T): T => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      return run();
    } finally {
      process.env.TZ = saved;
    }
  };
  const drawnLabels = (ticks: TimeTick[]) => {
    const shown = thinTimeTicks(ticks, -Infinity, Infinity);
    return ticks.flatMap((_, i) => (shown[i] ? [timeTickLabel(ticks, shown, i, 'en-US')] : []));
  };

  it.each([
    ['Europe/Berlin', 2026, 3, 29, ['28-Mar-26', '18:00', '29-Mar', '07:00', '13:00', '19:00', '30-Mar', '07:00']],
    ['Europe/Berlin', 2026, 10, 25, ['24-Oct-26', '18:00', '25-Oct', '05:00', '11:00', '17:00', '23:00', '26-Oct']],
    ['America/Los_Angeles', 2026, 3, 8, ['07-Mar-26', '18:00', '08-Mar', '07:00', '13:00', '19:00', '09-Mar', '07:00']],
    ['America/Los_Angeles', 2026, 11, 1, ['31-Oct-26', '18:00', '01-Nov', '05:00', '11:00', '17:00', '23:00', '02-Nov']],
  ])('%s, 6-hour ticks over %i-%i-%i: one date per local day', (zone, y, mo, d, expected) =>
    withZone(zone, () => {
      // Eight ticks (all drawn) from noon of the day before.
      const start = new Date(y, mo - 1, d - 1, 12).getTime();
      const ticks = Array.from({ length: 8 }, (_, i) => ({ value: start + i * 6 * hourMs }));
      expect(drawnLabels(ticks)).toEqual(expected);
    }),
  );

  it.each([
    ['Europe/Berlin', 2026, 3, 29],
    ['Europe/Berlin', 2026, 10, 25],
    ['America/Los_Angeles', 2026, 3, 8],
    ['America/Los_Angeles', 2026, 11, 1],
  ])('%s, daily ticks around %i-%i-%i: every day once, in order', (zone, y, mo, d) =>
    withZone(zone, () => {
      const ticks = Array.from({ length: 5 }, (_, i) => ({ value: new Date(y, mo - 1, d - 2 + i).getTime() }));
      const labels = drawnLabels(ticks);
      const days = ticks.map((t) => new Date(t.value).getDate());
      expect(labels.slice(1).map((l) => Number(l.slice(0, 2)))).toEqual(days.slice(1));
      expect(new Set(labels).size).toBe(labels.length);
    }),
  );
});

// Labels measured at 6 pixels a character; the axis spans the ticks' first and last time.
describe('separateTimeLabels', () => {
  const charPx = 6;
  const measure = (label: string) => label.length * charPx;
  const local = (y: number, mo: number, d: number) => new Date(y, mo - 1, d).getTime();
  const days = (y: number, mo: number, d: number, count: number, majorDays: number[] = [1]): TimeTick[] =>
    Array.from({ length: count }, (_, i) => {
      const value = local(y, mo, d + i);
      return { value, major: majorDays.includes(new Date(value).getDate()) };
    });
  // The drawn labels with their boxes, for an axis `width` pixels wide.
  const drawn = (ticks: TimeTick[], width: number) => {
    const span = { min: ticks[0].value, max: ticks[ticks.length - 1].value, width };
    const shown = separateTimeLabels(ticks, thinTimeTicks(ticks, span.min, span.max), span, measure, 'en-US');
    return ticks.flatMap((t, i) => {
      if (!shown[i]) return [];
      const label = timeTickLabel(ticks, shown, i, 'en-US');
      const x = ((t.value - span.min) / (span.max - span.min)) * width;
      return [{ label, left: x - (label.length * charPx) / 2, right: x + (label.length * charPx) / 2 }];
    });
  };
  const labelsOf = (ticks: TimeTick[], width: number) => drawn(ticks, width).map((d) => d.label);

  it.each([
    // A month from 29 May: the long first label and the month's major three days later meet at 400
    // pixels; the major stays and takes the long form.
    ['the first long label gives way to the next major', days(2026, 5, 29, 31), 400, ['01-Jun-26', '06-Jun', '10-Jun', '15-Jun', '19-Jun', '24-Jun', '28-Jun']],
    ['labels that do not meet all stay', days(2026, 5, 29, 31), 1200, ['29-May-26', '01-Jun', '06-Jun', '10-Jun', '15-Jun', '19-Jun', '24-Jun', '28-Jun']],
    // No majors: of two that meet, the later one goes.
    ['without majors the later label goes', days(2026, 6, 2, 8, []), 240, ['02-Jun-26', '04-Jun', '06-Jun', '08-Jun']],
  ])('%s', (_name, ticks, width, expected) => {
    expect(labelsOf(ticks, width)).toEqual(expected);
  });

  it('leaves no two labels closer than the gap, for any width, span and start', () => {
    for (const count of [3, 9, 31, 62, 180])
      for (const width of [120, 300, 520, 760, 1400])
        for (const start of [1, 12, 27]) {
          const boxes = drawn(days(2025, 12, start, count), width);
          expect(boxes.length).toBeGreaterThan(0);
          for (let i = 1; i < boxes.length; i++) expect(boxes[i].left - boxes[i - 1].right).toBeGreaterThanOrEqual(kTimeLabelGapPx - 1e-9);
        }
  });
});
