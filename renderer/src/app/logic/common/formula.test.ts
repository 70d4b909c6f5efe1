import { describe, expect, it } from 'vitest';

import { evaluateFormula, evaluateSplitFormula, isFormula, isValidSplitFormula } from './formula';

describe('evaluateFormula', () => {
  it.each([
    ['500/p', { p: 25 }, 20],
    ['550/u', { u: 11 }, 50],
    ['t*0.0025', { u: 20, p: 25, t: 500 }, 1.25],
    ['1,5*2', {}, 3],
    ['1.234,5 + 0,5', {}, 1235],
    ["1'000/4", {}, 250],
    ['-5', {}, -5],
    ['--5', {}, 5],
    ['2*-3', {}, -6],
    ['-(2+3)*+4', {}, -20],
    ['((1+2)*(3+4))/(2-(1/2))', {}, 14],
    ['8/2/2', {}, 2],
    ['10-4-3', {}, 3],
    ['2+3*4', {}, 14],
    ['q*2', { p: 1.5 }, 3],
    ['5-p', { p: -3 }, 8],
    ['.5+1.', {}, 1.5],
  ])('%s gives its value', (text, vars, value) => {
    expect(evaluateFormula(text, vars)).toEqual({ value });
  });

  it.each([
    ['', {}, 'Formula is empty'],
    ['   ', {}, 'Formula is empty'],
    ['p', { p: null }, 'Variable "p" is not set'],
    ['q+1', {}, 'Variable "q" is not set'],
    ['u*t', { u: 1, t: Number.NaN }, 'Variable "t" is not set'],
    ['5/0', {}, 'Formula resulted in invalid number'],
    ['0/0', {}, 'Formula resulted in invalid number'],
    ['5*x', {}, 'Formula contains invalid characters'],
    ['1e3*2', {}, 'Formula contains invalid characters'],
  ])('%j fails with its error', (text, vars, error) => {
    expect(evaluateFormula(text, vars)).toEqual({ error });
  });

  it.each(['(1+2', '2**3', '2*', '*2', '1.2.3+1', '()', '2(3)', '2p'])('%j is an invalid formula', (text) => {
    const r = evaluateFormula(text, { p: 2 });
    expect(r.error).toMatch(/^Invalid formula: \S/);
  });

  it('describes the fault', () => {
    expect(evaluateFormula('(1+2', {}).error).toBe('Invalid formula: missing ")"');
    expect(evaluateFormula('2**3', {}).error).toBe('Invalid formula: unexpected "*" at position 3');
    expect(evaluateFormula('2+', {}).error).toBe('Invalid formula: unexpected end of formula');
  });
});

describe('isFormula', () => {
  it.each([
    ['500/p', true],
    ['-5', true],
    ['(2)', true],
    ['t', true],
    ['5x', false],
    ['1,234.5', false],
    ['1e3', false],
    ['', false],
  ])('%j → %s', (text, yes) => {
    expect(isFormula(text)).toBe(yes);
  });
});

describe('split formulas', () => {
  it.each([
    ['q/2', 100, 50],
    ['1/q', 4, 0.25],
    [' q * 2 ', 1.5, 3],
    ['q+0.5', 1, 1.5],
    ['(q-1)/2', 5, 2],
  ])('%j of %d is %d', (formula, q, value) => {
    expect(evaluateSplitFormula(formula, q)).toEqual({ value });
  });

  it.each(['q/2,5', '2/3', 'q^2', 'p/2', ''])('%j is not a valid split formula', (formula) => {
    expect(isValidSplitFormula(formula)).toBe(false);
    expect(evaluateSplitFormula(formula, 10).error).toBeDefined();
  });

  it('a valid-looking formula can still fail to evaluate', () => {
    expect(isValidSplitFormula('2*q+')).toBe(true);
    expect(evaluateSplitFormula('2*q+', 3).error).toMatch(/^Invalid formula: /);
    expect(evaluateSplitFormula('1/q', 0).error).toBe('Formula resulted in invalid number');
  });
});
