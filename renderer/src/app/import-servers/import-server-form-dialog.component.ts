import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDatepickerModule } from '@angular/material/datepicker';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatSelectModule } from '@angular/material/select';
import { MatTooltipModule } from '@angular/material/tooltip';

import { BACKEND } from '../core/backend';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { errorText } from '../logic/common/errors';
import {
  type ExtractedRow,
  type FieldErrors,
  type ImportServerFormValue,
  type TestResult,
  cellText,
  emptyImportServerForm,
  extractRows,
  rowsInRange,
  importServerFormFrom,
  importServerRecord,
  jsonTokens,
  kDefaultTestSymbol,
  kFromRequired,
  kToRequired,
  payloadSizeText,
  saveErrors,
  testRequest,
} from '../logic/io/import-server-form';
import type { ImportServer } from '../logic/models';
import { formatDateInput, localWhen, parseIsoDateText } from '../logic/common/iso-date';
import { ImportFormat } from '../logic/contract.generated';
import { NUMBER_FORMATS } from '../logic/common/number-format';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface ImportServerFormDialogData {
  server?: ImportServer;
  initialSymbol?: string | null;
}

const kCsvHelp = [
  'CSV data example:',
  'Date,Open,High,Low,Close,Volume',
  '2026-08-11,100.25,103.10,99.80,102.50,1250000',
  '',
  'The first row supplies headers. Comma and semicolon delimiters are detected automatically.',
  '',
  'Date/time field: Date',
  'Price field: Close',
].join('\n');
const kJsonHelp =
  'JSONPath expressions select the values in the response, such as $.rows[*].t and $.rows[*].close for one object per row, or $.chart.close for an array of values. The short form without $ also works: dots for nested properties and [] to map an array, such as chart.result[0].indicators.quote[0].close[]. The time and price paths are required.';

type TextField = Exclude<keyof ImportServerFormValue, 'numberFormat' | 'format'>;

// Creates or edits one import server and tests it live; closes with the record to save, or nothing.
@Component({
  selector: 'app-import-server-form-dialog',
  imports: [
    DialogTitleComponent,
    MatDialogModule,
    MatButtonModule,
    MatDatepickerModule,
    MatFormFieldModule,
    MatIconModule,
    MatInputModule,
    MatProgressSpinnerModule,
    MatSelectModule,
    MatTooltipModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './import-server-form-dialog.component.html',
  styleUrl: './import-server-form-dialog.component.css',
})
export class ImportServerFormDialogComponent {
  readonly data = inject<ImportServerFormDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<ImportServerFormDialogComponent, ImportServer | undefined>>(MatDialogRef);
  private readonly backend = inject(BACKEND);

  readonly title = this.data.server ? 'Edit Historical Import Server' : 'Add Historical Import Server';
  readonly numberFormats = NUMBER_FORMATS;
  protected readonly ImportFormat = ImportFormat;
  readonly csvHelp = kCsvHelp;
  readonly jsonHelp = kJsonHelp;
  readonly urlPlaceholder = 'https://history.example/{symbol}?from={fromYear}-{fromMonth}-{fromDay}&to={toYear}-{toMonth}-{toDay}';
  readonly urlHint =
    'Supports placeholders: {symbol}, {fromEpochSec}, {toEpochSec}, {interval}, {fromYear}, {fromMonth}, {fromDay}, {toYear}, {toMonth}, {toDay}';
  readonly cell = cellText;
  // Row times in the display zone, as every time the interface shows.
  readonly when = localWhen;

  readonly form = signal<ImportServerFormValue>(this.data.server ? importServerFormFrom(this.data.server, new Date()) : emptyImportServerForm(new Date()));
  readonly touched = signal(false);
  readonly dateTouched = signal(false);
  readonly errors = computed<FieldErrors>(() => {
    const v = this.form();
    const e: FieldErrors = { ...saveErrors(v) };
    if (!v.fromDate.trim()) e.fromDate = kFromRequired;
    if (!v.toDate.trim()) e.toDate = kToRequired;
    return e;
  });

  readonly testSymbol = signal((this.data.initialSymbol ?? '').trim().toUpperCase() || kDefaultTestSymbol);
  readonly testLoading = signal(false);
  readonly testError = signal('');
  readonly testResult = signal<TestResult | null>(null);
  readonly extractedRows = signal<readonly ExtractedRow[]>([]);
  readonly extractionInfo = signal<string | null>(null);

  readonly previewRows = computed(() => this.extractedRows().slice(0, 20));
  readonly rawTokens = computed(() => {
    const result = this.testResult();
    if (!result || this.form().format !== ImportFormat.json) return null;
    return jsonTokens(result.rawBody);
  });
  readonly payloadSize = computed(() => payloadSizeText(this.testResult()?.bodyLength ?? 0));

  fieldError(key: keyof FieldErrors): string | null {
    const dateField = key === 'fromDate' || key === 'toDate';
    if (!(dateField ? this.dateTouched() || this.touched() : this.touched())) return null;
    return this.errors()[key] ?? null;
  }

  setText(key: TextField, value: string): void {
    this.form.update((v) => ({ ...v, [key]: value }));
    if (key === 'timeField' || key === 'priceField') this.reExtract();
  }

  // The test range is kept as year-month-day texts; the pickers show and give local calendar dates.
  // Each picker's date follows its own text only: a change of any other field must not hand a picker a
  // new date object, which would write the stored date over what is being typed into it.
  private readonly fromText = computed(() => this.form().fromDate);
  private readonly toText = computed(() => this.form().toDate);
  readonly fromValue = computed(() => parseIsoDateText(this.fromText()));
  readonly toValue = computed(() => parseIsoDateText(this.toText()));

  setDate(key: 'fromDate' | 'toDate', value: Date | null): void {
    const text = value && !Number.isNaN(value.getTime()) ? formatDateInput(value) : '';
    this.form.update((v) => ({ ...v, [key]: text }));
  }

  setChoice(key: 'numberFormat' | 'format', value: string): void {
    this.form.update((v) => ({ ...v, [key]: value }));
  }

  // The held answer read again with the current fields; the core's count stays as it was.
  private reExtract(): void {
    const result = this.testResult();
    if (!result) return;
    const extraction = extractRows(result.rawBody, importServerRecord(this.form()));
    this.extractedRows.set(rowsInRange(extraction.rows, this.form().fromDate, this.form().toDate));
    this.extractionInfo.set(extraction.message);
  }

  async runTest(): Promise<void> {
    const request = testRequest(this.form(), this.testSymbol());
    if ('error' in request) {
      if (!this.form().name.trim() || !this.form().url.trim()) this.touched.set(true);
      else this.dateTouched.set(true);
      this.testError.set(request.error);
      return;
    }
    this.testLoading.set(true);
    this.testError.set('');
    this.extractionInfo.set(null);
    this.testResult.set(null);
    this.extractedRows.set([]);
    try {
      const result: TestResult = await this.backend.testHistoricalImportConfig(request.server, request.symbol, request.fromDate, request.toDate);
      this.testResult.set(result);
      this.extractedRows.set(result.extractedRows ?? []);
      if (result.error) this.testError.set(result.error);
    } catch (err) {
      this.testError.set(errorText(err));
    } finally {
      this.testLoading.set(false);
    }
  }

  // Enter in a text field saves a complete form, as "Save" would.
  onKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || Object.keys(saveErrors(this.form())).length > 0) return;
    ev.preventDefault();
    this.save();
  }

  save(): void {
    if (Object.keys(saveErrors(this.form())).length > 0) {
      this.touched.set(true);
      return;
    }
    this.ref.close(importServerRecord(this.form()));
  }
}
