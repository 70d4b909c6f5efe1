// Small arithmetic formulas of the number fields ("500/p", "550/u", "t*0.0025") and of split
// corrections ("q/2", "1/q"). A hand-written recursive-descent parser: numbers with an optional
// decimal point, binary + - * / (the last two binding tighter, all left to right), unary + and -,
// parentheses. No exponent notation and no power operator.
import { normalizeNumberSeparators } from './decimal';

export type FormulaResult = { value: number; error?: undefined } | { value?: undefined; error: string };

export interface FormulaVariables {
  u?: number | null; // units
  p?: number | null; // price per unit; "q" is another name for it
  t?: number | null; // total amount
}

export const kFormulaEmpty = 'Formula is empty';
export const kFormulaInvalidCharacters = 'Formula contains invalid characters';
export const kFormulaInvalidNumber = 'Formula resulted in invalid number';
export const kInvalidFormulaPrefix = 'Invalid formula: ';
export const variableNotSet = (letter: string) => `Variable "${letter}" is not set`;

class FormulaSyntaxError extends Error {}

// Evaluates `text` (only digits, operators, ".", parentheses and the letters of `vars`) with double
// precision. Throws FormulaSyntaxError with a description when the text is no valid expression.
function evaluateExpression(text: string, vars: Readonly<Record<string, number>>): number {
  let pos = 0;
  const describe = (at: number) => (at >= text.length ? 'unexpected end of formula' : `unexpected "${text[at]}" at position ${at + 1}`);
  const fail = (at: number): never => {
    throw new FormulaSyntaxError(describe(at));
  };

  const primary = (): number => {
    const c = text[pos];
    if (c === '(') {
      pos++;
      const v = sum();
      if (text[pos] !== ')') {
        if (pos >= text.length) throw new FormulaSyntaxError('missing ")"');
        fail(pos);
      }
      pos++;
      return v;
    }
    if (c !== undefined && Object.prototype.hasOwnProperty.call(vars, c)) {
      pos++;
      return vars[c];
    }
    const m = /^(?:\d+\.?\d*|\.\d+)/.exec(text.slice(pos));
    if (!m) return fail(pos);
    pos += m[0].length;
    return Number(m[0]);
  };

  const unary = (): number => {
    const c = text[pos];
    if (c === '-' || c === '+') {
      pos++;
      const v = unary();
      return c === '-' ? -v : v;
    }
    return primary();
  };

  const product = (): number => {
    let v = unary();
    for (;;) {
      const c = text[pos];
      if (c !== '*' && c !== '/') return v;
      pos++;
      const rhs = unary();
      v = c === '*' ? v * rhs : v / rhs;
    }
  };

  function sum(): number {
    let v = product();
    for (;;) {
      const c = text[pos];
      if (c !== '+' && c !== '-') return v;
      pos++;
      const rhs = product();
      v = c === '+' ? v + rhs : v - rhs;
    }
  }

  const value = sum();
  if (pos < text.length) fail(pos);
  return value;
}

function evaluateChecked(text: string, vars: Readonly<Record<string, number>>): FormulaResult {
  let value: number;
  try {
    value = evaluateExpression(text, vars);
  } catch (e) {
    if (e instanceof FormulaSyntaxError) return { error: kInvalidFormulaPrefix + e.message };
    throw e;
  }
  return Number.isFinite(value) ? { value } : { error: kFormulaInvalidNumber };
}

// A number field's formula with the values u, p (also q) and t. Separators are read as by
// parseDecimal; every variable used must have a finite value. Errors are the texts shown under the
// field: empty, unset variable, invalid characters, "Invalid formula: <fault>", non-finite result.
export function evaluateFormula(text: string, vars: FormulaVariables): FormulaResult {
  if (text.trim() === '') return { error: kFormulaEmpty };
  const s = normalizeNumberSeparators(text);
  const values: Record<string, number> = {};
  for (const letter of s) {
    if (!'upqt'.includes(letter) || letter in values) continue;
    const v = vars[letter === 'q' ? 'p' : (letter as 'u' | 'p' | 't')];
    if (typeof v !== 'number' || !Number.isFinite(v)) return { error: variableNotSet(letter) };
    values[letter] = v;
  }
  if (!/^[0-9+\-*/().upqt]*$/.test(s)) return { error: kFormulaInvalidCharacters };
  return evaluateChecked(s, values);
}

// A field's text is evaluated as a formula (instead of read as a number) when it holds a variable
// letter, an operator or a parenthesis; "-5" is thus a formula of value -5, "5x" is none.
export function isFormula(text: string): boolean {
  return /[uptq+\-*/()]/.test(text);
}

// A split correction is valid when its trimmed text holds only digits, "q", + - * / ".", white space
// and parentheses, and holds "q".
export function isValidSplitFormula(formula: string): boolean {
  const s = formula.trim();
  return s.includes('q') && /^[0-9q+\-*/.()\s]*$/.test(s);
}

// The split correction's value for an old price q; separators are not normalised (a "," is no valid
// character). An error text when the formula is invalid or does not evaluate to a finite number.
export function evaluateSplitFormula(formula: string, q: number): FormulaResult {
  if (!isValidSplitFormula(formula)) return { error: kFormulaInvalidCharacters };
  return evaluateChecked(formula.replace(/\s+/g, ''), { q });
}
