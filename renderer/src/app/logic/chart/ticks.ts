// Which time-axis ticks the price chart draws and what each tick's label says.

import { dateFormatOf } from '../common/intl-formats';

export interface TimeTick {
  value: number;
  major?: boolean;
}

export const kMaxTimeTicks = 8;

// Marks the ticks to draw. Only ticks within [min, max] are candidates; up to 8 are all drawn.
// With more than 8 majors every k-th major from the first is drawn (k = majors ÷ 8 rounded up).
// Otherwise a spacing s = n ÷ 8 (at least 1) is used, or, when the majors lie at one constant
// index distance d, the smallest divisor of d below d that exceeds n ÷ 8. With majors, each
// stretch (g ticks before the first major, between two majors, g ticks after the last major,
// g = the mean major distance) is cut into equal steps of about ceil(s) ticks, both ends drawn;
// without majors every ceil(s)-th tick from the first is drawn.
export function thinTimeTicks(ticks: readonly TimeTick[], min: number, max: number): boolean[] {
  const shown = ticks.map(() => false);
  const candidates: number[] = [];
  ticks.forEach((t, i) => {
    if (t.value >= min && t.value <= max) candidates.push(i);
  });
  const n = candidates.length;
  const show = (position: number) => {
    if (position >= 0 && position < n) shown[candidates[position]] = true;
  };
  if (n <= kMaxTimeTicks) {
    candidates.forEach((_, p) => show(p));
    return shown;
  }
  const majors = candidates.flatMap((index, p) => (ticks[index].major ? [p] : []));
  if (majors.length > kMaxTimeTicks) {
    const k = Math.ceil(majors.length / kMaxTimeTicks);
    for (let j = 0; j < majors.length; j += k) show(majors[j]);
    return shown;
  }
  const base = Math.max(1, n / kMaxTimeTicks);
  let spacing = base;
  const gaps = majors.slice(1).map((p, j) => p - majors[j]);
  if (gaps.length > 0 && gaps.every((g) => g === gaps[0])) {
    const d = gaps[0];
    for (let div = 1; div < d; div++) {
      if (d % div === 0 && div > n / kMaxTimeTicks) {
        spacing = div;
        break;
      }
    }
  }
  const every = Math.ceil(spacing);
  if (majors.length === 0) {
    for (let p = 0; p < n; p += every) show(p);
    return shown;
  }
  const g = gaps.length > 0 ? Math.round(gaps.reduce((a, b) => a + b, 0) / gaps.length) : n;
  const stretch = (from: number, to: number) => {
    const length = to - from;
    if (length <= 0) {
      show(from);
      return;
    }
    const steps = Math.max(1, Math.floor(length / every));
    const step = length / steps;
    for (let j = 0; j <= steps; j++) show(from + Math.round(j * step));
  };
  stretch(Math.max(0, majors[0] - g), majors[0]);
  for (let j = 1; j < majors.length; j++) stretch(majors[j - 1], majors[j]);
  stretch(majors[majors.length - 1], Math.min(n - 1, majors[majors.length - 1] + g));
  return shown;
}

const two = (v: number) => String(v).padStart(2, '0');

// "<dd>-<Mon>-<yy>" (long) or "<dd>-<Mon>" (short) in local time, Mon the locale's short month name.
function dayLabel(ms: number, withYear: boolean, locale: string | undefined): string {
  const d = new Date(ms);
  const month = dateFormatOf(locale, { month: 'short' }).format(d);
  const day = `${two(d.getDate())}-${month}`;
  return withYear ? `${day}-${two(d.getFullYear() % 100)}` : day;
}

const localDay = (ms: number) => {
  const d = new Date(ms);
  return d.getFullYear() * 10_000 + d.getMonth() * 100 + d.getDate();
};

// The label of tick `index` given the drawn marks of thinTimeTicks. The first drawn tick, a tick
// not drawn, and a tick whose previous drawn tick lies in another local year get the long form; else
// the first drawn tick of its local day the short form; else the local time "HH:MM". So each local
// day is named once: a 25-hour day, whose ticks a fixed step of hours leaves at 23:00, is not named
// again at its end.
export function timeTickLabel(ticks: readonly TimeTick[], shown: readonly boolean[], index: number, locale?: string): string {
  if (!shown[index]) return dayLabel(ticks[index].value, true, locale || undefined);
  let previous = -1;
  for (let i = index - 1; i >= 0; i--) {
    if (shown[i]) {
      previous = i;
      break;
    }
  }
  return labelAfter(ticks, index, previous, locale);
}

// The label of a drawn tick whose previous drawn tick is `previous` (-1: none).
function labelAfter(ticks: readonly TimeTick[], index: number, previous: number, locale: string | undefined): string {
  const loc = locale || undefined;
  const tick = ticks[index];
  if (previous < 0) return dayLabel(tick.value, true, loc);
  const prevValue = ticks[previous].value;
  if (new Date(prevValue).getFullYear() !== new Date(tick.value).getFullYear()) return dayLabel(tick.value, true, loc);
  if (localDay(prevValue) !== localDay(tick.value)) return dayLabel(tick.value, false, loc);
  const d = new Date(tick.value);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Pixels kept free between two neighbouring time labels.
export const kTimeLabelGapPx = 8;

// Where the time axis draws: the times `min` and `max` at its two ends, `width` pixels apart.
export interface TimeAxisSpan {
  min: number;
  max: number;
  width: number;
}

// The drawn marks of thinTimeTicks less the ticks whose centred label would meet the label before it
// (`measure` gives a label's width in pixels), so no two labels of the axis overlap. The ticks are
// taken from the left; a label that meets the one before it is dropped, unless it is a major tick and
// the one before is not: then that one goes and the label is tried against the one before again
// (the first label grows to the long form, "29-May-26", and would otherwise push out the month's
// "01-Jun"). Labels are those of timeTickLabel for the marks answered.
export function separateTimeLabels(
  ticks: readonly TimeTick[],
  shown: readonly boolean[],
  span: TimeAxisSpan,
  measure: (label: string) => number,
  locale?: string,
  gap = kTimeLabelGapPx,
): boolean[] {
  const kept: { index: number; right: number }[] = [];
  const range = span.max - span.min;
  const pixel = (value: number) => (range > 0 ? ((value - span.min) / range) * span.width : 0);
  for (let i = 0; i < ticks.length; i++) {
    if (!shown[i]) continue;
    const x = pixel(ticks[i].value);
    for (;;) {
      const previous = kept.at(-1);
      const half = measure(labelAfter(ticks, i, previous?.index ?? -1, locale)) / 2;
      if (!previous || x - half >= previous.right + gap) {
        kept.push({ index: i, right: x + half });
        break;
      }
      if (!ticks[i].major || ticks[previous.index].major) break;
      kept.pop();
    }
  }
  const out = ticks.map(() => false);
  for (const k of kept) out[k.index] = true;
  return out;
}
