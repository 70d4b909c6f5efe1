// The import-server form: its values, the record it saves, the checks before a save or a test, and
// the local re-extraction of a test answer. The re-extraction reads times and numbers exactly as the
// core's historical import does, so the preview shows the rows (and times) an import would store.
import { ImportFormat, type HistoricalImportTestResultOut, type HistoricalQuoteRowOut } from '../contract.generated';
import type { Loose } from '../models';
import type { ImportServer } from '../models';
import { parseNumber } from '../common/number-format';
import { trimWhiteSpace } from '../quotes/live-evaluation';

export interface ImportServerFormValue {
  name: string;
  url: string;
  info: string;
  symbolSearchUrl: string;
  numberFormat: string;
  format: string;
  timeField: string;
  priceField: string;
  openField: string;
  lowField: string;
  highField: string;
  volumeField: string;
  fromDate: string;
  toDate: string;
}

export type ExtractedRow = HistoricalQuoteRowOut;

export type TestResult = Loose<HistoricalImportTestResultOut, 'error'>;

export const kDefaultTestSymbol = 'GOOG';
export const kNameRequired = 'Name is required.';
export const kUrlRequired = 'URL is required.';
export const kTimeFieldRequired = 'Date/time field is required.';
export const kPriceFieldRequired = 'Price field is required.';
export const kFromRequired = 'From date is required.';
export const kToRequired = 'To date is required.';
export const kTestNeedsNameAndUrl = 'Name and URL are required before testing.';
export const kTestNeedsSymbolAndRange = 'Symbol and date range are required.';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');
const utcDateText = (d: Date) => `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;

// A new server's form: the test range is the 30 days up to today's UTC date.
export function emptyImportServerForm(now: Date): ImportServerFormValue {
  return {
    name: '',
    url: '',
    info: '',
    symbolSearchUrl: '',
    numberFormat: 'en-US',
    format: ImportFormat.json,
    timeField: '',
    priceField: '',
    openField: '',
    lowField: '',
    highField: '',
    volumeField: '',
    fromDate: utcDateText(new Date(now.getTime() - 30 * 86_400_000)),
    toDate: utcDateText(now),
  };
}

export function importServerFormFrom(server: ImportServer, now: Date): ImportServerFormValue {
  return {
    ...emptyImportServerForm(now),
    name: server.name ?? '',
    url: server.url ?? '',
    info: server.info ?? '',
    symbolSearchUrl: server.symbolSearchUrl ?? '',
    numberFormat: server.numberFormat || 'en-US',
    format: server.format || ImportFormat.json,
    timeField: server.timeField ?? '',
    priceField: server.priceField ?? '',
    openField: server.openField ?? '',
    lowField: server.lowField ?? '',
    highField: server.highField ?? '',
    volumeField: server.volumeField ?? '',
  };
}

export type FieldErrors = Partial<Record<'name' | 'url' | 'timeField' | 'priceField' | 'fromDate' | 'toDate', string>>;

export function saveErrors(v: ImportServerFormValue): FieldErrors {
  const e: FieldErrors = {};
  if (!v.name.trim()) e.name = kNameRequired;
  if (!v.url.trim()) e.url = kUrlRequired;
  if (!v.timeField.trim()) e.timeField = kTimeFieldRequired;
  if (!v.priceField.trim()) e.priceField = kPriceFieldRequired;
  return e;
}

const optional = (text: string) => (text.trim() === '' ? undefined : text.trim());

// The record a form stands for; it always asks for days ("1d"), also when an edited server held
// another interval. It carries no update time: the core stamps it.
export function importServerRecord(v: ImportServerFormValue): ImportServer {
  const record: ImportServer = {
    name: v.name.trim(),
    url: v.url.trim(),
    numberFormat: v.numberFormat,
    format: v.format,
    interval: '1d',
    timeField: v.timeField.trim(),
    priceField: v.priceField.trim(),
  };
  const optionals = {
    info: optional(v.info),
    symbolSearchUrl: optional(v.symbolSearchUrl),
    openField: optional(v.openField),
    lowField: optional(v.lowField),
    highField: optional(v.highField),
    volumeField: optional(v.volumeField),
  };
  for (const [key, value] of Object.entries(optionals)) {
    if (value !== undefined) (record as unknown as Record<string, string>)[key] = value;
  }
  return record;
}

export interface TestRequest {
  server: ImportServer;
  symbol: string;
  fromDate: string;
  toDate: string;
}

// The request of a live test, or the error that stops it.
export function testRequest(v: ImportServerFormValue, symbol: string): TestRequest | { error: string } {
  if (!v.name.trim() || !v.url.trim()) return { error: kTestNeedsNameAndUrl };
  const s = symbol.trim().toUpperCase();
  const fromDate = v.fromDate.trim();
  const toDate = v.toDate.trim();
  if (!s || !fromDate || !toDate) return { error: kTestNeedsSymbolAndRange };
  return { server: importServerRecord(v), symbol: s, fromDate, toDate };
}

// "<n> B" below 1024 bytes, else kilobytes with two decimals.
export function payloadSizeText(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(2)} KB`;
}

