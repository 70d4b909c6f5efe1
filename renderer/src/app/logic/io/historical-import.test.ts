import { afterAll, describe, expect, it } from 'vitest';

import {
  type DownloadedRow,
  type HistoricalHooks,
  type HistoricalPreview,
  type HistoricalRequest,
  historicalRows,
  runHistoricalImport,
} from './historical-import';
import { canImportPreview } from './import-rows';
import type { DuplicateAnswer, StoredQuote } from './import-rows';
import type { ImportServer, InvestmentItem } from '../models';

const originalTz = process.env['TZ'];
afterAll(() => {
  process.env['TZ'] = originalTz;
});

const item: InvestmentItem = {
  id: '3',
  symbol: 'ABC',
  name: 'Abc',
  category: 'stock',
  color: null,
  note: null,
  serverId: null,
  importServerId: null,
  importSymbol: null,
  currencyConversionEnabled: true,
  currencyConversionItemId: '4',
  isSystem: false,
};
const fx: InvestmentItem = { ...item, id: '4', symbol: 'EURUSD', name: 'Euro', currencyConversionItemId: null };
const server = { name: 'Hist', url: 'http://127.0.0.1:1/x', format: 'json', interval: '1wk' } as ImportServer;
const request = (f: Partial<HistoricalRequest> = {}): HistoricalRequest => ({
  importServer: server,
  requestSymbol: 'ABC.X',
  fromDate: '2024-01-01',
  toDate: '2024-01-31',
  ignoreWeekends: true,
  enableCurrencyConversion: false,
  ...f,
});

// Friday 2024-01-12 20:00 local in New York is Saturday 01:00 UTC.
const friday: DownloadedRow = { timestamp: '2024-01-13T01:00:00.000Z', price: 10 };
const saturday: DownloadedRow = { timestamp: '2024-01-13T20:00:00.000Z', price: 11 };

function fake(
  opts: {
    download?: DownloadedRow[] | Error;
    stored?: Record<string, StoredQuote[]>;
    answers?: (DuplicateAnswer | undefined)[];
    preview?: boolean;
    saveItemFails?: boolean;
  } = {},
) {
  const log: string[] = [];
  const progress: string[] = [];
  const saved: unknown[][] = [];
  const answers = [...(opts.answers ?? [])];
  const previews: HistoricalPreview[] = [];
  const hooks: HistoricalHooks = {
    saveItem: async (i) => {
      if (opts.saveItemFails) throw new Error('disk full');
      log.push(`item ${i.importServerId} ${i.importSymbol}`);
      return i;
    },
    download: async () => {
      if (opts.download instanceof Error) throw opts.download;
      return opts.download ?? [];
    },
    listAllQuotes: async (id) => opts.stored?.[id] ?? [],
    preview: async (d) => {
      log.push(`preview ${d.title} ${JSON.stringify(d.totals)}`);
      previews.push(d);
      return opts.preview ?? true;
    },
    ask: async (m) => {
      log.push(`ask ${m}`);
      return answers.shift();
    },
    saveBulkQuotes: async (rows) => {
      saved.push(rows);
    },
    refreshAfterSave: async () => undefined,
    setIndeterminate: (t, m) => progress.push(`… ${t} ${m}`),
    setProgress: (p, t, m) => progress.push(`${Math.round(p * 100) / 100} ${t} ${m}`),
    setError: (m) => log.push(`error ${m}`),
    reset: () => log.push('reset'),
    closeWithSuccess: () => log.push('closed'),
    notice: (t, m) => log.push(`notice ${t}: ${m}`),
    info: (t, m, d) => log.push(`info ${t}: ${m} [${d}]`),
    locale: 'en-US',
  };
  return { hooks, log, saved, progress, previews };
}

describe('weekends by the local day', () => {
  it.each([
    ['America/New_York', [10], 1],
    ['UTC', [], 2],
    ['Asia/Tokyo', [], 2],
  ])('in %s', (tz, kept, ignored) => {
    process.env['TZ'] = tz;
    const { rows, ignoredWeekends } = historicalRows([friday, saturday], item, true);
    expect(rows.map((r) => r.price)).toEqual(kept);
    expect(ignoredWeekends).toBe(ignored);
  });
});

