import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';

import {
  emptyImportServerForm,
  extractRows,
  rowsInRange,
  historicalTime,
  importServerFormFrom,
  importServerRecord,
  jsonTokens,
  payloadSizeText,
  saveErrors,
  testRequest,
} from './import-server-form';
import type { ImportServer } from '../models';

interface VectorCase {
  name: string;
  zone: string;
  server: Partial<ImportServer>;
  body: string;
  rows?: unknown[];
  fails?: boolean;
}
const vectors = JSON.parse(readFileSync(new URL('../../../../../tests/vectors/historical-rows.json', import.meta.url), 'utf8')) as { cases: VectorCase[] };

const originalTz = process.env['TZ'];
afterEach(() => {
  process.env['TZ'] = originalTz;
});

const weekly: ImportServer = {
  name: 'Weekly',
  url: 'https://h.example/{symbol}',
  numberFormat: 'de-DE',
  format: 'csv',
  interval: '1wk',
  timeField: 'Date',
  priceField: 'Close',
  info: 'Tickers',
  updatedAt: '2024-01-01T00:00:00Z',
};

describe('import server record', () => {
  it('asks for days, also for an edited server that held another interval', () => {
    const now = new Date('2024-03-31T23:30:00Z');
    const edited = importServerRecord({ ...importServerFormFrom(weekly, now), name: ' Weekly 2 ' });
    expect(edited).toEqual({
      name: 'Weekly 2',
      url: 'https://h.example/{symbol}',
      numberFormat: 'de-DE',
      format: 'csv',
      interval: '1d',
      timeField: 'Date',
      priceField: 'Close',
      info: 'Tickers',
    });
    const fresh = importServerRecord({ ...emptyImportServerForm(now), name: 'N', url: 'u', timeField: 't', priceField: 'p', volumeField: '  ' });
    expect(fresh).toEqual({ name: 'N', url: 'u', numberFormat: 'en-US', format: 'json', interval: '1d', timeField: 't', priceField: 'p' });
  });

  it('starts the test range on UTC dates and checks what save and test need', () => {
    const form = emptyImportServerForm(new Date('2024-03-31T23:30:00Z'));
    expect([form.fromDate, form.toDate]).toEqual(['2024-03-01', '2024-03-31']);
    expect(saveErrors({ ...form, name: ' ', timeField: 'x' })).toEqual({
      name: 'Name is required.',
      url: 'URL is required.',
      priceField: 'Price field is required.',
    });
    expect(testRequest({ ...form, name: 'n' }, 'goog')).toEqual({ error: 'Name and URL are required before testing.' });
    expect(testRequest({ ...form, name: 'n', url: 'u', toDate: '' }, 'goog')).toEqual({ error: 'Symbol and date range are required.' });
    expect(testRequest({ ...form, name: 'n', url: 'u' }, '  ')).toEqual({ error: 'Symbol and date range are required.' });
    const ok = testRequest({ ...importServerFormFrom(weekly, new Date()), fromDate: '2024-01-01', toDate: '2024-01-31' }, ' sap ');
    expect(ok).toMatchObject({ symbol: 'SAP', fromDate: '2024-01-01', toDate: '2024-01-31', server: { interval: '1d' } });
  });

  it('writes payload sizes in bytes, then kilobytes', () => {
    expect([0, 1023, 1024, 1536, 10_000].map(payloadSizeText)).toEqual(['0 B', '1023 B', '1.00 KB', '1.50 KB', '9.77 KB']);
  });
});

