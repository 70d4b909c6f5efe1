// The live test of a quote server: the downloaded page read again on every edit by the refresh's own
// rules (selector, pattern, number format, JSONPath), the search in the downloaded text, the selector
// proposals, and the records and texts of the server dialog.
import { RE2JS, RE2JSSyntaxException } from 're2js';

import type { JsRuntimeOperationResult, JsRuntimeStatus, QuoteSelectorMode } from '../contract.generated';
import type { QuoteServer } from '../models';
import { parseNumber } from '../common/number-format';
import { fillQuoteUrl } from './quote-url';

export type SelectorMode = QuoteSelectorMode;

export const kDefaultRegex = '(?<price>[0-9.,]+)';
export const kDefaultPricePath = '$.chart.result[0].meta.regularMarketPrice';
export const kSelectorNotFound = 'Selector not found';
export const kNoMatch = 'No match';
export const kParseFailed = 'Parse failed — check Number Format';
export const kPricePathRequired = 'Price JSONPath is required';
export const kJsonPathNoMatch = 'JSONPath no match';
export const kJsonPathNotNumeric = 'JSONPath value is not numeric';
export const kJsonPathStart = 'JSONPath must start with $';

// Unicode White_Space, the set the core trims captured texts by.
const kWhiteSpace =
  /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
export const trimWhiteSpace = (text: string) => text.replace(kWhiteSpace, '');

// A failure caught during the live evaluation as shown: its kind, a colon, a blank, its message.
export function failureText(error: unknown): string {
  if (error instanceof Error || (typeof error === 'object' && error !== null && 'message' in error)) {
    const e = error as { name?: unknown; message?: unknown };
    return `${typeof e.name === 'string' && e.name ? e.name : 'Error'}: ${String(e.message)}`;
  }
  return `Error: ${String(error)}`;
}

export interface SelectorOutcome {
  // The matched text, trimmed; null without a match.
  text: string | null;
  // The matched element's markup; null for the whole text or without a match.
  markup: string | null;
  error: string | null;
}

// The selector step. An empty selector takes the whole text; otherwise the first element matching it
// in the text parsed as an HTML document (the parser never runs the page's scripts).
export function evaluateSelector(body: string, selector: string, parse: (html: string) => Document = parseHtml): SelectorOutcome {
  if (selector.trim() === '') return { text: trimWhiteSpace(body), markup: null, error: null };
  let element: Element | null;
  try {
    element = parse(body).querySelector(selector);
  } catch (error) {
    return { text: null, markup: null, error: failureText(error) };
  }
  if (!element) return { text: null, markup: null, error: kSelectorNotFound };
  return { text: trimWhiteSpace(element.textContent ?? ''), markup: element.outerHTML, error: null };
}

export function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

const isNameStart = (c: string | undefined) => c !== undefined && /^[A-Za-z_]$/.test(c);