describe('the pipeline', () => {
  it('keeps Friday under New York, stores new rows and reports the counts', async () => {
    process.env['TZ'] = 'America/New_York';
    const f = fake({ download: [friday, saturday, { timestamp: '2024-01-16T21:00:00.000Z', price: 12 }] });
    expect(await runHistoricalImport(item, fx, request(), f.hooks)).toBe('complete');
    expect(f.saved[0]).toMatchObject([{ timestamp: '2024-01-13T01:00:00.000Z', price: 10 }, { price: 12 }]);
    expect(f.previews[0].fileName).toBe('ABC');
    expect(f.previews[0].rows.map((r) => r.symbol)).toEqual(['ABC', 'ABC']);
    expect(f.log).toEqual([
      'item Hist ABC.X',
      'preview Import Historical Quotes (2024-01-01 -> 2024-01-31) {"valid":2,"duplicates":0,"unchanged":0,"invalid":0,"ignoredWeekends":1}',
      'closed',
      'notice Historical Import Complete: Imported: 2, overwritten: 0, skipped: 0',
    ]);
  });

  it.each([
    [
      { download: new Error('HTTP 500') },
      {},
      'No historical rows were downloaded. HTTP 500',
      'notice Historical Update: No historical rows were downloaded.\n\nHTTP 500',
    ],
    [
      { download: [saturday] },
      {},
      'No historical rows remain after weekend filtering for the selected period.',
      'notice Historical Update: No historical rows remain after weekend filtering for the selected period.',
    ],
    [
      { download: [] },
      { ignoreWeekends: false },
      'No historical rows were downloaded for the selected period.',
      'notice Historical Update: No historical rows were downloaded for the selected period.',
    ],
    [
      { saveItemFails: true },
      {},
      'Historical import failed while saving rows.',
      'notice Historical Import Failed: Historical rows could not be imported.\n\ndisk full',
    ],
  ])('ends with a message: %j', async (opts, req, error, notice) => {
    process.env['TZ'] = 'UTC';
    const f = fake(opts);
    await runHistoricalImport(item, fx, request(req), f.hooks);
    expect(f.log).toContain(`error ${error}`);
    expect(f.log).toContain(notice);
    expect(f.saved).toEqual([]);
  });

  it('converts by the currency quote in force and fails without one', async () => {
    process.env['TZ'] = 'UTC';
    const stored = { '4': [{ id: 1, timestamp: '2024-01-10T20:00:00Z', price: 2 }] };
    const ok = fake({ download: [{ timestamp: '2024-01-11T20:00:00Z', price: 10, open: 5 }], stored });
    await runHistoricalImport(item, fx, request({ enableCurrencyConversion: true }), ok.hooks);
    expect(ok.saved[0]).toMatchObject([{ price: 20, open: 10 }]);

    const early = fake({ download: [{ timestamp: '2024-01-09T20:00:00Z', price: 10 }], stored });
    expect(await runHistoricalImport(item, fx, request({ enableCurrencyConversion: true }), early.hooks)).toBe('conversion-failed');
    expect(early.log).toContain('error Currency conversion could not be applied to every imported quote.');
    const none = fake({ download: [{ timestamp: '2024-01-11T20:00:00Z', price: 10 }] });
    expect(await runHistoricalImport(item, null, request({ enableCurrencyConversion: true }), none.hooks)).toBe('conversion-failed');
    expect(none.log).toContain('error Currency conversion is enabled, but no valid currency item is configured.');
  });

  it('skips identical rows silently, asks about changed ones, and a dismissed question saves nothing', async () => {
    process.env['TZ'] = 'UTC';
    const stored = {
      '3': [
        { id: 7, timestamp: '2024-01-11T20:00:00.000Z', price: 10 },
        { id: 8, timestamp: '2024-01-12T20:00:00.000Z', price: 10 },
      ],
    };
    const download = [
      { timestamp: '2024-01-11T20:00:00Z', price: 10 },
      { timestamp: '2024-01-12T20:00:00Z', price: 11 },
    ];
    const overwrite = fake({ download, stored, answers: ['overwriteAll'] });
    await runHistoricalImport(item, fx, request(), overwrite.hooks);
    expect(overwrite.saved[0]).toEqual([
      { id: '8', item_id: '3', timestamp: '2024-01-12T20:00:00Z', price: 11, open: null, low: null, high: null, volume: null },
    ]);
    expect(overwrite.log).toContain(
      'ask Duplicate quote for ABC (line 2) - date: Jan 12, 2024, 08:00 PM, price: 11, open: n/a, low: n/a, high: n/a, volume: n/a',
    );
    expect(overwrite.log.at(-1)).toBe('notice Historical Import Complete: Imported: 0, overwritten: 1, skipped: 1');

    const dismissed = fake({ download, stored, answers: [undefined] });
    expect(await runHistoricalImport(item, fx, request(), dismissed.hooks)).toBe('cancelled');
    expect(dismissed.saved).toEqual([]);
    expect(dismissed.log.at(-1)).toBe('reset');
  });
});

