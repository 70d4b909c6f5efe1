// When a recurring template comes due next, exactly as the core generates it. Occurrences step on the
// local calendar: the first is the start; each next one is one period after the previous occurrence's
// local date (weekly 7 days; monthly and yearly one calendar month or year on the start's day of the
// month, cut to the target month's last day, so a plan on the 31st runs on the 30th of April and on
// the 31st of May), at the start's local wall-clock time, so a plan keeps its hour across
// clock changes; a fraction of a second survives only in the first; an end date counts inclusively at
// its own time. A wall-clock time the clock skips is read with the offset from before the change
// (02:30 becomes 03:30 of the new time), one it shows twice is the first of the two: the rule of the
// platform's own local Date fields, which the core follows.
import type { RecurringTransaction } from '../models';
import type { OtherWord, RecurringFrequency } from '../contract.generated';

const kRfc3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;
const kDay = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;

const daysInMonth = (year: number, month0: number) => new Date(Date.UTC(year, month0 + 1, 0)).getUTCDate();

function utcInstant(year: number, month0: number, day: number, h: number, m: number, s: number, ms: number): Date {
  const d = new Date(0);
  d.setUTCFullYear(year, month0, day);
  d.setUTCHours(h, m, s, ms);
  return d;
}

function localInstant(year: number, month0: number, day: number, [h, m, s]: WallTime): Date {
  const d = new Date(0);
  d.setFullYear(year, month0, day);
  d.setHours(h, m, s, 0);
  return d;
}

// A template time: an RFC 3339 date-time (any offset) or a plain date, which is local midnight of
// that day (the first instant of the day where the clock skips midnight). Null when the text is neither or names a day or time that does not exist.
export function parseTemplateTime(text: string | null | undefined): Date | null {
  if (typeof text !== 'string') return null;
  let m = kRfc3339.exec(text);
  if (m) {
    const [y, mo, d, h, mi, s] = [1, 2, 3, 4, 5, 6].map((i) => Number(m![i]));
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo - 1) || h > 23 || mi > 59 || s > 60) return null;
    if (m[10] !== undefined && (Number(m[10]) > 23 || Number(m[11]) > 59)) return null;
    const ms = m[7] === undefined ? 0 : Math.floor(Number(`0.${m[7]}`) * 1000);
    const offset = m[9] === undefined ? 0 : (m[9] === '-' ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11]));
    return new Date(utcInstant(y, mo - 1, d, h, mi, Math.min(s, 59), ms).getTime() - offset * 60_000);
  }
  m = kDay.exec(text);
  if (m) {
    const [y, mo, d] = [1, 2, 3].map((i) => Number(m[i]));
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo - 1)) return null;
    return localInstant(y, mo - 1, d, [0, 0, 0]);
  }
  return null;
}

export type WallTime = readonly [hours: number, minutes: number, seconds: number];

const wallTimeOf = (at: Date): WallTime => [at.getHours(), at.getMinutes(), at.getSeconds()];

function addMonthsClamped(at: Date, months: number, wall: WallTime, day: number): Date {
  const total = at.getFullYear() * 12 + at.getMonth() + months;
  const year = Math.floor(total / 12);
  const month0 = total - year * 12;
  return localInstant(year, month0, Math.min(day, daysInMonth(year, month0)), wall);
}

// The occurrence one period after `at` on the local calendar, at the local wall-clock time `wall`
// (by default that of `at`; fraction of a second dropped), a month or year later on the day of the month
// `day` (the start's; by default that of `at`) cut to the month's last day; null for an unknown
// frequency.
export function addRecurringInterval(
  at: Date,
  frequency: RecurringFrequency | OtherWord,
  wall: WallTime = wallTimeOf(at),
  day: number = at.getDate(),
): Date | null {
  switch (frequency) {
    case 'weekly':
      return localInstant(at.getFullYear(), at.getMonth(), at.getDate() + 7, wall);
    case 'monthly':
      return addMonthsClamped(at, 1, wall, day);
    case 'yearly':
      return addMonthsClamped(at, 12, wall, day);
    default:
      return null;
  }
}

type Schedule = Pick<RecurringTransaction, 'frequency' | 'start_date' | 'end_date' | 'last_generated_date'>;

// The next occurrence the core will generate: the start while nothing was generated, else one period
// after the last generated date; null when a needed time does not parse, the frequency is unknown,
// or the occurrence lies after the end date.
export function nextOccurrence(template: Schedule): Date | null {
  const start = parseTemplateTime(template.start_date);
  if (!start) return null;
  let next: Date | null = start;
  const last = template.last_generated_date;
  if (last !== null && last !== undefined) {
    const lastAt = parseTemplateTime(last);
    next = lastAt && addRecurringInterval(lastAt, template.frequency, wallTimeOf(start), start.getDate());
    if (!next) return null;
  }
  if (template.end_date !== null && template.end_date !== undefined) {
    const end = parseTemplateTime(template.end_date);
    if (!end || next.getTime() > end.getTime()) return null;
  }
  return next;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

// A time as a local calendar date, year-month-day.
export function localDateText(at: Date): string {
  return `${pad(at.getFullYear(), 4)}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

// An occurrence as the core writes it: RFC 3339 in UTC with "+00:00", milliseconds only when present.
export function occurrenceText(at: Date): string {
  const ms = at.getUTCMilliseconds();
  return (
    `${pad(at.getUTCFullYear(), 4)}-${pad(at.getUTCMonth() + 1)}-${pad(at.getUTCDate())}` +
    `T${pad(at.getUTCHours())}:${pad(at.getUTCMinutes())}:${pad(at.getUTCSeconds())}` +
    (ms ? `.${pad(ms, 3)}` : '') +
    '+00:00'
  );
}

// The next due date shown for a template: the local date of its next occurrence, or null.
export function nextDueDate(template: Schedule): string | null {
  const next = nextOccurrence(template);
  return next ? localDateText(next) : null;
}
