// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import {
  copyNameError,
  cssEscapeIdent,
  emptyServerForm,
  findMatches,
  liveEvaluation,
  matchCounterText,
  needsRuntimeCheck,
  offersRuntimeInstall,
  offersSystemPackages,
  openInBrowserUrl,
  parseHtml,
  previewDocument,
  resultLine,
  runtimeDetails,
  searchHits,
  selectorProposals,
  serverFormFrom,
  serverRecord,
  stepMatch,
  suggestCopyName,
  testRecord,
  type LiveInput,
} from './live-evaluation';

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

const html = (body: string, overrides: Partial<LiveInput> = {}): LiveInput => ({
  body,
  mode: 'html',
  selector: '',
  regex: '(?<price>[0-9.,]+)',
  pricePath: '',
  numberFormat: 'en-US',
  ...overrides,
});
const json = (body: string, pricePath: string, numberFormat = 'en-US'): LiveInput => ({
  body,
  mode: 'jsonPath',
  selector: '',
  regex: '',
  pricePath,
  numberFormat,
});

describe('live evaluation', () => {
  it('reads the page as the refresh does', () => {
    const page = '<html><body><div id="q"><span class="last">1.234,50 EUR</span></div><p id="e"> 12.50 USD </p></body></html>';
    // [name, input, result line message]
    const cases: [string, LiveInput, string][] = [
      ['de-DE reads German', html('Last: 1.234,50 EUR', { numberFormat: 'de-DE' }), 'Regex matched → 1.234,50 (parsed price: 1,234.5)'],
      ['en-US drops commas', html('Last: 1.234,50 EUR'), 'Regex matched → 1.234,50 (parsed price: 1.2345)'],
      ['selector, then pattern', html(page, { selector: '#q .last', numberFormat: 'de-DE' }), 'Regex matched → 1.234,50 (parsed price: 1,234.5)'],
      ['missing element', html(page, { selector: '#missing' }), 'Selector not found'],
      ['refused selector', html(page, { selector: '##' }), 'SyntaxError: '],
      // The whole captured text is read, so a unit after the number fails here exactly as in the refresh.
      ['trailing unit', html(page, { selector: '#e', regex: '.*' }), 'Regex matched → 12.50 USD (parsed price: )'],
      ['no match', html('n/a'), 'No match'],
      ['bad pattern', html('1', { regex: '(' }), 'Invalid regex: missing closing )'],
      // The refresh's engine: no look-around, and no pattern that backtracks for ever.
      ['look-ahead the refresh refuses', html('12', { regex: '(?=1)\\d+' }), 'Invalid regex: invalid or unsupported Perl syntax'],
      ['nested repetition', html('a'.repeat(100_000) + '!', { regex: '(a+)+$' }), 'No match'],
      ['"close" when there is no "price"', html('o 1 c 2', { regex: 'o (?<open>\\d) c (?<close>\\d)' }), 'Regex matched → 2 (parsed price: 2)'],
      ['a class holding "(?<"', html('(?<x 5', { regex: '[(?<]+x (?<price>\\d)' }), 'Regex matched → 5 (parsed price: 5)'],
      ['group 1 without a name', html('bid 7 ask 8', { regex: 'ask (\\d)' }), 'Regex matched → 8 (parsed price: 8)'],
      ['whole match', html('bid 7', { regex: '\\d' }), 'Regex matched → 7 (parsed price: 7)'],
      ['dot spans lines', html('a\nb 9', { regex: 'a.b (?<price>\\d)' }), 'Regex matched → 9 (parsed price: 9)'],
      ['es-ES groups with "."', html('12,50', { numberFormat: 'es-ES' }), 'Regex matched → 12,50 (parsed price: 12.5)'],
      ['it-IT groups with "."', html('1.234,56', { numberFormat: 'it-IT' }), 'Regex matched → 1.234,56 (parsed price: 1,234.56)'],
      ['fr-FR blank', html('1 234,56', { numberFormat: 'fr-FR', regex: '.+' }), 'Regex matched → 1 234,56 (parsed price: 1,234.56)'],
      ['fr-FR no-break', html('1\u00a0234,56', { numberFormat: 'fr-FR', regex: '.+' }), 'Regex matched → 1\u00a0234,56 (parsed price: 1,234.56)'],
      ['fr-FR narrow', html('1\u202f234,56', { numberFormat: 'fr-FR', regex: '.+' }), 'Regex matched → 1\u202f234,56 (parsed price: 1,234.56)'],
      ['last element, string', json('{"quotes":[{"price":1},{"price":"2,5"}]}', '$.quotes[-1].price', 'de-DE'), 'JSONPath matched → 2.5'],
      ['string by en-US', json('{"quotes":[{"price":1},{"price":"2,5"}]}', '$.quotes[-1].price'), 'JSONPath matched → 25'],
      [
        'number as is',
        json('{"chart":{"result":[{"meta":{"regularMarketPrice":101.25}}]}}', '$.chart.result[0].meta.regularMarketPrice'),
        'JSONPath matched → 101.25',
      ],
      ['no "$"', json('{"chart":{"price":1}}', 'chart.price'), 'Error: JSONPath must start with $'],
      ['blank path', json('{}', '  '), 'Price JSONPath is required'],
      ['nothing there', json('{"a":1}', '$.b'), 'JSONPath no match'],
      ['index on an object', json('{"a":{"0":1}}', '$.a[0]'), 'JSONPath no match'],
      ['not numeric', json('{"a":true}', '$.a'), 'JSONPath value is not numeric'],
      ['string not a number', json('{"a":"n/a"}', '$.a'), 'JSONPath value is not numeric'],
      ['bad JSON', json('<html>', '$.a'), 'SyntaxError: '],
    ];
    for (const [name, input, message] of cases) {
      const live = liveEvaluation(input);
      const line = resultLine(input.body!, input.mode, input.selector, live, 'en-US');
      expect(line.message, name).toContain(message);
      if (!message.endsWith(': ')) expect(line.message, name).toBe(message);
    }
  });

  it('shows the selector badge in mode "html" only, with the matched text', () => {
    const page = '<p id="a"> 5 </p>';
    const found = resultLine(page, 'html', '#a', liveEvaluation(html(page, { selector: '#a' })));
    expect(found.badge).toEqual({ text: 'Selector matched', ok: true, tooltip: '5' });
    const missing = resultLine(page, 'html', '#b', liveEvaluation(html(page, { selector: '#b' })));
    expect(missing.badge).toEqual({ text: 'Selector Selector not found', ok: false, tooltip: '' });
    expect(missing.message).toBe('Selector not found');
    expect(resultLine(page, 'jsonPath', '#a', liveEvaluation(json(page, '$.a'))).badge).toBeNull();
    expect(resultLine('x'.repeat(1023), 'html', '', liveEvaluation(html('x'))).size).toBe('1023 B');
    expect(resultLine('x'.repeat(1536), 'html', '', liveEvaluation(html('x'))).size).toBe('1.50 KB');
  });

  it('never runs the script of a page it parses', () => {
    const page = '<img src="x" onerror="globalThis.ran = 1"><script>globalThis.ran = 2</script><b id="p">3</b>';
    const live = liveEvaluation(html(page, { selector: '#p' }));
    expect(live.price?.price).toBe(3);
    expect((globalThis as { ran?: number }).ran).toBeUndefined();
  });
});