describe('every row already stored, and the progress', () => {
  const stored = {
    '3': [
      { id: 7, timestamp: '2024-01-11T20:00:00.000Z', price: 10 },
      { id: 8, timestamp: '2024-01-12T20:00:00.000Z', price: 11 },
    ],
  };
  const same = [
    { timestamp: '2024-01-11T20:00:00Z', price: 10 },
    { timestamp: '2024-01-12T20:00:00Z', price: 11 },
  ];

  it.each([['portfolio'], ['item']] as const)('a re-import from the %s flow completes without a question or a save', async (kind) => {
    process.env['TZ'] = 'UTC';
    const f = fake({ download: same, stored });
    const flow = kind === 'item' ? ({ kind, symbol: 'ABC' } as const) : ({ kind } as const);
    expect(await runHistoricalImport(item, fx, request(), f.hooks, flow)).toBe('complete');
    expect(canImportPreview(f.previews[0].totals, f.previews[0].allowUnchangedOnly)).toBe(true);
    expect(f.saved).toEqual([]);
    expect(f.log.some((l) => l.startsWith('ask'))).toBe(false);
    expect(f.log.at(-1)).toBe('notice Historical Import Complete: Imported: 0, overwritten: 0, skipped: 2');
  });

  it('the CSV preview keeps its rule: nothing new, nothing to import', () => {
    const totals = { valid: 0, duplicates: 0, unchanged: 3, invalid: 1 };
    expect(canImportPreview(totals, false)).toBe(false);
    expect(canImportPreview({ ...totals, duplicates: 1 }, false)).toBe(true);
    expect(canImportPreview({ ...totals, unchanged: 0 }, true)).toBe(false);
  });

  it('"Processed" advances for skipped and duplicate rows too', async () => {
    process.env['TZ'] = 'UTC';
    const download = [...same, { timestamp: '2024-01-15T20:00:00Z', price: 12 }, { timestamp: '2024-01-16T20:00:00Z', price: 13 }];
    const f = fake({ download, stored: { '3': [...stored['3'], { id: 9, timestamp: '2024-01-15T20:00:00.000Z', price: 1 }] }, answers: ['skip'] });
    await runHistoricalImport(item, fx, request(), f.hooks);
    expect(f.progress.filter((p) => p.includes('Processed'))).toEqual([
      '56.25 Importing historical quotes... Processed 1 of 4 rows',
      '67.5 Importing historical quotes... Processed 2 of 4 rows',
      '78.75 Importing historical quotes... Processed 3 of 4 rows',
      '90 Importing historical quotes... Processed 4 of 4 rows',
    ]);
    expect(f.log.at(-1)).toBe('notice Historical Import Complete: Imported: 1, overwritten: 0, skipped: 3');
  });
});

