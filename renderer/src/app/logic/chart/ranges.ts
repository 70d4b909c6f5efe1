// Time ranges of the price chart and the window each one asks the core for.

import { ChartRange as ChartChoice, chartRangeNames } from '../contract.generated';

export { ChartChoice };
export const CHART_RANGES = chartRangeNames;
// "Custom" names a dragged window; it is never stored and never chosen.
export type ChartRange = ChartChoice | 'Custom';

const kRangeDays: Readonly<Record<string, number>> = {
  [ChartChoice['1D']]: 1,
  [ChartChoice['1W']]: 7,
  [ChartChoice['1M']]: 30,
  [ChartChoice['1Y']]: 365,
  [ChartChoice['5Y']]: 1825,
} satisfies Record<Exclude<ChartChoice, typeof ChartChoice.Max>, number>;
const kDayMs = 86_400_000;
const kMinuteMs = 60_000;
export const kHistoryEnd = '9999-12-31T23:59:59.999Z';
export const kHistoryStart = '1970-01-01T00:00:00.000Z';

// A stored or chosen range: trimmed and upper-cased, "1D".."5Y" stand for themselves, anything else
// (absent, "ALL", "Custom", a number) is "Max".
export function normalizeChartRange(value: unknown): ChartChoice {
  if (typeof value !== 'string') return ChartChoice.Max;
  const upper = value.trim().toUpperCase();
  return upper in kRangeDays ? (upper as ChartChoice) : ChartChoice.Max;
}

export function isKnownRange(value: unknown): value is ChartRange {
  return value === 'Custom' || (CHART_RANGES as readonly unknown[]).includes(value);
}

export interface RangeWindow {
  from: string;
  to: string;
}

// The history window of a range at `nowMs`: "from" is the current minute minus the range's days
// (the epoch for "Max", "Custom" and anything unknown), "to" the end of time. Within one minute the
// texts stay equal, so cache keys do too.
export function rangeWindow(range: string, nowMs: number): RangeWindow {
  const days = kRangeDays[range];
  if (days === undefined || !Number.isFinite(nowMs)) return { from: kHistoryStart, to: kHistoryEnd };
  const minute = Math.floor(nowMs / kMinuteMs) * kMinuteMs;
  return { from: new Date(minute - days * kDayMs).toISOString(), to: kHistoryEnd };
}

export function historyCacheKey(itemId: string, window: RangeWindow): string {
  return `${itemId}|${window.from}|${window.to}`;
}
