// Calendar days of quote times in the user's own zone: a quote belongs to the day its owner saw it on.

// The instant of a quote time text; null when it does not parse.
export function quoteInstant(time: string): number | null {
  const ms = Date.parse(time);
  return Number.isNaN(ms) ? null : ms;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// The local calendar day of a time ("YYYY-MM-DD"); null when the time does not parse.
export function localDayKey(time: string | Date): string | null {
  const d = typeof time === 'string' ? new Date(quoteInstant(time) ?? NaN) : time;
  if (Number.isNaN(d.getTime())) return null;
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// Whether a time falls on a local Saturday or Sunday; false when it does not parse.
export function isLocalWeekend(time: string | Date): boolean {
  const d = typeof time === 'string' ? new Date(quoteInstant(time) ?? NaN) : time;
  if (Number.isNaN(d.getTime())) return false;
  const day = d.getDay();
  return day === 0 || day === 6;
}

export interface TimedRow {
  id: string;
  timestamp: string;
}

// The rows to delete so that every local day keeps only its latest quote (the first listed of equal
// instants stays). Rows whose time does not parse are kept.
export function intradayDuplicateIds(rows: readonly TimedRow[]): string[] {
  const days = new Array<number>(rows.length);
  const latest = new Map<number, { index: number; at: number }>();
  const d = new Date(0);
  rows.forEach((row, index) => {
    const at = quoteInstant(row.timestamp);
    if (at === null) {
      days[index] = -1;
      return;
    }
    d.setTime(at);
    const day = d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate();
    days[index] = day;
    const kept = latest.get(day);
    if (!kept || at > kept.at) latest.set(day, { index, at });
  });
  const out: string[] = [];
  rows.forEach((row, index) => {
    const day = days[index];
    if (day !== -1 && latest.get(day)!.index !== index) out.push(row.id);
  });
  return out;
}

// The rows on a local Saturday or Sunday.
export function weekendIds(rows: readonly TimedRow[]): string[] {
  const d = new Date(0);
  const out: string[] = [];
  for (const row of rows) {
    const at = quoteInstant(row.timestamp);
    if (at === null) continue;
    d.setTime(at);
    const day = d.getDay();
    if (day === 0 || day === 6) out.push(row.id);
  }
  return out;
}