describe('search and proposals', () => {
  it('counts non-overlapping matches ignoring case and wraps around', () => {
    expect(findMatches('aaaa', 'aa')).toEqual([
      { start: 0, end: 2 },
      { start: 2, end: 4 },
    ]);
    expect(findMatches('Price PRICE price', 'price').length).toBe(3);
    expect(findMatches('a.b axb', '.')).toEqual([{ start: 1, end: 2 }]);
    expect(findMatches('abc', '')).toEqual([]);
    expect([stepMatch(2, 3, 1), stepMatch(0, 3, -1), stepMatch(0, 0, 1)]).toEqual([0, 2, 0]);
    expect([matchCounterText(0, 0), matchCounterText(1, 3)]).toEqual(['0/0', '2/3']);
  });

  it('proposes ids first, then paths outermost first, escaped so they select the hit', () => {
    const doc = parseHtml(
      '<div id="main:1"><section class="quote box"><div><span id="7up" class="x">Price 42</span></div></section></div>' +
        '<div class="a.b"><em>price 43</em></div>',
    );
    const hits = searchHits(doc, 'PRICE');
    expect(hits.map((h) => h.tagName)).toEqual(['SPAN', 'EM']);
    const first = selectorProposals(hits[0]);
    expect(first).toEqual(['#\\37 up', '#main\\:1', '.quote.box #\\37 up', '#main\\:1 .quote.box #\\37 up']);
    for (const selector of first) expect(doc.querySelector(selector)?.contains(hits[0]), selector).toBe(true);
    expect(doc.querySelector(first[0])).toBe(hits[0]);
    const second = selectorProposals(hits[1]);
    expect(second).toEqual(['.a\\.b']);
    expect(doc.querySelector(second[0])).toBe(hits[1].parentElement);
    const cases: [string, string][] = [
      ['-1a', '-\\31 a'],
      ['-', '\\-'],
      ['a b', 'a\\ b'],
      ['é_-9', 'é_-9'],
      ['a"b', 'a\\"b'],
    ];
    for (const [raw, want] of cases) expect(cssEscapeIdent(raw), raw).toBe(want);
  });
});

