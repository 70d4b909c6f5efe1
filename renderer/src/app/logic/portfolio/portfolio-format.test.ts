import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import type { InvestmentItem } from '../models';
import {
  CellFitter,
  TextMeasurer,
  categoryChip,
  fitChangeToColumn,
  fitToColumn,
  fmt,
  fmtSignedPct,
  fmtUpdated,
  gainClass,
  itemCountLabel,
  lastFetchLabel,
  previousPctClass,
  progressLabel,
  selectionLogLine,
  selectionSumTexts,
  fitNumberText,
  refreshIssuesNotice,
} from './portfolio-format';
import { item as coreItem } from '../testing/records';

const item = (id: string, over: Partial<InvestmentItem> = {}): InvestmentItem => coreItem({ id, symbol: 'X', name: 'X', category: 'stock', ...over });

describe('fmtUpdated', () => {
  const saved = process.env.TZ;
  beforeAll(() => (process.env.TZ = 'Europe/Berlin'));
  afterAll(() => (process.env.TZ = saved));

  it('writes today as the time, the past six days as weekday and time, other days as the date', () => {
    const now = new Date('2024-03-06T00:30:00+01:00'); // Wednesday, just after local midnight
    const cases: [string | null, string][] = [
      [null, '—'],
      ['2024-03-06T00:05:00+01:00', '00:05'],
      ['2024-03-05T23:59:00+01:00', 'Tue 23:59'],
      ['2024-02-29T08:00:00+01:00', 'Thu 08:00'],
      ['2024-02-28T08:00:00+01:00', 'Feb 28, 2024 08:00'],
      // A later day (a transaction dated ahead) shows its date, not a weekday that reads as past.
      ['2024-03-07T09:15:00+01:00', 'Mar 7, 2024 09:15'],
      ['2024-03-10T16:30:00+01:00', 'Mar 10, 2024 16:30'],
      ['2024-03-20T09:15:00+01:00', 'Mar 20, 2024 09:15'],
    ];
    for (const [time, want] of cases) {
      expect(fmtUpdated(time === null ? null : new Date(time), now, 'en-US'), String(time)).toBe(want);
    }
  });

  it('counts calendar days across the summer-time change', () => {
    const now = new Date('2024-04-06T12:00:00+02:00');
    expect(fmtUpdated(new Date('2024-03-31T00:30:00+01:00'), now, 'en-US')).toBe('Sun 00:30');
    expect(fmtUpdated(new Date('2024-03-30T23:30:00+01:00'), now, 'en-US')).toBe('Mar 30, 2024 23:30');
  });
});

describe('cell texts', () => {
  it('writes numbers and signs', () => {
    const cases: [string, string][] = [
      [fmt(1234.5, 2, 'en-US'), '1,234.50'],
      [fmt(0.5, 0, 'en-US'), '1'],
      [fmt(Number.NaN, 2, 'en-US'), '—'],
      [fmt(null, 2, 'en-US'), '—'],
      [fmt(1234.5, 2, 'de-DE'), '1.234,50'],
      [fmtSignedPct(1.5, 'en-US'), '+1.50%'],
      [fmtSignedPct(-2, 'en-US'), '-2.00%'],
      [fmtSignedPct(0, 'en-US'), '0.00%'],
      [fmtSignedPct(null, 'en-US'), '—'],
    ];
    for (const [got, want] of cases) expect(got).toBe(want);
  });

  it('colours changes', () => {
    expect([1, -1, 0, null].map(previousPctClass)).toEqual(['gain-positive', 'gain-negative', 'gain-zero', null]);
    expect([1, -1, 0, null].map(gainClass)).toEqual(['gain-positive', 'gain-negative', null, null]);
  });

  it('draws category chips', () => {
    expect(categoryChip(item('1', { category: 'cash', isSystem: true }))).toMatchObject({ label: 'Cash', icon: 'account_balance_wallet' });
    expect(categoryChip(item('2', { isSystem: true }))).toEqual({ label: 'Total', icon: 'summarize', color: '#000000' });
    expect(categoryChip(item('10', { category: 'currency' }))).toEqual({ label: 'FX', icon: 'currency_exchange', color: '#388e3c' });
    expect(categoryChip(item('10', { category: 'etf', color: '#123456' }))).toEqual({ label: 'ETF', icon: 'account_balance', color: '#123456' });
    expect(categoryChip(item('10', { category: 'crypto' }))).toEqual({ label: 'crypto', icon: 'help_outline', color: '#78909c' });
    expect(categoryChip(item('10', { category: 'toString' }))).toEqual({ label: 'toString', icon: 'help_outline', color: '#78909c' });
  });
});