describe("the item dialog's flow", () => {
  const flow = { kind: 'item', symbol: 'NEW' } as const;

  it("runs under the General tab's symbol with its own texts and steps", async () => {
    process.env['TZ'] = 'UTC';
    const stored = { '3': [{ id: 8, timestamp: '2024-01-12T20:00:00.000Z', price: 10 }] };
    const download = [
      { timestamp: '2024-01-11T20:00:00Z', price: 10 },
      { timestamp: '2024-01-12T20:00:00Z', price: 11 },
    ];
    const f = fake({ download, stored, answers: ['overwrite'] });
    expect(await runHistoricalImport(item, fx, request({ ignoreWeekends: false }), f.hooks, flow)).toBe('complete');
    const [preview] = f.previews;
    expect(preview.title).toBe('Import Historical Quotes (2024-01-01 → 2024-01-31)');
    expect(preview.fileName).toBe('NEW / Hist');
    expect(preview.rows.map((r) => [r.symbol, r.status])).toEqual([
      ['NEW', 'ok'],
      ['NEW', 'duplicate'],
    ]);
    expect(f.log).toContain('ask Duplicate quote for NEW (line 2) - date: Jan 12, 2024, 08:00 PM, price: 11, open: n/a, low: n/a, high: n/a, volume: n/a.');
    expect(f.progress).toEqual([
      '… Importing historical quotes... NEW (2024-01-01 to 2024-01-31)',
      '25 Downloaded 2 historical rows Checking for existing quotes...',
      '40 Prepared historical quote preview Review the rows before importing them.',
      '45 Importing historical quotes... Processing 2 rows',
      '65 Importing historical quotes... Processed 1 of 2 rows',
      '85 Importing historical quotes... Processed 2 of 2 rows',
      '… Saving historical quotes... 2 rows ready to write',
      '95 Refreshing derived quote data... Updating item prices from imported history.',
    ]);
    expect(f.log.at(-1)).toBe('notice Historical Import Complete: Imported: 1, overwritten: 1, skipped: 0');
  });

  it.each([
    [
      { download: new Error('HTTP 500') },
      {},
      'Could not download historical quotes for the selected range.',
      'info Historical Download Failed: Could not download historical quotes for the selected range. [HTTP 500]',
    ],
    [
      { download: [{ timestamp: '2024-01-09T20:00:00Z', price: 10 }], stored: { '4': [{ id: 1, timestamp: '2024-01-10T20:00:00Z', price: 2 }] } },
      { enableCurrencyConversion: true },
      'Currency conversion could not be applied to every imported quote.',
      'info Historical Conversion Failed: The historical import was not changed. [No usable currency quote exists at or before 2024-01-09T20:00:00Z.]',
    ],
    [{ download: [saturday] }, {}, 'No historical rows remain after weekend filtering for the selected period.', null],
    [
      { saveItemFails: true },
      {},
      'Historical import failed while saving rows.',
      'info Historical Import Failed: Historical quotes could not be imported. [disk full]',
    ],
  ])('ends with a message: %j %j', async (opts, req, error, info) => {
    process.env['TZ'] = 'UTC';
    const f = fake(opts);
    await runHistoricalImport(item, fx, request(req), f.hooks, flow);
    expect(f.log).toContain(`error ${error}`);
    expect(f.log.filter((l) => l.startsWith('info') || l.startsWith('notice'))).toEqual(info ? [info] : []);
    expect(f.saved).toEqual([]);
  });
});

describe('the dialog form', () => {
  it('picks the item server, else the last used, else the first listed', async () => {
    const { defaultServerName } = await import('./historical-import');
    const servers = [{ name: 'B' }, { name: 'A' }] as ImportServer[];
    expect(defaultServerName(servers, ' A ', 'B')).toBe('A');
    expect(defaultServerName(servers, 'gone', 'A')).toBe('A');
    expect(defaultServerName(servers, null, 'gone')).toBe('B');
    expect(defaultServerName([], 'A', 'A')).toBeNull();
  });

  it('checks the fields and the order of the dates by local day', async () => {
    process.env['TZ'] = 'America/New_York';
    const { requestErrors, defaultRange, localDateText } = await import('./historical-import');
    const servers = [{ name: 'A' }] as ImportServer[];
    const d = (y: number, m: number, day: number) => new Date(y, m - 1, day);
    expect(requestErrors({ serverName: 'A', symbol: 'X', from: d(2024, 3, 10), to: d(2024, 3, 1) }, servers)).toEqual({
      to: 'End date must be on or after start date.',
    });
    expect(requestErrors({ serverName: 'A', symbol: 'X', from: d(2024, 3, 1), to: d(2024, 3, 1) }, servers)).toEqual({});
    expect(requestErrors({ serverName: 'Z', symbol: ' ', from: null, to: null }, servers)).toEqual({
      server: 'Import server is required.',
      symbol: 'Request symbol is required.',
      from: 'From date is required.',
      to: 'To date is required.',
    });
    const r = defaultRange(d(2024, 3, 31));
    expect([localDateText(r.from), localDateText(r.to)]).toEqual(['2024-02-29', '2024-03-31']);
  });
});