describe('server record', () => {
  it('starts a new server with the script flag on and the default pattern and path', () => {
    const v = emptyServerForm();
    expect([v.jsRendered, v.regex, v.jsonPathPrice, v.numberFormat, v.selectorMode]).toEqual([
      true,
      '(?<price>[0-9.,]+)',
      '$.chart.result[0].meta.regularMarketPrice',
      'en-US',
      'html',
    ]);
  });

  it('returns trimmed fields, empty ones absent, and refuses incomplete forms', () => {
    const v = { ...emptyServerForm(), name: ' Broker ', url: ' https://q.test/{symbol} ', info: '  ', htmlSelector: ' #p ', regex: '' };
    expect(serverRecord(v)).toEqual({
      name: 'Broker',
      url: 'https://q.test/{symbol}',
      symbolSearchUrl: undefined,
      info: undefined,
      selectorMode: 'html',
      htmlSelector: '#p',
      numberFormat: 'en-US',
      regex: undefined,
      jsonPath: undefined,
      jsRendered: true,
    });
    const inJson = { ...v, selectorMode: 'jsonPath' as const, jsonPathPrice: ' $.p ', jsonPathVolume: ' $.v ' };
    expect(serverRecord(inJson)?.jsonPath).toEqual({ price: '$.p', open: undefined, low: undefined, high: undefined, volume: '$.v' });
    expect(serverRecord({ ...inJson, jsonPathPrice: ' ' })).toBeNull();
    expect(serverRecord({ ...v, name: '  ' })).toBeNull();
    expect(serverRecord({ ...v, url: '' })).toBeNull();
    // An invalid pattern hidden by the mode still keeps the form from returning.
    expect(serverRecord({ ...inJson, regex: '(' })).toBeNull();
    expect(serverRecord(v, ' Copy ')?.name).toBe('Copy');
    expect(testRecord(v)).toMatchObject({ name: ' Broker ', url: ' https://q.test/{symbol} ', info: '  ', regex: undefined });
  });

  it('keeps an empty pattern of a stored server empty', () => {
    const form = serverFormFrom({ name: 'S', url: 'u', info: '', numberFormat: 'de-DE', jsRendered: false, regex: '' });
    expect([form.regex, form.jsonPathPrice, form.selectorMode]).toEqual(['', '$.chart.result[0].meta.regularMarketPrice', 'html']);
  });

  it('opens the address the refresh fetches, every placeholder filled, the symbol as typed', () => {
    process.env.TZ = 'America/New_York';
    const now = new Date('2026-03-06T02:30:00Z');
    expect(openInBrowserUrl(' https://q.test/{symbol}/{symbol}?d={day}-{month}-{year} ', ' A&B ', now)).toBe(
      'https://q.test/%20A%26B%20/%20A%26B%20?d=05-03-2026',
    );
    expect(openInBrowserUrl('https://q.test/{symbol}', '  ', now)).toBeNull();
    expect(openInBrowserUrl('  ', 'A', now)).toBeNull();
  });

  it('suggests and checks copy names', () => {
    expect(suggestCopyName('Broker', ['Broker', 'Broker (copy)', 'Broker (copy 2)'])).toBe('Broker (copy 3)');
    expect(suggestCopyName('  ', [])).toBe('Server (copy)');
    const existing = ['Broker'];
    expect([copyNameError('Broker', existing), copyNameError(' broker ', existing), copyNameError(' ', existing)]).toEqual([
      'A server config with this name already exists',
      null,
      'Name is required',
    ]);
  });

  it('offers the runtime only for script-rendered servers failing for want of it', () => {
    const cases: [boolean, string, boolean][] = [
      [true, 'failed to start jsRendered sidecar: spawn', true],
      [false, 'failed to start jsRendered sidecar: spawn', false],
      [true, 'Node binary not found', true],
      [true, "command 'node' was not found", true],
      [true, 'HTTP 404', false],
    ];
    for (const [js, error, want] of cases) expect(needsRuntimeCheck(js, error), error).toBe(want);
    // Without a runtime: an install where a download server is configured, else the system's packages.
    const offers: [object | null, boolean, boolean][] = [
      [null, false, false],
      [{ supported: true, state: 'notInstalled' }, true, false],
      [{ supported: true, state: 'notInstalled', downloadServerConfigured: true }, true, false],
      [{ supported: true, state: 'notInstalled', downloadServerConfigured: false }, false, true],
      [{ supported: true, state: 'installed', downloadServerConfigured: false }, false, false],
    ];
    for (const [status, install, packages] of offers) {
      expect(offersRuntimeInstall(status), JSON.stringify(status)).toBe(install);
      expect(offersSystemPackages(status), JSON.stringify(status)).toBe(packages);
    }
    expect(runtimeDetails(null, { status: 'completed' })).toBe('Runtime status is currently unavailable.');
    expect(
      runtimeDetails(
        { state: 'installed', platform: 'linux', source: 'userData', nodeCommand: 'node', installPath: null },
        { status: 'completed', operationId: 'op1', errorCode: null },
      ),
    ).toBe(
      'Runtime state: installed\nPlatform: linux\nResolution source: userData\nNode command: node\nInstall path: n/a\n\nInstall status: completed\nOperation ID: op1\nError code: n/a\nError: n/a',
    );
  });

  it('builds an inert preview: JSON escaped in <pre>, HTML under a policy allowing no script', () => {
    const j = previewDocument(' {"a":"</pre><script>x()</script>"}');
    expect(j).toContain('<pre');
    expect(j).not.toContain('<script>');
    const h = previewDocument('<p>x</p>');
    expect(h).toContain(`default-src 'none'`);
    expect(h.endsWith('<p>x</p>')).toBe(true);
  });
});
