// One transaction or recurring template of an item, with small formulas in its number fields. On
// the clearing account it records credits and debits of cash. Closes with the result once
// `onSubmit` succeeded; a failure keeps every entry and shows the failure text.
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MatButtonToggleModule } from '@angular/material/button-toggle';
import { MatDatepickerModule } from '@angular/material/datepicker';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatSelectModule } from '@angular/material/select';
import { MatSlideToggleModule } from '@angular/material/slide-toggle';
import { MatTimepickerModule } from '@angular/material/timepicker';
import { MatTooltipModule } from '@angular/material/tooltip';

import { LocaleService } from '../core/locale.service';
import { RecurringFrequency, TransactionType } from '../logic/contract.generated';
import { parseDecimal } from '../logic/common/decimal';
import { dateFieldError, optionalDateError } from '../logic/common/iso-date';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { errorText } from '../logic/common/errors';
import {
  type TxDialogData,
  type TxDialogResult,
  type TxForm,
  type TxFormulaField,
  type TxType,
  defaultsForType,
  otherTypeWord,
  evaluateTxField,
  kErrorColor,
  txFieldError,
  txFieldText,
  formulaResultLine,
  hasRequiredValues,
  initialTxForm,
  isCashDialog,
  transactionDialogResult,
  txDialogTotal,
} from '../logic/transactions/tx-dialog';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface TransactionFormDialogData extends TxDialogData {
  allowRecurring?: boolean;
  onSubmit?: (result: TxDialogResult) => Promise<unknown>;
}

const kHelp: Record<TxFormulaField, string> = {
  quantity: 'Supported variables:\n• p: price per unit\n\nExample: 500/p',
  price: 'Supported variables:\n• u: units\n\nExample: 550/u',
  taxes: 'Supported variables:\n• u: units\n• p: price per unit\n• t: total amount\n\nExample: t*0.0025',
};

