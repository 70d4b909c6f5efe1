import { afterAll, describe, expect, it } from 'vitest';

import {
  dateFieldError,
  formatDateInput,
  optionalDateError,
  formatTimeInput,
  kInvalidDateText,
  localWhen,
  parseDateValue,
  parseIsoDateText,
  parseTimeText,
} from './iso-date';

const originalTz = process.env['TZ'];
afterAll(() => {
  process.env['TZ'] = originalTz;
});

describe.each(['America/New_York', 'Asia/Tokyo'])('in %s', (zone) => {
  it('a bare date is local midnight of that day and formats back to itself', () => {
    process.env['TZ'] = zone;
    const d = parseIsoDateText('2024-03-05')!;
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2024, 2, 5, 0, 0]);
    expect(formatDateInput(d)).toBe('2024-03-05');
  });

  it.each([
    ['2024-03-05T10:30', '2024-03-05', '10:30'],
    ['2024-03-05 23:59:59.5', '2024-03-05', '23:59'],
    ['2024-11-03T01:15:00', '2024-11-03', '01:15'],
  ])('a local date-time %s stays on its day and time', (text, day, time) => {
    process.env['TZ'] = zone;
    const d = parseIsoDateText(text)!;
    expect(formatDateInput(d)).toBe(day);
    expect(formatTimeInput(d)).toBe(time);
  });

  it.each([
    ['2024-03-05T12:00:00Z', '2024-03-05T12:00:00.000Z'],
    ['2024-03-05T12:00:00.123+02:00', '2024-03-05T10:00:00.123Z'],
    ['2024-03-05T00:00:00-0500', '2024-03-05T05:00:00.000Z'],
  ])('a zoned time %s is that instant', (text, iso) => {
    process.env['TZ'] = zone;
    expect(parseIsoDateText(text)!.toISOString()).toBe(iso);
  });
});

describe('instants in the display zone', () => {
  it.each([
    ['Asia/Kolkata', '2026-12-04T14:30:00+00:00', '2026-12-04 20:00'],
    ['Asia/Kolkata', '2026-12-01T10:00:00Z', '2026-12-01 15:30'],
    ['Asia/Kolkata', '2026-12-31T20:00:05.250Z', '2027-01-01 01:30'],
    ['America/Los_Angeles', '2026-12-04T05:00:00Z', '2026-12-03 21:00'],
    ['America/Los_Angeles', '2026-12-04 09:15', '2026-12-04 09:15'],
    ['Asia/Kolkata', 'soon', 'soon'],
    ['Asia/Kolkata', '', ''],
  ])('in %s, %j reads %j', (zone, text, shown) => {
    process.env['TZ'] = zone;
    expect(localWhen(text)).toBe(shown);
  });
});

describe('parsing', () => {
  it.each(['2024-02-30', '2023-13-01', '2024-03-05T24:00', '2024-3-5', 'tomorrow', '2024-03-05T10:00+25:00'])('rejects %s as an ISO text', (text) => {
    expect(parseIsoDateText(text)).toBeNull();
  });

  it('numbers are epoch milliseconds; blank is null; an impossible ISO day is invalid', () => {
    expect(parseDateValue(0)!.toISOString()).toBe('1970-01-01T00:00:00.000Z');
    expect(parseDateValue('   ')).toBeNull();
    expect(Number.isNaN(parseDateValue('2024-02-30')!.getTime())).toBe(true);
  });

  it.each([
    ['9:05', { hours: 9, minutes: 5, seconds: 0 }],
    ['09.05', { hours: 9, minutes: 5, seconds: 0 }],
    ['21:30:15', { hours: 21, minutes: 30, seconds: 15 }],
    ['12:00 AM', { hours: 0, minutes: 0, seconds: 0 }],
    ['12:10 pm', { hours: 12, minutes: 10, seconds: 0 }],
    ['1:45PM', { hours: 13, minutes: 45, seconds: 0 }],
    ['13:00 PM', null],
    ['24:00', null],
    ['noon', null],
  ])('time %s', (text, expected) => {
    expect(parseTimeText(text)).toEqual(expected);
  });

  it('formatting an invalid date fails with its text', () => {
    expect(() => formatDateInput(new Date(NaN))).toThrow(kInvalidDateText);
    expect(kInvalidDateText).toBe('IsoDateAdapter: Cannot format invalid date.');
  });
});

describe('the texts under date fields', () => {
  it('a cleared or unreadable date or time says so under the field', () => {
    expect(dateFieldError(null, 'date')).toBe('Enter a valid date');
    expect(dateFieldError(new Date(Number.NaN), 'time')).toBe('Enter a valid time');
    expect(dateFieldError(new Date(2024, 0, 1), 'date')).toBeNull();
  });

  it.each([
    // typed text, value the date field gives → the text under the optional end date
    [undefined, null, null],
    ['', null, null],
    ['  ', null, null],
    ['2024-06-30', new Date(2024, 5, 30), null],
    ['2024-06-30', null, null], // read, while the field has not taken it yet
    ['abc', null, 'Enter a valid date or leave the field empty'],
    ['2024-13-45', new Date(Number.NaN), 'Enter a valid date or leave the field empty'],
  ] as const)('an end date typed as %j: %j', (text, value, error) => {
    expect(optionalDateError(text, value)).toBe(error);
  });
});