describe('fitting numbers to their columns', () => {
  const perChar = (t: string) => t.length * 10;
  const whole = (text: string) => ({ text, scale: 1 });

  it('draws a number whole, then smaller, then hides it; never cuts its leading digits', () => {
    const cases: [string, number, { text: string; scale: number }][] = [
      ['1,234,567', 90, whole('1,234,567')],
      ['1,234,567', 89, { text: '1,234,567', scale: 0.98 }],
      ['1,234,567', 63, { text: '1,234,567', scale: 0.7 }],
      ['1,234,567', 62, whole('…')],
      ['+152.63%', 80, whole('+152.63%')],
      ['+152.63%', 60, { text: '+152.63%', scale: 0.75 }],
      ['+152.63%', 20, whole('…')], // never "…2.63%", which reads as another number
      ['', 0, whole('')],
    ];
    for (const [text, width, want] of cases) expect(fitNumberText(text, width, perChar), `${text}@${width}`).toEqual(want);
  });

  it('keeps each column its reserve', () => {
    expect(fitToColumn('12345', 'quantity', 62, perChar)).toEqual(whole('12345'));
    expect(fitToColumn('12345', 'quantity', 61, perChar)).toEqual({ text: '12345', scale: 0.98 });
    expect(fitToColumn('12345', 'name', 78, perChar)).toEqual(whole('12345'));
    expect(fitToColumn('12345', 'name', 62, perChar)).toEqual(whole('…'));
  });

  it("drops a change cell's span label before shrinking its figure", () => {
    // previousPct keeps 42 pixels free, gainLossPct 28; 10 pixels a character.
    const cases: [number | null, string | null, string, number, { text: string; scale: number }][] = [
      // The label is judged with a figure as wide as "-88.88%" and a label as wide as "88.8 hours"
      // (20 characters in all): rows of one width agree, whatever their figures and spans.
      [1.23, '1 day', 'previousPct', 42 + 200, whole('+1.23% (1 day)')],
      [-12.34, '1 day', 'previousPct', 42 + 200, whole('-12.34% (1 day)')],
      [5, '23.5 hours', 'previousPct', 42 + 200, whole('+5.00% (23.5 hours)')],
      [1.23, '1 day', 'previousPct', 42 + 199, whole('+1.23%')],
      [-12.34, '1 day', 'previousPct', 42 + 199, whole('-12.34%')],
      [5, '23.5 hours', 'previousPct', 42 + 199, whole('+5.00%')],
      [-123.45, '1 day', 'previousPct', 42 + 200, whole('-123.45%')],
      [-12.5, '364 days', 'gainLossPct', 28 + 200, whole('-12.50% (364 days)')],
      [-12.5, '1.1 years', 'gainLossPct', 28 + 200, whole('-12.50% (1.1 years)')],
      [-12.5, '364 days', 'gainLossPct', 28 + 199, whole('-12.50%')],
      [1.23, '1 day', 'previousPct', 42 + 60, whole('+1.23%')],
      [1.23, '1 day', 'previousPct', 42 + 59, { text: '+1.23%', scale: 0.98 }],
      [1.23, '1 day', 'previousPct', 42 + 41, whole('…')],
      [-12.5, '364 days', 'gainLossPct', 28 + 70, whole('-12.50%')],
      [0, null, 'gainLossPct', 28 + 50, whole('0.00%')],
      [0, '', 'gainLossPct', 28 + 50, whole('0.00%')],
      [null, '1 day', 'previousPct', 0, whole('—')],
      [Number.NaN, '1 day', 'previousPct', 500, whole('—')],
    ];
    const fitter = new CellFitter({ measure: perChar, bound: () => null } as unknown as TextMeasurer);
    for (const [value, label, column, px, want] of cases) {
      expect(fitter.fitChange(value, label, column, px, 'f', 'en-US'), `${value} ${label} @${px}`).toEqual(want);
      if (value !== null && Number.isFinite(value)) {
        const pct = fmtSignedPct(value, 'en-US');
        expect(fitChangeToColumn(pct, label, column, px, perChar)).toEqual(want);
      }
    }
    // Remembered per width: the wide column still shows the whole text after the narrow ones.
    expect(fitter.fitChange(1.23, '1 day', 'previousPct', 42 + 200, 'f', 'en-US')).toEqual(whole('+1.23% (1 day)'));
  });

  it('measures on one context, setting the font only when it changes and each text once per font', () => {
    const fonts: string[] = [];
    const measured: string[] = [];
    const context = {
      set font(f: string) {
        fonts.push(f);
      },
      get font() {
        return fonts.at(-1) ?? '';
      },
      // A wider font draws wider texts.
      measureText: (t: string) => (measured.push(t), { width: t.length * (fonts.at(-1) === '16px Roboto' ? 8 : 7) }),
    };
    const m = new TextMeasurer(context, 3);
    expect([m.measure('ab', '14px Roboto'), m.measure('abc', '14px Roboto'), m.measure('ab', '14px Roboto')]).toEqual([14, 21, 14]);
    expect(measured).toEqual(['ab', 'abc']);
    // Another font measures again; so does a text after the memory was full.
    expect([m.measure('ab', '16px Roboto'), m.measure('ab', '14px Roboto')]).toEqual([16, 14]);
    expect(fonts).toEqual(['14px Roboto', '16px Roboto', '14px Roboto']);
    for (const t of ['x', 'y', 'z', 'ab']) m.measure(t, '14px Roboto');
    expect(measured).toEqual(['ab', 'abc', 'ab', 'ab', 'x', 'y', 'z', 'ab']);
    expect(new TextMeasurer(null).measure('abcd', 'x')).toBe(32);
  });

  it('judges most figures by their characters, measuring only those near the column width, with the same results', () => {
    // A font with kerning both ways: a digit after a digit 0.4 px closer, a comma after a digit 0.2 px
    // wider; each character 7 px alone (8 for "%").
    const measured: string[] = [];
    const width = (t: string) => {
      let w = 0;
      for (let i = 0; i < t.length; i++) {
        w += t[i] === '%' ? 8 : 7;
        if (i > 0 && /\d/.test(t[i - 1])) w += /\d/.test(t[i]) ? -0.4 : t[i] === ',' ? 0.2 : 0;
      }
      return w;
    };
    const context = { font: '', measureText: (t: string) => (measured.push(t), { width: width(t) }) };
    const exact = new CellFitter({ measure: (t: string) => width(t), bound: () => null } as unknown as TextMeasurer);
    const fitter = new CellFitter(new TextMeasurer(context));
    const texts = ['1,234,567.89', '12.5', '—', '+1.23%', '1,1,1,1,1,1,1,1,1,1', '١٢٣٫٤٥'];
    const cells: [string, string, number][] = [];
    for (const t of texts) for (let px = 0; px <= 200; px += 3) cells.push([t, 'price', px]);
    for (const [t, col, px] of cells) expect(fitter.fit(t, col, px, 'f'), `${t}@${px}`).toEqual(exact.fit(t, col, px, 'f'));
    for (const [value, label] of [
      [1.23, '1 day'],
      [-12.5, '364 days'],
    ] as const) {
      for (let px = 40; px <= 240; px += 2) {
        expect(fitter.fitChange(value, label, 'previousPct', px, 'f', 'en-US'), `${value}@${px}`).toEqual(
          exact.fitChange(value, label, 'previousPct', px, 'f', 'en-US'),
        );
      }
    }
    // A character is measured once; a whole Latin figure only for the columns its bound does not fit
    // (then once, remembered), a figure in another script whole, never by its characters.
    expect(measured.filter((t) => t === '1').length).toBe(1);
    expect(measured).toContain('١٢٣٫٤٥');
    expect(measured).not.toContain('١');
    const wide = new CellFitter(new TextMeasurer(context));
    measured.length = 0;
    for (const px of [150, 160, 200]) wide.fit('1,234,567.89', 'price', px, 'f');
    expect(measured).not.toContain('1,234,567.89');
    wide.fit('1,234,567.89', 'price', 100, 'f');
    expect(measured).toContain('1,234,567.89');
    expect(new TextMeasurer(null).bound('12', 'f')).toBeNull();
  });

  it('measures a cell text once per font, column and width', () => {
    const measured: string[] = [];
    const fitter = new CellFitter({ measure: (t: string) => (measured.push(t), t.length * 10), bound: () => null } as unknown as TextMeasurer, 3);
    expect(fitter.fit('12345', 'name', 78, 'f').text).toBe('12345');
    expect(fitter.fit('12345', 'name', 78, 'f').text).toBe('12345');
    expect(measured).toEqual(['12345']);
    expect(fitter.fit('12345', 'name', 77, 'f')).toEqual({ text: '12345', scale: 0.98 });
    expect(fitter.fit('12345', 'name', 78, 'g').text).toBe('12345');
    expect(measured.length).toBe(3);
  });
});

