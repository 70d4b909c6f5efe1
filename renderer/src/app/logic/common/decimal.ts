// Numbers typed into the dialogs' number fields, and the texts those fields are filled with.
//
// Reading never depends on the locale: "1,5", "1.5", "1 234,5", "12'345.50" and "1.234,5" all read
// the way a person means them. Writing uses the locale's decimal sign (when it is "." or ",") but
// Latin digits and no grouping, so every text written here reads back to the same number.

// White space (no-break and narrow no-break spaces included) and apostrophes used as group marks.
const kGroupMarks = /[\s\u00a0\u202f'\u2019]/g;
const kPlainNumber = /^[+-]?(?:\d+\.?\d*|\.\d+)$/;

// Separators made canonical: group marks removed; when both "." and "," occur the later one is the
// decimal sign and the other is dropped; a lone "," is a decimal sign. Other characters stay.
export function normalizeNumberSeparators(text: string): string {
  const s = text.replace(kGroupMarks, '');
  const dot = s.lastIndexOf('.');
  const comma = s.lastIndexOf(',');
  if (dot >= 0 && comma >= 0) {
    return dot > comma ? s.replace(/,/g, '') : s.replace(/\./g, '').replace(/,/g, '.');
  }
  return comma >= 0 ? s.replace(/,/g, '.') : s;
}

// The number a field holds: a finite number as it is; a text trimmed and normalised that is a plain
// decimal number (optional sign, no exponent); otherwise null.
export function parseDecimal(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '') return null;
  const s = normalizeNumberSeparators(text);
  if (!kPlainNumber.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

export interface FractionDigits {
  min: number;
  max: number;
}

const kFormatters = new Map<string, Intl.NumberFormat>();

function formatter(locale: string | undefined, digits: FractionDigits): Intl.NumberFormat {
  const key = `${locale ?? ''}|${digits.min}|${digits.max}`;
  let f = kFormatters.get(key);
  if (!f) {
    const options: Intl.NumberFormatOptions = {
      minimumFractionDigits: digits.min,
      maximumFractionDigits: digits.max,
      useGrouping: false,
      numberingSystem: 'latn',
    };
    try {
      f = new Intl.NumberFormat(locale, options);
    } catch {
      f = new Intl.NumberFormat(undefined, options);
    }
    kFormatters.set(key, f);
  }
  return f;
}

// Any decimal digit of another script, as its Latin digit (Unicode keeps each script's digits in
// runs of ten starting at zero).
function latinDigits(text: string): string {
  return text.replace(/\p{Nd}/gu, (d) => {
    const cp = d.codePointAt(0)!;
    let start = cp;
    while (/\p{Nd}/u.test(String.fromCodePoint(start - 1))) start--;
    return String((cp - start) % 10);
  });
}

// The text a number field is filled with: empty for no value; otherwise the value in the locale's
// notation with the given fraction digits (exactly 4 unless told), Latin digits, no grouping, "-" as
// minus sign, and "." for any decimal sign other than "." or ",". Direction marks are left out.
export function formatDecimalField(value: number | null | undefined, locale?: string, digits: FractionDigits = { min: 4, max: 4 }): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  let out = '';
  for (const part of formatter(locale, digits).formatToParts(value)) {
    switch (part.type) {
      case 'integer':
      case 'fraction':
        out += latinDigits(part.value);
        break;
      case 'decimal':
        out += part.value === ',' ? ',' : '.';
        break;
      case 'minusSign':
        out += '-';
        break;
      default:
        break;
    }
  }
  // A value that rounds to zero is written without a sign.
  return /[1-9]/.test(out) ? out : out.replace('-', '');
}

// A value rounded to 4 fraction digits, as every edited number leaves the dialogs.
export function round4(value: number): number {
  const r = Math.round(Math.abs(value) * 1e4) / 1e4;
  return value < 0 ? -r : r;
}

// A sum of money rounded to the cent, halves away from zero as the decimal text reads
// (84.09999999999999 gives 84.1, 1.005 gives 1.01); null stays null.
export function roundCents(value: number | null): number | null {
  if (value === null || !Number.isFinite(value)) return value;
  const cents = Math.round(Number((Math.abs(value) * 100).toPrecision(15))) / 100;
  return value < 0 && cents !== 0 ? -cents : cents;
}