describe('re-extraction of a test answer', () => {
  it('reads the shared vectors as the core does', () => {
    expect(vectors.cases.length).toBeGreaterThan(0);
    for (const c of vectors.cases) {
      process.env['TZ'] = c.zone;
      const server = { name: 't', url: 'u', interval: '1d', ...c.server } as ImportServer;
      const got = extractRows(c.body, server);
      if (c.fails) {
        expect(got.rows, c.name).toEqual([]);
        expect(got.message, c.name).not.toBeNull();
      } else {
        expect(got, c.name).toEqual({ rows: c.rows, message: null });
      }
    }
  });

  it('says which field or document is missing', () => {
    const csv = { name: 't', url: 'u', interval: '1d', numberFormat: 'en-US', format: 'csv', timeField: 'Date', priceField: 'Kurs' };
    expect(extractRows('Date,Close\n2024-01-02,1\n', { ...csv, timeField: 'Datum' }).message).toBe('No match found for time field/path: Datum');
    expect(extractRows('Date,Close\n2024-01-02,1\n', csv).message).toBe('No match found for price field/path: Kurs');
    expect(extractRows(' \n\r\n', csv)).toEqual({ rows: [], message: null });
    const json = { ...csv, format: 'json', timeField: 't', priceField: 'missing[]' };
    expect(extractRows('{"t":[1]}', json).message).toBe('No match found for price field/path: missing[]');
    expect(extractRows('{"t":', json).message).toMatch(/^Historical JSON parse failed: /);
    // A JSONPath form the page does not evaluate sends the user to the core's Test, never to a
    // wrong "no match".
    const filtered = { ...json, timeField: '$.rows[?@.t].t', priceField: '$.rows[*].c' };
    expect(extractRows('{"rows":[{"t":"2024-03-05","c":1}]}', filtered)).toEqual({
      rows: [],
      message: 'Press Test to read the rows with this JSONPath: $.rows[?@.t].t',
    });
  });

  it('keeps the rows of the chosen local days, as the core does after a download', () => {
    process.env['TZ'] = 'America/Los_Angeles';
    const row = (timestamp: string) => ({ timestamp, price: 1, open: null, low: null, high: null, volume: null });
    // 31 Oct 00:00 PDT = 07:00Z; 1 Nov 23:59:59 PST = 2 Nov 07:59:59Z (the clocks went back on 1 Nov).
    const rows = ['2026-10-31T06:59:59Z', '2026-10-31T07:00:00Z', '2026-11-02T07:59:59.500Z', '2026-11-02T08:00:00Z', 'bad'].map(row);
    expect(rowsInRange(rows, '2026-10-31', '2026-11-01').map((r) => r.timestamp)).toEqual(['2026-10-31T07:00:00Z', '2026-11-02T07:59:59.500Z', 'bad']);
    expect(rowsInRange(rows, '', '2026-11-01')).toHaveLength(5);
  });

  it('reads time texts in the local zone, and refuses years outside 0001 to 9999', () => {
    const cases: [string, string, string | null][] = [
      ['Europe/Berlin', '2024-03-05', '2024-03-05T19:00:00+00:00'],
      ['America/Santiago', '2024-09-08', '2024-09-08T23:00:00+00:00'],
      ['Europe/Berlin', '1709596800', '2024-03-05T00:00:00+00:00'],
      ['UTC', '1709596800999', '2024-03-05T00:00:00+00:00'],
      ['UTC', '253402300800000', null],
      ['UTC', '99999999999999999999', null],
      ['Europe/Berlin', '2024-03-05T00:00:00+01:00', '2024-03-05T19:00:00+00:00'],
      ['UTC', '2024-03-05T10:00:00.250z', '2024-03-05T10:00:00.250z'],
      ['UTC', '2024-03-05 16:30:00', '2024-03-05 16:30:00Z'],
      ['America/New_York', '9999-12-31', null],
      ['Asia/Tokyo', '9999-12-31', '9999-12-31T11:00:00+00:00'],
      ['UTC', '0001-01-01T10:00:00', '0001-01-01T10:00:00Z'],
      ['UTC', '2024-02-30', null],
      ['UTC', '05.03.2024', null],
      ['UTC', '   ', null],
    ];
    for (const [zone, text, want] of cases) {
      process.env['TZ'] = zone;
      expect(historicalTime(text), `${zone} ${text}`).toBe(want);
    }
  });
});

describe('raw answer view', () => {
  it('colours a JSON answer by token and leaves other answers plain', () => {
    const tokens = jsonTokens('{"a":[1,"x",true,null]}');
    expect(tokens?.filter((t) => t.kind !== 'plain')).toEqual([
      { kind: 'key', text: '"a"' },
      { kind: 'number', text: '1' },
      { kind: 'string', text: '"x"' },
      { kind: 'boolean', text: 'true' },
      { kind: 'null', text: 'null' },
    ]);
    expect(tokens?.map((t) => t.text).join('')).toBe(JSON.stringify({ a: [1, 'x', true, null] }, null, 2));
    expect(jsonTokens('Date,Close')).toBeNull();
  });
});
