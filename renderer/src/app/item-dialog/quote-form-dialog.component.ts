// One quote entered by hand or corrected: local date and time, price and the optional open, low,
// high and volume. Closes with the result (UTC time text) once `onSubmit` succeeded.
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatDatepickerModule } from '@angular/material/datepicker';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatTimepickerModule } from '@angular/material/timepicker';

import { LocaleService } from '../core/locale.service';
import { parseDecimal } from '../logic/common/decimal';
import { dateFieldError } from '../logic/common/iso-date';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { errorText } from '../logic/common/errors';
import {
  type QuoteDialogResult,
  type QuoteForm,
  type StoredQuote,
  initialQuoteForm,
  moneyFieldText,
  quoteDialogResult,
  quoteOptionalHint,
  quotePriceHint,
} from '../logic/transactions/tx-dialog';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface QuoteFormDialogData {
  mode: 'add' | 'edit';
  quote?: StoredQuote;
  onSubmit?: (result: QuoteDialogResult) => Promise<unknown>;
}

@Component({
  selector: 'app-quote-form-dialog',
  imports: [
    DialogTitleComponent,
    FormsModule,
    MatDialogModule,
    MatButtonModule,
    MatIconModule,
    MatFormFieldModule,
    MatInputModule,
    MatDatepickerModule,
    MatTimepickerModule,
    MatProgressSpinnerModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title [title]="data.mode === 'edit' ? 'Edit Quote' : 'Add Quote'" [closeDisabled]="saving()" (closed)="ref.close()" />
    <mat-dialog-content (keydown)="onKeydown($event)">
      <div class="row">
        <mat-form-field subscriptSizing="dynamic" class="date">
          <mat-label>Date</mat-label>
          <input matInput [matDatepicker]="dp" [ngModel]="form().date" (ngModelChange)="patch({ date: $event })" required />
          <mat-datepicker-toggle matSuffix [for]="dp" />
          <mat-datepicker #dp />
          @if (dateError(form().date, 'date'); as e) {
            <mat-hint class="err">{{ e }}</mat-hint>
          }
        </mat-form-field>
        <mat-form-field subscriptSizing="dynamic" class="time">
          <mat-label>Time</mat-label>
          <input matInput [matTimepicker]="tp" [ngModel]="form().time" (ngModelChange)="patch({ time: $event })" required />
          <mat-timepicker-toggle matSuffix [for]="tp" />
          <mat-timepicker #tp interval="900s" />
          @if (dateError(form().time, 'time'); as e) {
            <mat-hint class="err">{{ e }}</mat-hint>
          }
        </mat-form-field>
        <mat-form-field subscriptSizing="dynamic" class="num price">
          <mat-label>Price</mat-label>
          <input matInput inputmode="decimal" required [ngModel]="form().price" (ngModelChange)="patch({ price: $event })" (blur)="onPriceBlur()" />
          @if (priceHint(); as e) {
            <mat-hint class="err" role="alert">{{ e }}</mat-hint>
          }
        </mat-form-field>
        @for (f of optional; track f.key) {
          <mat-form-field subscriptSizing="dynamic" class="num">
            <mat-label>{{ f.label }}</mat-label>
            <input matInput inputmode="decimal" [ngModel]="form()[f.key]" (ngModelChange)="patchOptional(f.key, $event)" />
            @if (optionalHint(form()[f.key]); as e) {
              <mat-hint class="err">{{ e }}</mat-hint>
            }
          </mat-form-field>
        }
      </div>
      @if (error()) {
        <p class="save-error" role="alert">Save failed: {{ error() }}</p>
      }
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" [disabled]="saving()" (click)="ref.close()">Cancel</button>
      <button mat-flat-button type="button" cdkFocusInitial [disabled]="saving() || result() === null" (click)="submit()">
        @if (saving()) {
          <mat-spinner diameter="16" class="spin" /> Saving...
        } @else {
          {{ data.mode === 'edit' ? 'Update' : 'Add Quote' }}
        }
      </button>
    </mat-dialog-actions>
  `,
  styles: `
    /* One row of seven fields with whole labels where the dialog has its full width (the opener gives
       it 880 pixels); a narrower window wraps the optional figures to a second row rather than cut
       "Volume (optional)" short. */
    .row {
      display: flex;
      flex-wrap: wrap;
      column-gap: 6px;
      padding-top: 4px;
      --mat-form-field-container-text-size: 14px;
      --mat-form-field-container-horizontal-padding: 6px;
      --mat-form-field-filled-label-text-size: 13px;
    }
    .row mat-form-field {
      flex: 1.5 1 122px;
      min-width: 122px;
    }
    .row mat-form-field.date {
      flex: 0.5 1 128px;
      min-width: 128px;
    }
    .row mat-form-field.time {
      flex: 0.5 1 100px;
      min-width: 100px;
    }
    .row mat-form-field.price {
      flex: 0.5 1 72px;
      min-width: 72px;
    }
    :host ::ng-deep .row .mdc-text-field {
      padding-left: 6px;
      padding-right: 2px;
    }
    :host ::ng-deep .row .mat-mdc-form-field-icon-suffix .mat-mdc-icon-button {
      width: 32px;
      height: 32px;
      padding: 4px;
    }
    .err,
    .save-error {
      color: #d32f2f;
    }
    .spin {
      display: inline-block;
      vertical-align: middle;
      margin-right: 6px;
    }
  `,
})
export class QuoteFormDialogComponent {
  readonly data = inject<QuoteFormDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<QuoteFormDialogComponent, QuoteDialogResult>>(MatDialogRef);
  private readonly locale = inject(LocaleService).current();
  private readonly now = new Date();
  private readonly opened: QuoteForm = initialQuoteForm(this.data.quote, this.locale, this.now);
  readonly form = signal<QuoteForm>({ ...this.opened });
  readonly saving = signal(false);
  readonly error = signal<string | null>(null);
  readonly optional = [
    { key: 'open', label: 'Open (optional)' },
    { key: 'low', label: 'Low (optional)' },
    { key: 'high', label: 'High (optional)' },
    { key: 'volume', label: 'Volume (optional)' },
  ] as const;
  private readonly priceLeft = signal(false);
  readonly priceHint = computed(() => quotePriceHint(this.form().price, this.priceLeft()));
  readonly optionalHint = quoteOptionalHint;
  readonly dateError = dateFieldError;
  readonly result = computed(() => quoteDialogResult(this.data.quote, this.opened, this.form(), this.now));

  constructor() {
    this.ref.disableClose = false;
  }

  patch(p: Partial<QuoteForm>): void {
    this.form.update((f) => ({ ...f, ...p }));
  }

  patchOptional(key: 'open' | 'low' | 'high' | 'volume', text: string): void {
    this.form.update((f) => ({ ...f, [key]: text }));
  }

  onPriceBlur(): void {
    this.priceLeft.set(true);
    const text = this.form().price;
    const n = parseDecimal(text);
    if (n === null) return;
    const rewritten = moneyFieldText(n, this.locale);
    // Leaving the field as opened keeps its first text, so an untouched price submits the stored value.
    if (rewritten !== text) this.patch({ price: rewritten });
  }

  // Enter in a text field submits a complete form, as the primary button would.
  onKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || this.saving() || this.result() === null) return;
    ev.preventDefault();
    void this.submit();
  }

  async submit(): Promise<void> {
    if (this.saving()) return;
    const result = this.result();
    if (result === null) return;
    if (!this.data.onSubmit) {
      this.ref.close(result);
      return;
    }
    this.saving.set(true);
    this.ref.disableClose = true;
    this.error.set(null);
    try {
      await this.data.onSubmit(result);
      this.ref.close(result);
    } catch (err) {
      this.error.set(errorText(err));
    } finally {
      this.saving.set(false);
      this.ref.disableClose = false;
    }
  }
}
