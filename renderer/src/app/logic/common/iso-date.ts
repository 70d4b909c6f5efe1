// Date texts of the date and time pickers: ISO forms read by hand (a bare date is local midnight),
// input fields written as yyyy-mm-dd and HH:mm in local time.

const kIso = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function daysInMonth(year: number, month1: number): number {
  return new Date(Date.UTC(year, month1, 0)).getUTCDate();
}

// A date value for an ISO date or date-time text, null when the text is not in that form or names a
// day or time that does not exist. Without a zone the time is local; "Z" or an offset fixes it.
export function parseIsoDateText(text: string): Date | null {
  const m = kIso.exec(text.trim());
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  const hours = m[4] === undefined ? 0 : Number(m[4]);
  const minutes = m[5] === undefined ? 0 : Number(m[5]);
  const seconds = m[6] === undefined ? 0 : Number(m[6]);
  const millis = m[7] === undefined ? 0 : Math.floor(Number(('0.' + m[7]).slice(0, 5)) * 1000);
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  const zone = m[8];
  if (zone === undefined) {
    const local = new Date(year, month - 1, day, hours, minutes, seconds, millis);
    local.setFullYear(year);
    return local;
  }
  let offsetMinutes = 0;
  if (zone.toUpperCase() !== 'Z') {
    const sign = zone[0] === '-' ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    const oh = Number(digits.slice(0, 2));
    const om = digits.length > 2 ? Number(digits.slice(2)) : 0;
    if (oh > 23 || om > 59) return null;
    offsetMinutes = sign * (oh * 60 + om);
  }
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  utc.setUTCHours(hours, minutes, seconds, millis);
  return new Date(utc.getTime() - offsetMinutes * 60_000);
}

// Numbers are epoch milliseconds; ISO texts as above; other texts by the platform's parser; empty
// or unreadable input gives null or an invalid date.
export function parseDateValue(value: unknown): Date | null {
  if (typeof value === 'number') return new Date(value);
  if (value instanceof Date) return new Date(value.getTime());
  if (typeof value !== 'string' || value.trim() === '') return null;
  const iso = parseIsoDateText(value);
  if (iso) return iso;
  if (kIsoShape.test(value.trim())) return new Date(NaN);
  return new Date(Date.parse(value));
}
const kIsoShape = /^\d{4}-\d{2}-\d{2}/;

const validDate = (d: Date | null | undefined): d is Date => d instanceof Date && !Number.isNaN(d.getTime());

// Under a cleared or unreadable date or time field: what the form needs there.
export function dateFieldError(value: Date | null | undefined, what: 'date' | 'time'): string | null {
  return validDate(value) ? null : what === 'date' ? 'Enter a valid date' : 'Enter a valid time';
}

// Under an optional date field: a typed text that is no date, while the field holds no date (an
// unreadable text leaves none, which would read as "no date"). An empty field, one never typed in,
// or a text that reads has nothing to say.
export function optionalDateError(text: string | undefined, value: Date | null | undefined): string | null {
  if (text === undefined || text.trim() === '' || validDate(value) || validDate(parseDateValue(text))) return null;
  return 'Enter a valid date or leave the field empty';
}

export const kInvalidDateText = 'IsoDateAdapter: Cannot format invalid date.';

const assertValid = (date: Date) => {
  if (Number.isNaN(date.getTime())) throw new Error(kInvalidDateText);
};

// An instant in the display zone (the computer's local zone, as every time the interface shows):
// "YYYY-MM-DD HH:MM". An ISO text without a zone is read as local time already; a text that does not
// read as an ISO date-time is returned as it is.
export function localWhen(text: string): string {
  const d = parseIsoDateText(text);
  if (!d) return text;
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function formatDateInput(date: Date): string {
  assertValid(date);
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function formatTimeInput(date: Date): string {
  assertValid(date);
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

const kTime = /^(\d{1,2})[:.](\d{2})(?:[:.](\d{2}))?\s*([ap]\.?m\.?)?$/i;

// Hours and minutes with ":" or "." between them, optional seconds and AM/PM; null when unreadable.
export function parseTimeText(text: string): { hours: number; minutes: number; seconds: number } | null {
  const m = kTime.exec(text.trim());
  if (!m) return null;
  let hours = Number(m[1]);
  const minutes = Number(m[2]);
  const seconds = m[3] === undefined ? 0 : Number(m[3]);
  const meridiem = m[4]?.toLowerCase().replace(/\./g, '');
  if (meridiem) {
    if (hours < 1 || hours > 12) return null;
    if (meridiem === 'am') hours = hours === 12 ? 0 : hours;
    else hours = hours === 12 ? 12 : hours + 12;
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  return { hours, minutes, seconds };
}