@Component({
  selector: 'app-transaction-form-dialog',
  imports: [
    DialogTitleComponent,
    FormsModule,
    MatDialogModule,
    MatButtonModule,
    MatButtonToggleModule,
    MatIconModule,
    MatFormFieldModule,
    MatInputModule,
    MatSelectModule,
    MatSlideToggleModule,
    MatDatepickerModule,
    MatTimepickerModule,
    MatTooltipModule,
    MatProgressSpinnerModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title [title]="data.mode === 'edit' ? 'Edit Transaction' : 'Create Transaction'" [closeDisabled]="saving()" (closed)="close()" />
    <mat-dialog-content (keydown)="onKeydown($event)">
      <div class="top">
        <mat-button-toggle-group aria-label="Transaction type" [value]="form().type" (change)="onType($event.value)">
          <mat-button-toggle [value]="TransactionType.buy"
            ><mat-icon [style.color]="iconColor('buy', '#1976d2')">arrow_forward</mat-icon> {{ cash ? 'Credit' : 'Buy' }}</mat-button-toggle
          >
          <mat-button-toggle [value]="TransactionType.sell"
            ><mat-icon [style.color]="iconColor('sell', '#d32f2f')">arrow_back</mat-icon> {{ cash ? 'Debit' : 'Sell' }}</mat-button-toggle
          >
          @if (!cash) {
            <mat-button-toggle [value]="TransactionType.dividend"
              ><mat-icon [style.color]="iconColor('dividend', '#f9a825')">fiber_manual_record</mat-icon> Dividends</mat-button-toggle
            >
          }
        </mat-button-toggle-group>
        @if (otherType && form().type === null) {
          <span class="stored-type">Stored type: {{ otherType }}</span>
        }
        @if (data.mode === 'add' && data.allowRecurring) {
          <mat-slide-toggle [checked]="form().isRecurring" (change)="onRecurring($event.checked)">Recurring</mat-slide-toggle>
        }
      </div>
      <mat-form-field class="full">
        <mat-label>Notes</mat-label>
        <input matInput [ngModel]="form().notes" (ngModelChange)="patch({ notes: $event })" />
      </mat-form-field>
      @if (!recurring()) {
        <div class="row">
          <mat-form-field>
            <mat-label>Date</mat-label>
            <input matInput [matDatepicker]="dp" [ngModel]="form().date" (ngModelChange)="patch({ date: $event })" required />
            <mat-datepicker-toggle matSuffix [for]="dp" />
            <mat-datepicker #dp />
            @if (dateError(form().date, 'date'); as e) {
              <mat-hint [style.color]="errorColor">{{ e }}</mat-hint>
            }
          </mat-form-field>
          <mat-form-field>
            <mat-label>Time</mat-label>
            <input matInput [matTimepicker]="tp" [ngModel]="form().time" (ngModelChange)="patch({ time: $event })" required />
            <mat-timepicker-toggle matSuffix [for]="tp" />
            <mat-timepicker #tp interval="900s" />
            @if (dateError(form().time, 'time'); as e) {
              <mat-hint [style.color]="errorColor">{{ e }}</mat-hint>
            }
          </mat-form-field>
        </div>
      } @else {
        <div class="row">
          <mat-form-field>
            <mat-label>Start Date</mat-label>
            <input matInput [matDatepicker]="sdp" [ngModel]="form().startDate" (ngModelChange)="patch({ startDate: $event })" required />
            <mat-datepicker-toggle matSuffix [for]="sdp" />
            <mat-datepicker #sdp />
            @if (dateError(form().startDate, 'date'); as e) {
              <mat-hint [style.color]="errorColor">{{ e }}</mat-hint>
            }
          </mat-form-field>
          <mat-form-field>
            <mat-label>Start Time</mat-label>
            <input matInput [matTimepicker]="stp" [ngModel]="form().startTime" (ngModelChange)="patch({ startTime: $event })" required />
            <mat-timepicker-toggle matSuffix [for]="stp" />
            <mat-timepicker #stp interval="900s" />
            @if (dateError(form().startTime, 'time'); as e) {
              <mat-hint [style.color]="errorColor">{{ e }}</mat-hint>
            }
          </mat-form-field>
          <mat-form-field class="end-date">
            <mat-label>End Date (optional)</mat-label>
            <input
              matInput
              [matDatepicker]="edp"
              [ngModel]="form().endDate"
              (ngModelChange)="patch({ endDate: $event })"
              (input)="patch({ endDateText: $any($event.target).value })" />
            <mat-datepicker-toggle matSuffix [for]="edp" />
            <mat-datepicker #edp />
            @if (endDateError(form().endDateText, form().endDate); as e) {
              <mat-hint [style.color]="errorColor">{{ e }}</mat-hint>
            }
          </mat-form-field>
          <mat-form-field>
            <mat-label>Frequency</mat-label>
            <mat-select [value]="form().frequency" (valueChange)="patch({ frequency: $event })">
              <mat-option [value]="RecurringFrequency.weekly">Weekly</mat-option>
              <mat-option [value]="RecurringFrequency.monthly">Monthly</mat-option>
              <mat-option [value]="RecurringFrequency.yearly">Yearly</mat-option>
            </mat-select>
          </mat-form-field>
        </div>
      }
      <div class="row">
        <mat-form-field class="num">
          <mat-label>{{ cash ? 'Amount' : 'Units' }}</mat-label>
          <input
            matInput
            inputmode="decimal"
            [placeholder]="cash ? 'amount' : dividend() ? '' : 'number or formula (e.g., 500/p)'"
            [ngModel]="form().quantity"
            (ngModelChange)="patch({ quantity: $event })"
            (blur)="onQuantityBlur()" />
          @if (!cash) {
            <button
              mat-icon-button
              matSuffix
              type="button"
              tabindex="-1"
              aria-label="Formula variables help"
              [matTooltip]="help.quantity"
              matTooltipClass="formula-help">
              <mat-icon>help_outline</mat-icon>
            </button>
          }
          @if (line('quantity'); as l) {
            <mat-hint [style.color]="l.color">{{ l.text }}</mat-hint>
          }
        </mat-form-field>
        @if (!cash) {
          <mat-form-field class="num">
            <mat-label>{{ dividend() ? 'Dividend / Interest' : 'Price' }}</mat-label>
            <input
              matInput
              inputmode="decimal"
              [placeholder]="dividend() ? '' : 'number or formula (e.g., 550/u)'"
              [ngModel]="form().price"
              (ngModelChange)="patch({ price: $event })"
              (blur)="onPriceBlur()" />
            <button
              mat-icon-button
              matSuffix
              type="button"
              tabindex="-1"
              aria-label="Formula variables help"
              [matTooltip]="help.price"
              matTooltipClass="formula-help">
              <mat-icon>help_outline</mat-icon>
            </button>
            @if (line('price'); as l) {
              <mat-hint [style.color]="l.color">{{ l.text }}</mat-hint>
            }
          </mat-form-field>
        }
      </div>
      <div class="row">
        <mat-form-field class="num">
          <mat-label>Fees / Taxes</mat-label>
          <input matInput inputmode="decimal" [ngModel]="form().taxes" (ngModelChange)="onTaxesChange($event)" (blur)="onTaxesBlur()" />
          <button
            mat-icon-button
            matSuffix
            type="button"
            tabindex="-1"
            aria-label="Formula variables help"
            [matTooltip]="help.taxes"
            matTooltipClass="formula-help">
            <mat-icon>help_outline</mat-icon>
          </button>
          @if (line('taxes'); as l) {
            <mat-hint [style.color]="l.color">{{ l.text }}</mat-hint>
          }
        </mat-form-field>
        <mat-form-field class="num">
          <mat-label>Total</mat-label>
          <input matInput readonly [value]="totalText()" />
        </mat-form-field>
      </div>
      @if (error()) {
        <p class="save-error" role="alert">Save failed: {{ error() }}</p>
      }
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" [disabled]="saving()" (mousedown)="$event.preventDefault(); close()" (click)="$event.detail === 0 && close()">
        Cancel
      </button>
      <button mat-flat-button type="button" cdkFocusInitial [disabled]="saving() || !canSubmit()" (click)="submit()">
        @if (saving()) {
          <mat-spinner diameter="16" class="spin" /> Saving...
        } @else {
          {{ submitLabel() }}
        }
      </button>
    </mat-dialog-actions>
  `,
  styles: `
    .top {
      display: flex;
      align-items: center;
      gap: 24px;
      margin: 4px 0 12px;
    }
    .full {
      width: 100%;
    }
    .stored-type {
      color: rgba(0, 0, 0, 0.6);
    }
    .row {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
    }
    .row mat-form-field {
      flex: 1;
      min-width: 160px;
    }
    /* Its label and the calendar button side by side, the label whole. */
    .row mat-form-field.end-date {
      flex: 1.3;
      min-width: 210px;
    }
    .save-error {
      color: #d32f2f;
    }
    .spin {
      display: inline-block;
      vertical-align: middle;
      margin-right: 6px;
    }
    mat-button-toggle mat-icon {
      vertical-align: middle;
    }
    ::ng-deep .formula-help {
      white-space: pre-line;
      font-family: monospace;
    }
  `,
})
export class TransactionFormDialogComponent {
  readonly data = inject<TransactionFormDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<TransactionFormDialogComponent, TxDialogResult>>(MatDialogRef);
  private readonly locale = inject(LocaleService).current();
  private readonly now = new Date();
  readonly cash = isCashDialog(this.data.itemId);
  // A type word the toggles do not offer, shown while no type is chosen (saving keeps it).
  readonly otherType = otherTypeWord(this.data);
  readonly help = kHelp;
  protected readonly TransactionType = TransactionType;
  protected readonly RecurringFrequency = RecurringFrequency;
  private readonly opened: TxForm = initialTxForm(this.data, this.locale, this.now);
  readonly form = signal<TxForm>({ ...this.opened });
  readonly saving = signal(false);
  readonly error = signal<string | null>(null);
  private readonly hasRecord = this.data.transaction !== undefined || this.data.recurring !== undefined;

  readonly dividend = computed(() => this.form().type === 'dividend');
  readonly recurring = computed(() => this.data.recurring !== undefined || this.form().isRecurring);
  readonly canSubmit = computed(() => hasRequiredValues(this.form(), this.data.itemId));
  readonly submitLabel = computed(() => (this.data.mode === 'edit' ? 'Update' : this.recurring() ? 'Save Recurring' : 'Create Transaction'));
  readonly totalText = computed(() => {
    const f = this.form();
    const t = txDialogTotal(f.type, f.quantity, f.price, f.taxes);
    return t === null ? '—' : new Intl.NumberFormat(this.locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(t);
  });

  constructor() {
    this.ref.disableClose = true;
    this.ref.backdropClick().subscribe(() => this.close());
    this.ref.keydownEvents().subscribe((ev) => {
      if (ev.key === 'Escape') this.close();
    });
  }

  iconColor(type: TxType, on: string): string {
    return this.form().type === type ? on : 'rgba(0, 0, 0, 0.54)';
  }

  // The live result line of a field; live evaluation skips what only its blur evaluates.
  line(field: TxFormulaField) {
    const f = this.form();
    const error = txFieldError(field, f, this.data.itemId);
    if (error !== null) return { text: error, color: kErrorColor };
    if (field === 'quantity' && f.type === 'dividend') return null;
    if (field === 'price' && f.type === 'dividend') return null;
    return formulaResultLine(evaluateTxField(field, f, this.data.itemId), this.locale);
  }

  readonly dateError = dateFieldError;
  readonly endDateError = optionalDateError;
  readonly errorColor = kErrorColor;

  patch(p: Partial<TxForm>): void {
    this.form.update((f) => ({ ...f, ...p }));
  }

  close(): void {
    if (!this.saving()) this.ref.close();
  }

  onType(type: TxType): void {
    const previous = this.form().type;
    this.patch({ type });
    if (!this.hasRecord) this.patch(defaultsForType(type, previous, this.form(), this.data, this.locale));
  }

  onRecurring(on: boolean): void {
    const f = this.form();
    if (on) this.patch({ isRecurring: true, startDate: f.date, startTime: f.time, endDate: null });
    else this.patch({ isRecurring: false, date: f.startDate, time: f.startTime });
  }

  // Evaluates a formula field and writes its value; a failing formula stays as typed.
  private apply(field: TxFormulaField): void {
    const r = evaluateTxField(field, this.form(), this.data.itemId);
    if (r && r.error === undefined) this.patch({ [field]: txFieldText(field, r.value, this.data.itemId, this.locale) });
  }

  // Writes a plain number in the field's own notation (only when it parses).
  private rewrite(field: TxFormulaField): void {
    const text = this.form()[field];
    const n = parseDecimal(text);
    if (n === null) return;
    const out = txFieldText(field, n, this.data.itemId, this.locale);
    if (out !== text) this.patch({ [field]: out });
  }

  private settle(field: TxFormulaField): void {
    const text = this.form()[field].trim();
    if (text === '') return;
    if (evaluateTxField(field, this.form(), this.data.itemId) !== null) this.apply(field);
    else this.rewrite(field);
  }

  onQuantityBlur(): void {
    this.settle('quantity');
    if (this.dividend()) return;
    this.apply('price');
    this.apply('taxes');
  }

  onPriceBlur(): void {
    if (this.form().price.trim() === '') return;
    this.settle('price');
    this.apply('taxes');
  }

  onTaxesChange(text: string): void {
    this.patch({ taxes: text });
  }

  onTaxesBlur(): void {
    this.settle('taxes');
  }

  // Enter in a text field submits a complete form, as the primary button would.
  onKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || this.saving() || !this.canSubmit()) return;
    ev.preventDefault();
    void this.submit();
  }

  async submit(): Promise<void> {
    if (this.saving()) return;
    const result = transactionDialogResult(this.data, this.opened, this.form(), new Date(), this.locale);
    if (result === null) return;
    if (!this.data.onSubmit) {
      this.ref.close(result);
      return;
    }
    this.saving.set(true);
    this.error.set(null);
    try {
      await this.data.onSubmit(result);
      this.ref.close(result);
    } catch (err) {
      this.error.set(errorText(err));
    } finally {
      this.saving.set(false);
    }
  }
}