// The pattern as the refresh compiles it: "(?s)" first (a dot matches line breaks), and every named
// group written "(?<name>" as "(?P<name>" (escaped parentheses and parentheses inside character
// classes left alone).
export function patternForRe2(pattern: string): string {
  let out = '(?s)';
  let inClass = false;
  for (let i = 0; i < pattern.length; ++i) {
    const c = pattern[i];
    if (c === '\\') {
      out += c;
      if (i + 1 < pattern.length) out += pattern[++i];
      continue;
    }
    if (inClass) {
      if (c === ']') inClass = false;
      out += c;
      continue;
    }
    if (c === '[') {
      inClass = true;
      out += c;
      if (pattern[i + 1] === '^') out += pattern[++i];
      if (pattern[i + 1] === ']') out += pattern[++i];
      continue;
    }
    if (c === '(' && pattern[i + 1] === '?' && pattern[i + 2] === '<' && isNameStart(pattern[i + 3])) {
      out += '(?P<';
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Compiles a pattern as the live test applies it: by the refresh's engine rules (linear time, so no
// pattern can hold the page up); null when it does not compile.
export function compilePattern(pattern: string): RE2JS | null {
  try {
    return RE2JS.compile(patternForRe2(pattern));
  } catch {
    return null;
  }
}

export interface PatternOutcome {
  raw: string | null;
  error: string | null;
}

// The pattern step, applied once: the group "price", else "close", else the first group, else the
// whole match, trimmed. A group that took no part in the match counts as absent.
export function evaluatePattern(text: string, pattern: string): PatternOutcome {
  let re: RE2JS;
  try {
    re = RE2JS.compile(patternForRe2(pattern));
  } catch (error) {
    // The refresh's word for it, with the engine's reason (not the pattern as rewritten).
    const reason = error instanceof RE2JSSyntaxException ? error.error : String(error);
    return { raw: null, error: `Invalid regex: ${reason}` };
  }
  const m = re.matcher(text);
  if (!m.find()) return { raw: null, error: kNoMatch };
  const named = re.namedGroups();
  const group = (i: number | undefined): string | null => (i === undefined ? null : (m.group(i) ?? null));
  const raw = group(named['price']) ?? group(named['close']) ?? (re.groupCount() > 0 ? group(1) : null) ?? m.group(0) ?? '';
  return { raw: trimWhiteSpace(raw), error: null };
}

export interface PriceOutcome {
  price: number | null;
  error: string | null;
}

// A raw value read as a price, by the refresh's rule: the whole text under the number format.
export function readPrice(raw: string, numberFormat: string): PriceOutcome {
  const price = parseNumber(raw, numberFormat);
  return price === null ? { price: null, error: kParseFailed } : { price, error: null };
}

// The value a JSONPath of the supported subset finds: "$", then ".name" steps (letters, digits, "_",
// "$" and "-", not beginning with a digit or "-") and "[n]" steps (negative counting from the end);
// other characters between steps are ignored. Undefined when nothing is found; throws for a path
// that does not begin with "$".
export function jsonPathValue(document: unknown, path: string): unknown {
  if (!path.startsWith('$')) throw new Error(kJsonPathStart);
  const steps = /\.([A-Za-z_$][A-Za-z0-9_$-]*)|\[(-?\d+)\]/g;
  let current: unknown = document;
  for (const m of path.slice(1).matchAll(steps)) {
    if (current === undefined) return undefined;
    if (m[1] !== undefined) {
      current =
        typeof current === 'object' && current !== null && !Array.isArray(current) && Object.hasOwn(current, m[1])
          ? (current as Record<string, unknown>)[m[1]]
          : undefined;
    } else {
      if (!Array.isArray(current)) return undefined;
      const index = Number(m[2]);
      current = current[index < 0 ? current.length + index : index];
    }
  }
  return current;
}

// The JSONPath step for the price: numbers as they are, strings by the number format (untrimmed,
// as the refresh reads them), anything else is not numeric.
export function evaluateJsonPath(body: string, path: string, numberFormat: string): PriceOutcome {
  if (path.trim() === '') return { price: null, error: kPricePathRequired };
  let value: unknown;
  try {
    value = jsonPathValue(JSON.parse(body), path);
  } catch (error) {
    return { price: null, error: failureText(error) };
  }
  if (value === undefined) return { price: null, error: kJsonPathNoMatch };
  const price = typeof value === 'number' ? value : typeof value === 'string' ? parseNumber(value, numberFormat) : null;
  if (price === null || !Number.isFinite(price)) return { price: null, error: kJsonPathNotNumeric };
  return { price, error: null };
}

export interface LiveInput {
  body: string | null;
  mode: SelectorMode;
  selector: string;
  regex: string;
  pricePath: string;
  numberFormat: string;
}

export interface LiveOutcome {
  selector: SelectorOutcome | null;
  pattern: PatternOutcome | null;
  // The price read from the raw value (mode "html") or by the JSONPath (mode "jsonPath").
  price: PriceOutcome | null;
  jsonPath: PriceOutcome | null;
}

export function liveEvaluation(input: LiveInput, parse: (html: string) => Document = parseHtml): LiveOutcome {
  const out: LiveOutcome = { selector: null, pattern: null, price: null, jsonPath: null };
  if (input.body === null) return out;
  out.selector = evaluateSelector(input.body, input.selector, parse);
  if (out.selector.text !== null && input.regex !== '') {
    out.pattern = evaluatePattern(out.selector.text, input.regex);
    if (out.pattern.raw !== null) out.price = readPrice(out.pattern.raw, input.numberFormat);
  }
  if (input.mode === 'jsonPath') out.jsonPath = evaluateJsonPath(input.body, input.pricePath, input.numberFormat);
  return out;
}

// The size of a downloaded text (UTF-16 code units).
export function bodySizeText(body: string): string {
  const n = body.length;
  return n < 1024 ? `${n} B` : `${(n / 1024).toFixed(2)} KB`;
}

export interface ResultLine {
  size: string;
  // The selector badge, shown in mode "html" with a selector: its text, whether it matched, and the
  // matched text as its tooltip.
  badge: { text: string; ok: boolean; tooltip: string } | null;
  message: string | null;
  ok: boolean;
}

export function resultLine(body: string, mode: SelectorMode, selectorField: string, live: LiveOutcome, locale?: string): ResultLine {
  const line: ResultLine = { size: bodySizeText(body), badge: null, message: null, ok: false };
  const sel = live.selector;
  if (mode === 'html' && selectorField.trim() !== '' && sel) {
    if (sel.text !== null) line.badge = { text: 'Selector matched', ok: true, tooltip: sel.text };
    else line.badge = { text: sel.error ? `Selector ${sel.error}` : 'Selector not matched', ok: false, tooltip: '' };
  }
  const number = (v: number) => v.toLocaleString(locale, { maximumFractionDigits: 10 });
  if (mode === 'jsonPath') {
    if (live.jsonPath?.price !== null && live.jsonPath?.price !== undefined) {
      line.message = `JSONPath matched → ${number(live.jsonPath.price)}`;
      line.ok = true;
    } else if (live.jsonPath?.error) line.message = live.jsonPath.error;
  } else if (sel?.error) {
    line.message = sel.error;
  } else if (live.pattern?.raw !== null && live.pattern?.raw !== undefined) {
    const price = live.price?.price;
    line.message = `Regex matched → ${live.pattern.raw} (parsed price: ${price === null || price === undefined ? '' : number(price)})`;
    line.ok = price !== null && price !== undefined;
  } else if (live.pattern?.error) {
    line.message = live.pattern.error;
  }
  return line;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export interface TextRange {
  start: number;
  end: number;
}

// The non-overlapping, case-insensitive occurrences of `search` in `text`; none for an empty search.
export function findMatches(text: string, search: string): TextRange[] {
  if (search === '') return [];
  const out: TextRange[] = [];
  const re = new RegExp(escapeRegExp(search), 'giu');
  for (const m of text.matchAll(re)) out.push({ start: m.index, end: m.index + m[0].length });
  return out;
}

// The active match after a step of +1 or -1, wrapping around; 0 without matches.
export function stepMatch(active: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return (((active + step) % count) + count) % count;
}

export function matchCounterText(active: number, count: number): string {
  return count === 0 ? '0/0' : `${active + 1}/${count}`;
}

// An identifier written so that a selector reads it back verbatim: a leading digit (or a digit after a
// leading "-") and control characters as hexadecimal escapes, a lone "-" and every other character
// outside letters, digits, "_", "-" and non-ASCII with a backslash before it.
export function cssEscapeIdent(value: string): string {
  let out = '';
  const chars = [...value];
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    const code = c.codePointAt(0)!;
    if (code === 0) out += '\ufffd';
    else if ((code >= 0x1 && code <= 0x1f) || code === 0x7f) out += `\\${code.toString(16)} `;
    else if ((i === 0 && /[0-9]/.test(c)) || (i === 1 && /[0-9]/.test(c) && chars[0] === '-')) out += `\\${code.toString(16)} `;
    else if (i === 0 && c === '-' && chars.length === 1) out += '\\-';
    else if (code >= 0x80 || /[A-Za-z0-9_-]/.test(c)) out += c;
    else out += `\\${c}`;
  }
  return out;
}

// The elements of `doc`'s body holding a case-insensitive occurrence of `search` in one of their own
// text nodes, once per occurrence, in document order.
export function searchHits(doc: Document, search: string): Element[] {
  if (search === '' || !doc.body) return [];
  const hits: Element[] = [];
  const walker = doc.createTreeWalker(doc.body, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent) continue;
    const count = findMatches(node.nodeValue ?? '', search).length;
    for (let i = 0; i < count; i++) hits.push(parent);
  }
  return hits;
}

const classesOf = (el: Element) => Array.from({ length: el.classList.length }, (_, i) => el.classList.item(i) ?? '').filter((c) => c !== '');

// Selector proposals for a hit: the ids of up to three nearest elements with an id or a class (the hit
// itself included), then the paths through the first one, two and three of them, outermost first.
export function selectorProposals(hit: Element): string[] {
  const collected: Element[] = [];
  for (let el: Element | null = hit; el && collected.length < 3; el = el.parentElement) {
    if (el.id !== '' || classesOf(el).length > 0) collected.push(el);
  }
  const write = (el: Element) => (el.id !== '' ? `#${cssEscapeIdent(el.id)}` : '.' + classesOf(el).map(cssEscapeIdent).join('.'));
  const out: string[] = [];
  const add = (text: string) => {
    if (!out.includes(text)) out.push(text);
  };
  for (const el of collected) if (el.id !== '') add(`#${cssEscapeIdent(el.id)}`);
  for (let n = 1; n <= collected.length; n++) add(collected.slice(0, n).reverse().map(write).join(' '));
  return out;
}

// ---- the server record and the dialog's texts

export interface ServerFormValue {
  name: string;
  url: string;
  symbolSearchUrl: string;
  info: string;
  numberFormat: string;
  jsRendered: boolean;
  selectorMode: SelectorMode;
  htmlSelector: string;
  regex: string;
  jsonPathPrice: string;
  jsonPathOpen: string;
  jsonPathLow: string;
  jsonPathHigh: string;
  jsonPathVolume: string;
}

export function emptyServerForm(): ServerFormValue {
  return {
    name: '',
    url: '',
    symbolSearchUrl: '',
    info: '',
    numberFormat: 'en-US',
    jsRendered: true,
    selectorMode: 'html',
    htmlSelector: '',
    regex: kDefaultRegex,
    jsonPathPrice: kDefaultPricePath,
    jsonPathOpen: '',
    jsonPathLow: '',
    jsonPathHigh: '',
    jsonPathVolume: '',
  };
}

export function serverFormFrom(server: QuoteServer): ServerFormValue {
  const path = (server.jsonPath ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    name: server.name,
    url: server.url,
    symbolSearchUrl: server.symbolSearchUrl ?? '',
    info: server.info ?? '',
    numberFormat: server.numberFormat,
    jsRendered: server.jsRendered,
    selectorMode: server.selectorMode === 'jsonPath' ? 'jsonPath' : 'html',
    htmlSelector: server.htmlSelector ?? '',
    regex: server.regex ?? '',
    jsonPathPrice: text(path['price']) || kDefaultPricePath,
    jsonPathOpen: text(path['open']),
    jsonPathLow: text(path['low']),
    jsonPathHigh: text(path['high']),
    jsonPathVolume: text(path['volume']),
  };
}

const orAbsent = (text: string) => (text === '' ? undefined : text);

function jsonPathBlock(v: ServerFormValue, clean: (t: string) => string) {
  return {
    price: clean(v.jsonPathPrice),
    open: orAbsent(clean(v.jsonPathOpen)),
    low: orAbsent(clean(v.jsonPathLow)),
    high: orAbsent(clean(v.jsonPathHigh)),
    volume: orAbsent(clean(v.jsonPathVolume)),
  };
}

// The server a valid form describes, with `name` in place of the name field when given; null while the
// name is blank or, in mode "jsonPath", the price path is.
export function serverRecord(v: ServerFormValue, name: string = v.name): QuoteServer | null {
  if (name.trim() === '' || v.url.trim() === '') return null;
  if (v.selectorMode === 'jsonPath' && v.jsonPathPrice.trim() === '') return null;
  if (compilePattern(v.regex) === null) return null;
  const t = (s: string) => s.trim();
  return {
    name: name.trim(),
    url: v.url.trim(),
    symbolSearchUrl: orAbsent(t(v.symbolSearchUrl)),
    info: orAbsent(t(v.info)) as string,
    selectorMode: v.selectorMode,
    htmlSelector: orAbsent(t(v.htmlSelector)),
    numberFormat: v.numberFormat,
    regex: orAbsent(t(v.regex)),
    jsonPath: v.selectorMode === 'jsonPath' ? jsonPathBlock(v, t) : undefined,
    jsRendered: v.jsRendered,
  };
}

// The record the test downloads with: the fields as typed, empty ones absent.
export function testRecord(v: ServerFormValue): QuoteServer {
  return {
    name: v.name,
    url: v.url,
    symbolSearchUrl: orAbsent(v.symbolSearchUrl),
    info: orAbsent(v.info) as string,
    selectorMode: v.selectorMode,
    htmlSelector: orAbsent(v.htmlSelector),
    numberFormat: v.numberFormat,
    regex: orAbsent(v.regex),
    jsonPath: v.selectorMode === 'jsonPath' ? jsonPathBlock(v, (s) => s.trim()) : undefined,
    jsRendered: v.jsRendered,
  };
}

// The address "Open in browser" opens: the one the refresh fetches for this symbol (as typed), or null
// while the URL or the symbol is blank.
export function openInBrowserUrl(url: string, symbol: string, now: Date): string | null {
  if (url.trim() === '' || symbol.trim() === '') return null;
  return fillQuoteUrl(url.trim(), symbol, now);
}

// The first of "<name> (copy)", "<name> (copy 2)", ... that is not taken ("Server" for a blank name).
export function suggestCopyName(name: string, existing: readonly string[]): string {
  const base = name.trim() === '' ? 'Server' : name.trim();
  const taken = new Set(existing);
  if (!taken.has(`${base} (copy)`)) return `${base} (copy)`;
  for (let n = 2; ; n++) if (!taken.has(`${base} (copy ${n})`)) return `${base} (copy ${n})`;
}

export const kNameRequired = 'Name is required';
export const kCopyNameTaken = 'A server config with this name already exists';

// The copy name's error (letter case counts), or null when the trimmed name can be taken.
export function copyNameError(name: string, existing: readonly string[]): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return kNameRequired;
  return existing.includes(trimmed) ? kCopyNameTaken : null;
}

// Whether a test error of a server calls for the runtime check.
export function needsRuntimeCheck(jsRendered: boolean, error: string): boolean {
  if (!jsRendered) return false;
  const e = error.toLowerCase();
  return (
    e.includes('failed to start jsrendered sidecar') ||
    e.includes('node binary not found') ||
    e.includes('no such file or directory') ||
    (e.includes("'node'") && e.includes('not found'))
  );
}

// What the server form reads of the runtime's status and of an install's result.
export type JsRuntimeStatusView = Partial<Omit<JsRuntimeStatus, 'featureEnabled'>>;
export type JsRuntimeOperationView = Partial<Omit<JsRuntimeOperationResult, 'runtimeVersion'>>;

export const offersRuntimeInstall = (status: JsRuntimeStatusView | null) =>
  !!status?.supported && status.state === 'notInstalled' && status.downloadServerConfigured !== false;
// With no runtime and no download server to install one from, the system's packages serve instead.
export const offersSystemPackages = (status: JsRuntimeStatusView | null) =>
  !!status?.supported && status.state === 'notInstalled' && status.downloadServerConfigured === false;

// The details of the runtime install's closing message: the runtime status, then the install's result.
export function runtimeDetails(status: JsRuntimeStatusView | null, result: JsRuntimeOperationView | null): string {
  if (!status) return 'Runtime status is currently unavailable.';
  const r = result ?? {};
  const orNa = (v: string | null | undefined) => (v === null || v === undefined || v === '' ? 'n/a' : v);
  return [
    `Runtime state: ${status.state ?? ''}`,
    `Platform: ${status.platform ?? ''}`,
    `Resolution source: ${status.source ?? ''}`,
    `Node command: ${status.nodeCommand ?? ''}`,
    `Install path: ${orNa(status.installPath)}`,
    '',
    `Install status: ${r.status ?? ''}`,
    `Operation ID: ${r.operationId ?? ''}`,
    `Error code: ${orNa(r.errorCode)}`,
    `Error: ${orNa(r.errorMessage)}`,
  ].join('\n');
}

// The preview frame's document: JSON shown as text in a <pre>, anything else as inert HTML. The frame
// runs no script, so the page can neither run nor reach the window.
export function previewKind(body: string): 'application/json' | 'text/html' {
  return /^\s*[[{]/.test(body) ? 'application/json' : 'text/html';
}

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// Script and connections are refused by the frame's sandbox and by this policy both.
const kPreviewPolicy = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">`;

export function previewDocument(body: string): string {
  if (previewKind(body) === 'application/json') {
    return `<!doctype html><html><head><meta charset="utf-8">${kPreviewPolicy}</head><body><pre style="white-space:pre-wrap;word-break:break-all">${escapeHtml(body)}</pre></body></html>`;
  }
  return `<!doctype html><meta charset="utf-8">${kPreviewPolicy}${body}`;
}
