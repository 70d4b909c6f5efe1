import { readFileSync } from 'node:fs';
import { afterAll, describe, expect, it } from 'vitest';

import { localDateText, nextDueDate, nextOccurrence, occurrenceText, parseTemplateTime } from './recurring';
import type { RecurringFrequency } from '../contract.generated';

interface Vector {
  name: string;
  zone?: string;
  frequency: RecurringFrequency; // one case names a frequency no template can have (its next is null)
  start_date: string;
  end_date?: string;
  last_generated_date?: string;
  next: string | null;
  local?: Record<string, string>;
}

const vectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/recurring-next.json', import.meta.url), 'utf8')) as { cases: Vector[] };

const originalTz = process.env['TZ'];
afterAll(() => {
  process.env['TZ'] = originalTz;
});

describe('next occurrence (shared vectors)', () => {
  it.each(vectors.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const zone = c.zone ?? 'UTC';
    process.env['TZ'] = zone;
    const next = nextOccurrence(c);
    expect(next && occurrenceText(next)).toBe(c.next);
    if (c.next === null) expect(nextDueDate(c)).toBeNull();
    if (c.local?.[zone] !== undefined) expect(nextDueDate(c), `due in ${zone}`).toBe(c.local[zone]);
    for (const [other, day] of Object.entries(c.local ?? {})) {
      process.env['TZ'] = other;
      expect(next && localDateText(next), other).toBe(day);
    }
  });
});

describe('parseTemplateTime', () => {
  // In Los Angeles: a date alone is local midnight there, a date-time keeps its offset.
  it.each([
    ['2024-03-05', '2024-03-05T08:00:00.000Z'],
    ['2024-03-10', '2024-03-10T08:00:00.000Z'],
    ['2024-03-11', '2024-03-11T07:00:00.000Z'],
    ['2024-03-05T10:00:00+02:00', '2024-03-05T08:00:00.000Z'],
    ['2024-03-05 10:00:00.5z', '2024-03-05T10:00:00.500Z'],
    ['2024-03-05T10:00:00-00:30', '2024-03-05T10:30:00.000Z'],
  ])('%s is %s', (text, iso) => {
    process.env['TZ'] = 'America/Los_Angeles';
    expect(parseTemplateTime(text)!.toISOString()).toBe(iso);
  });

  it.each(['2024-02-30', '2024-03-05T10:00', '2024-03-05T10:00:00', '2024-03-05T25:00:00Z', '', null])('%j is no time', (text) => {
    expect(parseTemplateTime(text)).toBeNull();
  });
});
