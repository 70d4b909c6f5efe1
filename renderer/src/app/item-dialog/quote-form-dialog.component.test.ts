// @vitest-environment jsdom
// The quote dialog in a test bed: what a person types reaches the submitted quote, an untouched
// time keeps its seconds, and a price that is no number disables Update with its error.
import '@angular/compiler';
import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { DateAdapter, MAT_DATE_FORMATS } from '@angular/material/core';
import { MAT_DIALOG_DATA, MatDialogRef } from '@angular/material/dialog';
import { BrowserTestingModule, platformBrowserTesting } from '@angular/platform-browser/testing';
import { Subject } from 'rxjs';
import { beforeAll, describe, expect, it } from 'vitest';

import { ISO_DATE_FORMATS, IsoDateAdapter } from '../core/iso-date-adapter';
import type { QuoteDialogResult } from '../logic/transactions/tx-dialog';
import { QuoteFormDialogComponent, type QuoteFormDialogData } from './quote-form-dialog.component';

process.env.TZ = 'Europe/Zurich';

beforeAll(() => {
  TestBed.initTestEnvironment(BrowserTestingModule, platformBrowserTesting());
});

function mount(data: QuoteFormDialogData) {
  const closed: (QuoteDialogResult | undefined)[] = [];
  const ref = {
    disableClose: false,
    close: (v?: QuoteDialogResult) => closed.push(v),
    backdropClick: () => new Subject<MouseEvent>(),
    keydownEvents: () => new Subject<KeyboardEvent>(),
  };
  TestBed.resetTestingModule();
  TestBed.configureTestingModule({
    imports: [QuoteFormDialogComponent],
    providers: [
      provideZonelessChangeDetection(),
      { provide: MAT_DIALOG_DATA, useValue: data },
      { provide: MatDialogRef, useValue: ref },
      { provide: DateAdapter, useClass: IsoDateAdapter },
      { provide: MAT_DATE_FORMATS, useValue: ISO_DATE_FORMATS },
    ],
  });
  const fixture = TestBed.createComponent(QuoteFormDialogComponent);
  fixture.detectChanges();
  const el = fixture.nativeElement as HTMLElement;
  const input = (label: string) =>
    [...el.querySelectorAll('mat-form-field')].find((f) => f.querySelector('mat-label')?.textContent?.trim() === label)!.querySelector('input')!;
  const type = async (label: string, text: string) => {
    const i = input(label);
    i.value = text;
    i.dispatchEvent(new Event('input'));
    i.dispatchEvent(new Event('blur'));
    await fixture.whenStable();
    fixture.detectChanges();
  };
  const submitButton = () => [...el.querySelectorAll('button')].find((b) => /Update|Add Quote/.test(b.textContent ?? ''))!;
  return { fixture, el, input, type, submitButton, closed };
}

describe('quote dialog', () => {
  const stored = { timestamp: '2024-01-15T14:32:17.000Z', price: 101.5, open: null, low: null, high: null, volume: 1500 };

  it('shows the quote in local time and keeps its time when only the volume changes', async () => {
    const { fixture, input, type, submitButton, closed } = mount({ mode: 'edit', quote: stored });
    await fixture.whenStable();
    fixture.detectChanges();
    expect(input('Date').value).toBe('2024-01-15');
    expect(input('Time').value).toBe('15:32');
    expect(input('Price').value).toBe('101.50');
    await type('Volume (optional)', '1600');
    submitButton().click();
    await fixture.whenStable();
    expect(closed).toEqual([{ ...stored, volume: 1600 }]);
  });

  it('a time typed as 16:00 in winter saves 15:00:00Z', async () => {
    const { fixture, type, submitButton, closed } = mount({ mode: 'edit', quote: stored });
    await type('Time', '16:00');
    submitButton().click();
    await fixture.whenStable();
    expect(closed[0]?.timestamp).toBe('2024-01-15T15:00:00.000Z');
    expect(closed[0]?.price).toBe(101.5);
  });

  it('"abc" as price shows its error and disables Update', async () => {
    const { el, type, submitButton, closed } = mount({ mode: 'edit', quote: stored });
    await type('Price', 'abc');
    expect(el.textContent).toContain('Price must be a number');
    expect(submitButton().disabled).toBe(true);
    submitButton().click();
    expect(closed).toEqual([]);
  });
});
