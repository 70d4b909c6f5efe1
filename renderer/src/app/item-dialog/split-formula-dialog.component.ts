// Rewrites an item's quote prices over a range of days with a formula in q. Previews the change
// and emits a request on Apply; the opener applies it, then closes the dialog (or clears the busy
// state and reports the failure).
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatSelectModule } from '@angular/material/select';
import { Subject } from 'rxjs';

import { LocaleService } from '../core/locale.service';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { isValidSplitFormula } from '../logic/common/formula';
import { cellNumber, tableTimeText } from '../logic/portfolio/item-table';
import { parseDateValue } from '../logic/common/iso-date';
import { localDateText } from '../logic/transactions/recurring';
import {
  type SplitQuote,
  type SplitRequest,
  type SplitTransaction,
  isSplitPreset,
  kSplitFormulaError,
  kSplitPresets,
  splitAffectedRows,
  splitAffectedTransactionCount,
  splitFormulaError,
  splitPreview,
  splitRange,
  splitRequest,
} from '../logic/transactions/split';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface SplitFormulaDialogData {
  quotes: SplitQuote[];
  transactions: SplitTransaction[];
  defaultStartQuoteId?: string | null;
  defaultEndQuoteId?: string | null;
  defaultFormula?: string | null;
}

export type SplitFormulaDialogResult = SplitRequest | { apply: false };

const kCustomValue = '__custom__';
const kCustomStart = 'q*2';

