// The number formats of quote servers and the one rule that reads a price text under them. The core
// reads downloaded prices by the same rule, so a value read here is the value the refresh stores.

export interface NumberFormatOption {
  readonly value: string;
  readonly label: string;
}

// The formats a server may choose, in the order they are offered.
export const NUMBER_FORMATS: readonly NumberFormatOption[] = [
  { value: 'en-US', label: 'en-US  —  1,234.56' },
  { value: 'en-GB', label: 'en-GB  —  1,234.56' },
  { value: 'de-DE', label: 'de-DE  —  1.234,56' },
  { value: 'fr-FR', label: 'fr-FR  —  1 234,56' },
  { value: 'it-IT', label: 'it-IT  —  1.234,56' },
  { value: 'es-ES', label: 'es-ES  —  1.234,56' },
  { value: 'pt-BR', label: 'pt-BR  —  1.234,56' },
  { value: 'ja-JP', label: 'ja-JP  —  1,234.56' },
];

interface Separators {
  readonly decimal: string;
  readonly grouping: readonly string[];
}

const kPointDecimal: Separators = { decimal: '.', grouping: [','] };
const kCommaDecimal: Separators = { decimal: ',', grouping: ['.'] };
const kCommaDecimalSpaceGrouping: Separators = { decimal: ',', grouping: [' ', '\u00a0', '\u202f'] };

const kSeparators: Readonly<Record<string, Separators>> = {
  'en-us': kPointDecimal,
  'en-gb': kPointDecimal,
  'ja-jp': kPointDecimal,
  'de-de': kCommaDecimal,
  'it-it': kCommaDecimal,
  'es-es': kCommaDecimal,
  'pt-br': kCommaDecimal,
  'fr-fr': kCommaDecimalSpaceGrouping,
};

// Lower-cases A-Z only, so that no other letter ever matches a format name.
const asciiLower = (text: string) => text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));

function separatorsOf(numberFormat: string): Separators {
  const name = asciiLower(numberFormat);
  const offered = Object.prototype.hasOwnProperty.call(kSeparators, name) ? kSeparators[name] : undefined;
  if (offered) return offered;
  return name.startsWith('de') ? kCommaDecimal : kPointDecimal;
}

// Sign, digits with at most one point and at least one digit, optional exponent; the whole text.
const kDecimalGrammar = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// Reads a price text under a server's number format; null when it does not read or is not finite.
// The offered formats (any ASCII case) name their separators:
//   en-US, en-GB, ja-JP              decimal ".", grouping ","
//   de-DE, it-IT, es-ES, pt-BR       decimal ",", grouping "."
//   fr-FR                            decimal ",", grouping U+0020, U+00A0 and U+202F
// Any other format beginning with "de" (any case) reads as de-DE, every other one as en-US.
// Every grouping character is dropped and the decimal separator becomes "."; the rest must be, as a
// whole, an optional sign, digits with at most one point and at least one digit, and an optional
// exponent. No other character is allowed, white space that is not grouping included (callers trim).
// A magnitude too small reads as zero; one too large, "nan" and "inf" read as nothing.
export function parseNumber(value: string, numberFormat: string): number | null {
  const separators = separatorsOf(numberFormat);
  let text = '';
  for (const c of value) {
    if (separators.grouping.includes(c)) continue;
    text += c === separators.decimal ? '.' : c;
  }
  if (!kDecimalGrammar.test(text)) return null;
  const result = Number(text);
  if (!Number.isFinite(result)) return null;
  return result;
}