describe('status texts', () => {
  it('writes progress, last update, item count and selection sum', () => {
    const saved = process.env.TZ;
    process.env.TZ = 'UTC';
    try {
      const at = new Date('2024-03-05T14:07:09Z');
      expect(progressLabel(3, 25)).toBe('Downloading 3 / 25…');
      expect(lastFetchLabel(at, 0, 'en-US')).toBe('Last updated: 2:07:09 PM');
      expect(lastFetchLabel(at, 2, 'en-GB')).toBe('Last updated: 14:07:09 (! 2 issues)');
    } finally {
      process.env.TZ = saved;
    }
    expect([itemCountLabel(3, 10, ''), itemCountLabel(3, 10, '  '), itemCountLabel(3, 10, 'ab')]).toEqual(['10 Items', '10 Items', '3/10 Items']);
    expect(selectionSumTexts(2, '1,500', '12.5%')).toEqual({ text: ' Selection invest (2): 1,500 (12.5%) ', label: 'Selection invest 2 items 1,500 (12.5%)' });
  });
});

describe('selectionLogLine', () => {
  it('writes price, value and counts, "—" for missing ones', () => {
    expect(selectionLogLine({ name: 'Apple', symbol: 'AAPL' }, 123.4567891, 1234.567, 12, 3, 'en-US')).toBe(
      'selected item Apple[AAPL], last-price=123.456789, invested-value=1,234.57, #quotes=12, #transactions=3',
    );
    expect(selectionLogLine({ name: 'Cash', symbol: 'CASH' }, null, null, null, 0, 'en-US')).toBe(
      'selected item Cash[CASH], last-price=—, invested-value=—, #quotes=—, #transactions=0',
    );
  });
});

describe('refresh issues', () => {
  const row = (id: string, name: string, symbol: string, error?: string) => ({
    item: { id, name, symbol } as InvestmentItem,
    ...(error === undefined ? {} : { error }),
  });
  const rows = [row('3', 'Acme', 'ACM', 'HTTP 404 Not Found'), row('4', 'Globex', 'GLX'), row('5', 'Initech', '', 'Price not found')];

  it('lists every failed row with its reason, or the one row asked for', () => {
    expect(refreshIssuesNotice(rows)).toEqual({
      title: 'Quote Update Issues',
      message: '2 items could not be updated; they keep their previous quotes.',
      details: 'Acme (ACM): HTTP 404 Not Found\nInitech: Price not found',
    });
    expect(refreshIssuesNotice(rows, '3')?.details).toBe('Acme (ACM): HTTP 404 Not Found');
    expect(refreshIssuesNotice(rows, '3')?.message).toBe('This item could not be updated; it keeps its previous quote.');
    expect(refreshIssuesNotice(rows, '4')).toBeNull();
    expect(refreshIssuesNotice([row('4', 'Globex', 'GLX')])).toBeNull();
  });
});