export const cellText = (value: number | null | undefined) => (value === null || value === undefined ? '-' : String(value));

// --- times ------------------------------------------------------------------------------------------

const kMinSeconds = -62_135_596_800; // 0001-01-01T00:00:00Z
const kMaxSeconds = 253_402_300_799; // 9999-12-31T23:59:59Z
const kMillisecondThreshold = 100_000_000_000n;
const kInt64Max = 9_223_372_036_854_775_807n;

const inCalendar = (seconds: number | null): number | null => (seconds !== null && seconds >= kMinSeconds && seconds <= kMaxSeconds ? seconds : null);

// An instant as "YYYY-MM-DDTHH:MM:SS+00:00".
function utcForm(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}+00:00`;
}

function localWallClock(year: number, month: number, day: number, hour: number): Date {
  const d = new Date(2000, 0, 1, 0, 0, 0, 0);
  d.setFullYear(year, month - 1, day);
  d.setHours(hour, 0, 0, 0);
  return d;
}

// 20:00:00 local time of a date as epoch seconds, when that time exists exactly once.
function marketCloseOf(year: number, month: number, day: number): number | null {
  const d = localWallClock(year, month, day, 20);
  const isClose = (ms: number) => {
    const x = new Date(ms);
    return x.getFullYear() === year && x.getMonth() === month - 1 && x.getDate() === day && x.getHours() === 20 && x.getMinutes() === 0 && x.getSeconds() === 0;
  };
  if (!isClose(d.getTime())) return null;
  if (isClose(d.getTime() - 3_600_000) || isClose(d.getTime() + 3_600_000)) return null;
  return d.getTime() / 1000;
}

// An instant on local midnight moves to 20:00 local of that date; any other stays.
function withMarketClose(seconds: number): number | null {
  const d = new Date(seconds * 1000);
  if (d.getHours() !== 0 || d.getMinutes() !== 0 || d.getSeconds() !== 0) return seconds;
  return marketCloseOf(d.getFullYear(), d.getMonth() + 1, d.getDate());
}

function daysInMonth(year: number, month: number): number {
  const d = new Date(Date.UTC(2000, month, 0));
  d.setUTCFullYear(year, month, 0);
  return d.getUTCDate();
}

const kCalendarDate = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;
const kRfc3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function rfc3339Seconds(text: string): number | null {
  const m = kRfc3339.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi] = [1, 2, 3, 4, 5].map((i) => Number(m[i]));
  let se = Number(m[6]);
  let offset = 0;
  if (!m[8]) {
    const [oh, om] = [Number(m[10]), Number(m[11])];
    if (oh > 23 || om > 59) return null;
    offset = (oh * 3600 + om * 60) * (m[9] === '-' ? -1 : 1);
  }
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 60) return null;
  if (d < 1 || d > daysInMonth(y, mo)) return null;
  if (se === 60) se = 59;
  const day = new Date(Date.UTC(2000, 0, 1));
  day.setUTCFullYear(y, mo - 1, d);
  return day.getTime() / 1000 + h * 3600 + mi * 60 + se - offset;
}

function fromRfc3339(text: string): string | null {
  const instant = inCalendar(rfc3339Seconds(text));
  if (instant === null) return null;
  const moved = inCalendar(withMarketClose(instant));
  if (moved === null) return null;
  return moved === instant ? text : utcForm(moved);
}

// Epoch seconds; magnitudes of 10^11 and above are milliseconds.
function fromEpoch(value: bigint): string | null {
  let seconds = value;
  if (value >= kMillisecondThreshold || value <= -kMillisecondThreshold) {
    seconds = value / 1000n;
    if (value % 1000n < 0n) seconds -= 1n;
  }
  if (seconds < BigInt(kMinSeconds) || seconds > BigInt(kMaxSeconds)) return null;
  return utcForm(Number(seconds));
}

// A time text of an import server's answer as the time the import stores: a bare date is 20:00
// local time of that date; digits alone are epoch seconds (or milliseconds); an RFC 3339 time (or
// one once "Z" is appended) stays as written unless it falls on local midnight, which moves it to
// 20:00 local. Null when nothing reads or the time lies outside the years 0001 to 9999.
export function historicalTime(raw: string): string | null {
  const text = trimWhiteSpace(raw);
  if (!text) return null;
  const date = kCalendarDate.exec(text);
  if (date) {
    const [y, mo, d] = [1, 2, 3].map((i) => Number(date[i]));
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return null;
    const close = inCalendar(marketCloseOf(y, mo, d));
    return close === null ? null : utcForm(close);
  }
  if (/^\d+$/.test(text)) {
    const value = BigInt(text);
    return value > kInt64Max ? null : fromEpoch(value);
  }
  return fromRfc3339(text) ?? fromRfc3339(`${text}Z`);
}

// --- answers ----------------------------------------------------------------------------------------

export interface Extraction {
  rows: ExtractedRow[];
  message: string | null;
}

const noMatch = (what: 'time' | 'price', field: string): Extraction => ({ rows: [], message: `No match found for ${what} field/path: ${field}` });

// The rows of a held answer under the form's current format, fields and number format.
// The rows within the local days fromDate..toDate ("YYYY-MM-DD", both included), as the core keeps
// them after a download; rows whose time does not read, and all rows when a date does not, stay.
export function rowsInRange(rows: readonly ExtractedRow[], fromDate: string, toDate: string): ExtractedRow[] {
  const day = (text: string) => /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  const from = day(fromDate);
  const to = day(toDate);
  if (!from || !to) return [...rows];
  const start = new Date(Number(from[1]), Number(from[2]) - 1, Number(from[3])).getTime();
  const end = new Date(Number(to[1]), Number(to[2]) - 1, Number(to[3]), 23, 59, 59).getTime();
  return rows.filter((r) => {
    const t = Date.parse(r.timestamp);
    return Number.isNaN(t) || (t >= start && t < end + 1000);
  });
}

export function extractRows(body: string, server: ImportServer): Extraction {
  const format = server.format.toLowerCase();
  if (format === ImportFormat.csv) return extractCsv(body, server);
  if (format === ImportFormat.json) return extractJson(body, server);
  return { rows: [], message: `Unsupported historical format: ${server.format}` };
}

function csvFields(line: string, delimiter: string): string[] {
  const fields = [''];
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '"') {
      if (quoted && line[i + 1] === '"') {
        fields[fields.length - 1] += '"';
        i++;
      } else {
        quoted = !quoted;
      }
    } else if (c === delimiter && !quoted) {
      fields.push('');
    } else {
      fields[fields.length - 1] += c;
    }
  }
  return fields.map(trimWhiteSpace);
}

// Letter case of A-Z only is ignored, as the core compares column names.
const asciiLower = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const asciiEquals = (a: string, b: string) => asciiLower(a) === asciiLower(b);

function extractCsv(rawBody: string, server: ImportServer): Extraction {
  const body = rawBody.startsWith('\ufeff') ? rawBody.slice(1) : rawBody;
  const lines = body
    .split('\n')
    .map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l))
    .filter((l) => trimWhiteSpace(l) !== '');
  if (lines.length === 0) return { rows: [], message: null };
  const delimiter = lines[0].includes(';') ? ';' : ',';
  const header = csvFields(lines[0], delimiter);
  const column = (name: string | undefined) => (name === undefined ? -1 : header.findIndex((h) => asciiEquals(h, name)));
  const timeCol = column(server.timeField);
  if (timeCol < 0) return noMatch('time', server.timeField);
  const priceCol = column(server.priceField);
  if (priceCol < 0) return noMatch('price', server.priceField);
  const [openCol, lowCol, highCol, volumeCol] = [server.openField, server.lowField, server.highField, server.volumeField].map(column);
  const rows: ExtractedRow[] = [];
  for (const line of lines.slice(1)) {
    const fields = csvFields(line, delimiter);
    const timestamp = historicalTime(fields[timeCol] ?? '');
    if (timestamp === null) continue;
    const price = parseNumber(fields[priceCol] ?? '', server.numberFormat);
    if (price === null) continue;
    const value = (col: number) => (col < 0 || col >= fields.length ? null : parseNumber(fields[col], server.numberFormat));
    rows.push({ timestamp, price, open: value(openCol), low: value(lowCol), high: value(highCol), volume: value(volumeCol) });
  }
  return { rows, message: null };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// A dotted path with bracketed indexes from the root; undefined when it leads nowhere.
export function jsonAt(root: unknown, path: string): unknown {
  let current: unknown = root;
  for (const piece of path.split('.')) {
    if (piece === '') continue;
    const bracket = piece.indexOf('[');
    const key = bracket < 0 ? piece : piece.slice(0, bracket);
    if (key !== '') {
      if (!isObject(current) || !Object.prototype.hasOwnProperty.call(current, key)) return undefined;
      current = current[key];
    }
    if (bracket < 0) continue;
    let rest = piece.slice(bracket);
    while (rest.startsWith('[')) {
      const close = rest.indexOf(']');
      if (close < 0) return undefined;
      const index = /^\+?\d+$/.exec(rest.slice(1, close)) ? Number(rest.slice(1, close).replace('+', '')) : NaN;
      if (!Array.isArray(current) || !Number.isInteger(index) || index >= current.length) return undefined;
      current = current[index];
      rest = rest.slice(close + 1);
    }
  }
  return current;
}

// Object members in the order the core visits them (by key).
const membersOf = (v: Record<string, unknown>): unknown[] =>
  Object.keys(v)
    .sort()
    .map((k) => v[k]);

function selectChildren(node: unknown, selector: { name?: string; index?: number; wildcard?: boolean }): unknown[] {
  if (selector.wildcard) return Array.isArray(node) ? node : isObject(node) ? membersOf(node) : [];
  if (selector.name !== undefined) return isObject(node) && Object.hasOwn(node, selector.name) ? [node[selector.name]] : [];
  if (!Array.isArray(node) || selector.index === undefined) return [];
  const i = selector.index < 0 ? node.length + selector.index : selector.index;
  return i >= 0 && i < node.length ? [node[i]] : [];
}

function withDescendants(node: unknown, out: unknown[]): void {
  out.push(node);
  if (Array.isArray(node)) node.forEach((c) => withDescendants(c, out));
  else if (isObject(node)) membersOf(node).forEach((c) => withDescendants(c, out));
}

// The nodelist of a JSONPath query of the common forms: "$" followed by ".name", ".*", "[n]",
// "[*]", "['name']" or '["name"]' steps, each also after ".." (descendants). Null for any other
// form (filters, slices, unions, escapes): the core reads those, the page cannot preview them.
export function jsonPathNodes(root: unknown, path: string): unknown[] | null {
  if (!path.startsWith('$')) return null;
  const step = /^(\.\.|\.)?(?:([A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)|(\*))|^(\.\.)?\[(?:(\*)|(-?(?:0|[1-9]\d*))|'([^'\\]*)'|"([^"\\]*)")\]/;
  let nodes: unknown[] = [root];
  let rest = path.slice(1);
  while (rest !== '') {
    const m = step.exec(rest);
    if (!m || (m[1] === undefined && m[2] !== undefined) || (m[1] === undefined && m[3] !== undefined)) return null;
    const descendant = m[1] === '..' || m[4] === '..';
    const selector =
      m[3] !== undefined || m[5] !== undefined ? { wildcard: true } : m[6] !== undefined ? { index: Number(m[6]) } : { name: m[2] ?? m[7] ?? m[8] };
    const from: unknown[] = [];
    if (descendant) nodes.forEach((n) => withDescendants(n, from));
    else from.push(...nodes);
    nodes = from.flatMap((n) => selectChildren(n, selector));
    rest = rest.slice(m[0].length);
  }
  return nodes;
}

const isList = (value: unknown): value is unknown[] => Array.isArray(value);

// The values a path names: a JSONPath query ("$...") by its nodelist (one array selected whole gives
// its elements), any other path with one fan-out at its first "[]"; undefined when absent, null for
// a JSONPath the page cannot read (see jsonPathNodes).
export function jsonSeries(root: unknown, rawPath: string): unknown[] | undefined | null {
  const path = trimWhiteSpace(rawPath);
  if (!path) return undefined;
  if (path.startsWith('$')) {
    const nodes = jsonPathNodes(root, path);
    if (nodes === null) return null;
    if (nodes.length === 0) return undefined;
    const only = nodes.length === 1 ? nodes[0] : undefined;
    return isList(only) ? only : nodes;
  }
  const fan = path.indexOf('[]');
  if (fan < 0) {
    const value = jsonAt(root, path);
    if (value === undefined) return undefined;
    return isList(value) ? value : [value];
  }
  const prefix = path.slice(0, fan).replace(/\.+$/, '');
  const rest = path.slice(fan + 2).replace(/^\.+/, '');
  const array = prefix === '' ? root : jsonAt(root, prefix);
  if (!isList(array)) return undefined;
  if (rest === '') return array;
  const out: unknown[] = [];
  for (const element of array) {
    const value = jsonAt(element, rest);
    if (value === undefined) return undefined;
    out.push(value);
  }
  return out;
}

function jsonNumber(value: unknown, numberFormat: string): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string') return parseNumber(trimWhiteSpace(value), numberFormat);
  return null;
}

function jsonTime(value: unknown): string | null {
  if (typeof value === 'number') return Number.isInteger(value) ? fromEpoch(BigInt(value)) : null;
  if (typeof value === 'string') return historicalTime(value);
  return null;
}

function extractJson(body: string, server: ImportServer): Extraction {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch (err) {
    return { rows: [], message: `Historical JSON parse failed: ${err instanceof Error ? err.message : String(err)}` };
  }
  const fields = [server.timeField, server.priceField, server.openField, server.lowField, server.highField, server.volumeField];
  const series = fields.map((field) => (field ? jsonSeries(doc, field) : undefined));
  const unread = fields.find((field, i) => field && series[i] === null);
  if (unread) return { rows: [], message: `${kJsonPathNoPreview} ${unread}` };
  const [times, prices, opens, lows, highs, volumes] = series as (unknown[] | undefined)[];
  if (!times) return noMatch('time', server.timeField);
  if (!prices) return noMatch('price', server.priceField);
  const rows: ExtractedRow[] = [];
  for (let i = 0; i < Math.min(times.length, prices.length); i++) {
    const timestamp = jsonTime(times[i]);
    if (timestamp === null) continue;
    const price = jsonNumber(prices[i], server.numberFormat);
    if (price === null) continue;
    const value = (s: unknown[] | undefined) => (s && i < s.length ? jsonNumber(s[i], server.numberFormat) : null);
    rows.push({ timestamp, price, open: value(opens), low: value(lows), high: value(highs), volume: value(volumes) });
  }
  return { rows, message: null };
}

export const kJsonPathNoPreview = 'Press Test to read the rows with this JSONPath:';

// --- raw answer view --------------------------------------------------------------------------------

export type JsonTokenKind = 'key' | 'string' | 'number' | 'boolean' | 'null' | 'plain';
export interface JsonToken {
  kind: JsonTokenKind;
  text: string;
}

// A JSON answer re-indented by two spaces and cut into coloured tokens; null when it does not parse.
export function jsonTokens(body: string): JsonToken[] | null {
  let pretty: string;
  try {
    pretty = JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return null;
  }
  if (pretty === undefined) return null;
  const tokens: JsonToken[] = [];
  const pattern = /("(?:\\.|[^"\\])*")(\s*:)?|\b(true|false)\b|\b(null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;
  let last = 0;
  for (let m = pattern.exec(pretty); m; m = pattern.exec(pretty)) {
    if (m.index > last) tokens.push({ kind: 'plain', text: pretty.slice(last, m.index) });
    if (m[1]) {
      tokens.push({ kind: m[2] ? 'key' : 'string', text: m[1] });
      if (m[2]) tokens.push({ kind: 'plain', text: m[2] });
    } else if (m[3]) tokens.push({ kind: 'boolean', text: m[3] });
    else if (m[4]) tokens.push({ kind: 'null', text: m[4] });
    else tokens.push({ kind: 'number', text: m[5] });
    last = pattern.lastIndex;
  }
  if (last < pretty.length) tokens.push({ kind: 'plain', text: pretty.slice(last) });
  return tokens;
}
