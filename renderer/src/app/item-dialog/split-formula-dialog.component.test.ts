// @vitest-environment jsdom
// The split dialog in a test bed: the preview a person sees and the request Apply hands over.
import '@angular/compiler';
import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';
import { BrowserTestingModule, platformBrowserTesting } from '@angular/platform-browser/testing';
import { Subject } from 'rxjs';
import { beforeAll, describe, expect, it } from 'vitest';

import type { SplitRequest } from '../logic/transactions/split';
import { type SplitFormulaDialogData, SplitFormulaDialogComponent } from './split-formula-dialog.component';

process.env.TZ = 'Europe/Zurich';

beforeAll(() => {
  TestBed.initTestEnvironment(BrowserTestingModule, platformBrowserTesting());
});

const quotes = [
  { id: 'q1', timestamp: '2024-03-01T15:00:00.000Z', price: 100 },
  { id: 'q2', timestamp: '2024-03-02T15:00:00.000Z', price: 0 },
  { id: 'q3', timestamp: '2024-03-03T15:00:00.000Z', price: 80 },
  { id: 'q4', timestamp: '2024-03-04T23:30:00.000Z', price: 40 },
];

function mount(data: SplitFormulaDialogData) {
  const closed: unknown[] = [];
  const ref = { disableClose: false, close: (v?: unknown) => closed.push(v), backdropClick: () => new Subject(), keydownEvents: () => new Subject() };
  TestBed.resetTestingModule();
  TestBed.configureTestingModule({
    imports: [SplitFormulaDialogComponent],
    providers: [provideZonelessChangeDetection(), { provide: MAT_DIALOG_DATA, useValue: data }, { provide: MatDialogRef, useValue: ref }],
  });
  const fixture = TestBed.createComponent(SplitFormulaDialogComponent);
  fixture.detectChanges();
  const el = fixture.nativeElement as HTMLElement;
  const apply = () => [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Apply')!;
  const preview = () => el.querySelector('section.preview')!.textContent.replace(/\s+/g, ' ').trim();
  return { fixture, el, apply, preview, closed };
}

describe('split formula dialog', () => {
  it('"1/q" leaves the zero price out, shows first, omitted count and last, and Apply hands over the affected ids', async () => {
    const { fixture, apply, preview } = mount({
      quotes,
      transactions: [
        { date: '2024-03-02', type: 'buy', price: 10 },
        { date: '2024-05-01T10:00:00.000Z', type: 'sell', price: 12 },
        { date: '2024-05-01T11:00:00.000Z', type: 'dividend', price: 3 },
      ],
      defaultFormula: '1/q',
    });
    await fixture.whenStable();
    const text = preview();
    expect(text).toContain('Formula: 1/q');
    expect(text).toContain('Quotes affected: 3 | Transactions affected: 1');
    expect(text).toContain('… (1 rows omitted)');
    // The last quote is on 5 March in local time (00:30 +01:00).
    expect(text).toMatch(/Mar 05, 2024|05 Mar 2024|Mar 5, 2024/);
    const requests: SplitRequest[] = [];
    fixture.componentInstance.applyRequested$.subscribe((r) => requests.push(r));
    apply().click();
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ apply: true, formula: '1/q', startDate: '2024-03-01', endDate: '2024-03-05', affectedQuoteIds: ['q1', 'q3', 'q4'] });
  });

  it('Enter in a text field applies a complete form, as Apply does', async () => {
    const cases: { formula: string; key: KeyboardEventInit; busy?: boolean; applies: boolean }[] = [
      { formula: 'q*3', key: { key: 'Enter' }, applies: true },
      { formula: 'q*', key: { key: 'Enter' }, applies: false }, // an invalid formula
      { formula: 'q*3', key: { key: 'Enter', shiftKey: true }, applies: false },
      { formula: 'q*3', key: { key: 'Tab' }, applies: false },
      { formula: 'q*3', key: { key: 'Enter' }, busy: true, applies: false },
    ];
    for (const c of cases) {
      const { fixture, el } = mount({ quotes, transactions: [], defaultFormula: c.formula });
      await fixture.whenStable();
      const requests: SplitRequest[] = [];
      fixture.componentInstance.applyRequested$.subscribe((r) => requests.push(r));
      if (c.busy) fixture.componentInstance.setLoading(true);
      const input = el.querySelector<HTMLInputElement>('input[placeholder^="e.g."]')!;
      input.dispatchEvent(new KeyboardEvent('keydown', { ...c.key, bubbles: true, cancelable: true }));
      expect(
        requests.map((r) => r.formula),
        JSON.stringify(c),
      ).toEqual(c.applies ? [c.formula] : []);
    }
  });

  it('a start after the end empties the preview and disables Apply; a busy dialog ignores Cancel', async () => {
    const { fixture, apply, preview, closed } = mount({ quotes, transactions: [], defaultStartQuoteId: 'q4', defaultEndQuoteId: 'q1' });
    await fixture.whenStable();
    expect(preview()).toContain('No quotes found in the selected range.');
    expect(apply().disabled).toBe(true);
    fixture.componentInstance.setLoading(true);
    fixture.componentInstance.cancel();
    expect(closed).toEqual([]);
    fixture.componentInstance.setLoading(false);
    fixture.componentInstance.cancel();
    expect(closed).toEqual([{ apply: false }]);
  });
});
