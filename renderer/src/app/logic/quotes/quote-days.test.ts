import { afterEach, describe, expect, it } from 'vitest';

import { intradayDuplicateIds, isLocalWeekend, localDayKey, weekendIds } from './quote-days';

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

describe('local quote days', () => {
  it('takes the day and weekday from the user zone', () => {
    // [zone, time, local day, weekend]
    const cases: [string, string, string | null, boolean][] = [
      // A Friday close at 20:00 in New York is Saturday in UTC: still Friday here.
      ['America/New_York', '2026-03-07T01:00:00.000Z', '2026-03-06', false],
      ['America/New_York', '2026-03-07T05:00:00.000Z', '2026-03-07', true],
      // Saturday 01:00 in Tokyo is Friday in UTC: a weekend quote for its owner.
      ['Asia/Tokyo', '2026-03-06T16:00:00.000Z', '2026-03-07', true],
      ['Asia/Tokyo', '2026-03-08T14:59:00.000Z', '2026-03-08', true],
      ['Asia/Tokyo', '2026-03-08T15:00:00.000Z', '2026-03-09', false],
      // Berlin moves its clocks on 2026-03-29: 23:30 local is 22:30 UTC before, 21:30 UTC after.
      ['Europe/Berlin', '2026-03-28T22:30:00.000Z', '2026-03-28', true],
      ['Europe/Berlin', '2026-03-29T21:30:00.000Z', '2026-03-29', true],
      ['Europe/Berlin', '2026-03-29T22:30:00.000Z', '2026-03-30', false],
      ['Europe/Berlin', '2026-03-29T22:00:00+01:00', '2026-03-29', true],
      ['UTC', 'not a time', null, false],
    ];
    for (const [zone, time, day, weekend] of cases) {
      process.env.TZ = zone;
      expect(localDayKey(time), `${zone} ${time}`).toBe(day);
      expect(isLocalWeekend(time), `${zone} ${time}`).toBe(weekend);
    }
  });

  it('keeps the latest quote of every local day and finds the weekend ones', () => {
    process.env.TZ = 'America/New_York';
    const rows = [
      { id: 'a', timestamp: '2026-03-06T15:00:00.000Z' }, // Fri 10:00
      { id: 'b', timestamp: '2026-03-07T01:00:00.000Z' }, // Fri 20:00 (UTC Saturday)
      { id: 'c', timestamp: '2026-03-06T04:30:00.000Z' }, // Thu 23:30 (UTC Friday)
      { id: 'd', timestamp: '2026-03-07T15:00:00.000Z' }, // Sat
      { id: 'e', timestamp: '2026-03-07T15:00:00+00:00' }, // Sat, the same instant written otherwise
      { id: 'f', timestamp: 'bad' },
    ];
    expect(intradayDuplicateIds(rows)).toEqual(['a', 'e']);
    expect(weekendIds(rows)).toEqual(['d', 'e']);
  });
});
