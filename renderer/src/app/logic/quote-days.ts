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
  const latest = new Map<string, { id: string; at: number }>();
  for (const row of rows) {
    const day = localDayKey(row.timestamp);
    const at = quoteInstant(row.timestamp);
    if (day === null || at === null) continue;
    const kept = latest.get(day);
    if (!kept || at > kept.at) latest.set(day, { id: row.id, at });
  }
  const keep = new Set([...latest.values()].map((k) => k.id));
  return rows.filter((row) => localDayKey(row.timestamp) !== null && !keep.has(row.id)).map((row) => row.id);
}

// The rows on a local Saturday or Sunday.
export function weekendIds(rows: readonly TimedRow[]): string[] {
  return rows.filter((row) => isLocalWeekend(row.timestamp)).map((row) => row.id);
}