@Component({
  selector: 'app-split-formula-dialog',
  imports: [
    DialogTitleComponent,
    FormsModule,
    MatDialogModule,
    MatButtonModule,
    MatIconModule,
    MatFormFieldModule,
    MatInputModule,
    MatSelectModule,
    MatProgressSpinnerModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Split / Apply Formula" [closeDisabled]="busy()" (closed)="cancel()" />
    <mat-dialog-content (keydown)="onKeydown($event)">
      <mat-form-field class="full">
        <mat-label>Formula</mat-label>
        <mat-select [value]="selectValue()" (valueChange)="onSelect($event)">
          @for (p of presets; track p) {
            <mat-option [value]="p">{{ p }}</mat-option>
          }
          <mat-optgroup label="Custom"><mat-option [value]="custom">Custom formula...</mat-option></mat-optgroup>
        </mat-select>
        @if (formulaInvalid()) {
          <mat-error>{{ errorText }}</mat-error>
        }
      </mat-form-field>
      @if (formula() !== '' && !isPreset()) {
        <mat-form-field class="full">
          <mat-label>Custom formula</mat-label>
          <input matInput placeholder="e.g., q/2, q*2, 1/q, q+0.5" [ngModel]="formula()" (ngModelChange)="formula.set($event)" />
          @if (formulaError(); as e) {
            <mat-hint class="err">{{ e }}</mat-hint>
          }
        </mat-form-field>
      }
      <div class="range">
        <mat-form-field>
          <mat-label>Start quote</mat-label>
          <mat-select [value]="startId()" (valueChange)="startId.set($event)">
            @for (q of options; track q.id) {
              <mat-option [value]="q.id">{{ q.label }}</mat-option>
            }
          </mat-select>
        </mat-form-field>
        <mat-form-field>
          <mat-label>End quote</mat-label>
          <mat-select [value]="endId()" (valueChange)="endId.set($event)">
            @for (q of options; track q.id) {
              <mat-option [value]="q.id">{{ q.label }}</mat-option>
            }
          </mat-select>
        </mat-form-field>
      </div>
      <section class="preview" aria-label="Preview">
        <h3>Preview</h3>
        <div>Formula: {{ formula() || '—' }}</div>
        <div>Quotes affected: {{ rows().length }} | Transactions affected: {{ txCount() }}</div>
        @if (rows().length === 0) {
          <p>No quotes found in the selected range.</p>
        } @else {
          <table>
            <thead>
              <tr>
                <th>Date / Time</th>
                <th>Old Price</th>
                <th>New Price</th>
              </tr>
            </thead>
            <tbody>
              @if (preview().first; as r) {
                <tr>
                  <td>{{ time(r.timestamp) }}</td>
                  <td>{{ price(r.oldPrice) }}</td>
                  <td>{{ price(r.newPrice) }}</td>
                </tr>
              }
              @if (preview().omitted > 0) {
                <tr>
                  <td colspan="3">… ({{ preview().omitted }} rows omitted)</td>
                </tr>
              }
              @if (preview().last; as r) {
                <tr>
                  <td>{{ time(r.timestamp) }}</td>
                  <td>{{ price(r.oldPrice) }}</td>
                  <td>{{ price(r.newPrice) }}</td>
                </tr>
              }
            </tbody>
          </table>
        }
      </section>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" [disabled]="busy()" (click)="cancel()">Cancel</button>
      <button mat-flat-button type="button" [disabled]="busy() || request() === null" (click)="apply()">
        @if (busy()) {
          <mat-spinner diameter="16" class="spin" />
        }
        Apply
      </button>
    </mat-dialog-actions>
  `,
  styles: `
    .full {
      width: 100%;
    }
    .range {
      display: flex;
      gap: 8px;
    }
    .range mat-form-field {
      flex: 1;
    }
    .preview {
      border: 1px solid rgba(0, 0, 0, 0.12);
      border-radius: 4px;
      padding: 8px 12px;
    }
    .preview h3 {
      margin: 0 0 4px;
      font-size: 14px;
    }
    .preview table {
      border-collapse: collapse;
      margin-top: 6px;
    }
    .preview th,
    .preview td {
      padding: 2px 10px 2px 0;
      text-align: left;
    }
    .err {
      color: #d32f2f;
    }
    .spin {
      display: inline-block;
      vertical-align: middle;
      margin-right: 6px;
    }
  `,
})
export class SplitFormulaDialogComponent {
  readonly data = inject<SplitFormulaDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<SplitFormulaDialogComponent, SplitFormulaDialogResult>>(MatDialogRef);
  private readonly locale = inject(LocaleService).current();
  readonly applyRequested$ = new Subject<SplitRequest>();
  readonly presets = kSplitPresets;
  readonly custom = kCustomValue;
  readonly errorText = kSplitFormulaError;

  readonly formula = signal(this.data.defaultFormula ?? 'q/2');
  readonly startId = signal<string | null>(this.data.defaultStartQuoteId ?? this.data.quotes[0]?.id ?? null);
  readonly endId = signal<string | null>(this.data.defaultEndQuoteId ?? this.data.quotes.at(-1)?.id ?? null);
  readonly busy = signal(false);

  readonly options = this.data.quotes.map((q) => {
    const d = parseDateValue(q.timestamp);
    const day = d && !Number.isNaN(d.getTime()) ? localDateText(d) : q.timestamp;
    return { id: q.id, label: `${day} | ${cellNumber(q.price, 2, 6, this.locale)}` };
  });

  readonly isPreset = computed(() => isSplitPreset(this.formula()));
  readonly selectValue = computed(() => (this.isPreset() ? this.formula() : this.formula() === '' ? null : kCustomValue));
  readonly formulaError = computed(() => splitFormulaError(this.formula()));
  readonly formulaInvalid = computed(() => this.formula().trim() !== '' && !isValidSplitFormula(this.formula()));
  readonly range = computed(() => splitRange(this.data.quotes, this.startId(), this.endId()));
  readonly rows = computed(() => splitAffectedRows(this.data.quotes, this.range(), this.formula()));
  readonly txCount = computed(() => splitAffectedTransactionCount(this.data.transactions, this.range()));
  readonly preview = computed(() => splitPreview(this.rows()));
  readonly request = computed(() =>
    this.formula().trim() === '' || this.formulaInvalid() || !this.startId() || !this.endId() ? null : splitRequest(this.formula(), this.range(), this.rows()),
  );

  constructor() {
    this.ref.disableClose = true;
    this.ref.backdropClick().subscribe(() => this.cancel());
    this.ref.keydownEvents().subscribe((ev) => {
      if (ev.key === 'Escape') this.cancel();
    });
  }

  time(text: string): string {
    return tableTimeText(text, this.locale);
  }

  price(v: number): string {
    return cellNumber(v, 2, 6, this.locale);
  }

  onSelect(value: string): void {
    this.formula.set(value === kCustomValue ? kCustomStart : value);
  }

  setLoading(flag: boolean): void {
    this.busy.set(flag);
  }

  // Enter in a text field applies a complete form, as "Apply" would.
  onKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || this.busy() || this.request() === null) return;
    ev.preventDefault();
    this.apply();
  }

  apply(): void {
    if (this.busy()) return;
    const r = this.request();
    if (r) this.applyRequested$.next(r);
  }

  cancel(): void {
    if (!this.busy()) this.ref.close({ apply: false });
  }
}
