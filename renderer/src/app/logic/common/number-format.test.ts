import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import { NUMBER_FORMATS, parseNumber } from './number-format';

interface Case {
  value: string;
  format: string;
  want: number | null;
}
const vectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/number-format.json', import.meta.url), 'utf8')) as { cases: Case[] };

describe('parseNumber', () => {
  it('reads the shared vectors as the core does', () => {
    expect(vectors.cases.length).toBeGreaterThan(0);
    for (const c of vectors.cases) {
      const got = parseNumber(c.value, c.format);
      const label = `${JSON.stringify(c.value)} under ${JSON.stringify(c.format)}`;
      if (c.want === null) expect(got, label).toBeNull();
      else expect(got, label).toBeCloseTo(c.want, 9);
    }
  });

  it('reads every offered format by its own separators', () => {
    const cases: [string, string, number][] = [
      ['en-US', '1,234.56', 1234.56],
      ['en-GB', '1,234.56', 1234.56],
      ['de-DE', '1.234,56', 1234.56],
      ['fr-FR', '1 234,56', 1234.56],
      ['it-IT', '1.234,56', 1234.56],
      ['es-ES', '1.234,56', 1234.56],
      ['pt-BR', '1.234,56', 1234.56],
      ['ja-JP', '1,234.56', 1234.56],
    ];
    expect(NUMBER_FORMATS.map((f) => f.value)).toEqual(cases.map((c) => c[0]));
    for (const [format, sample, want] of cases) {
      expect(NUMBER_FORMATS.find((f) => f.value === format)?.label).toBe(`${format}  —  ${sample}`);
      expect(parseNumber(sample, format), format).toBe(want);
    }
  });
});
