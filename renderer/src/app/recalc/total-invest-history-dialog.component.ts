// Rebuilds the portfolio's total value per day, shows it beside the stored totals and hands the
// chosen rows to the screen, which stores them.
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDatepickerModule } from '@angular/material/datepicker';
import { MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressBarModule } from '@angular/material/progress-bar';
import { MatTooltipModule } from '@angular/material/tooltip';

import { BACKEND } from '../core/backend';
import { LocaleService } from '../core/locale.service';
import { PortfolioService } from '../core/portfolio.service';
import { attachStoredTotals, dailyTotalsRun, filterRows, recalcLog, type TotalHistoryRow } from '../logic/portfolio/daily-totals';
import { errorText } from '../logic/common/errors';
import { formatDateInput, optionalDateError } from '../logic/common/iso-date';
import { kTotalItemId } from '../logic/quotes/quote-entries';
import { swallowed } from '../logic/common/page-log';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface TotalHistoryResult {
  rows: { isoDate: string; timestamp: string; value: number }[];
  filterFrom: string | null;
  filterTo: string | null;
}

// The next frame, so that what was just set is drawn; a window that draws no frames (hidden) goes on
// after a short wait instead.
const nextFrame = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });

@Component({
  selector: 'app-total-invest-history-dialog',
  imports: [
    DialogTitleComponent,
    MatButtonModule,
    MatDatepickerModule,
    MatDialogModule,
    MatFormFieldModule,
    MatIconModule,
    MatInputModule,
    MatProgressBarModule,
    MatTooltipModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Recalculate Investment History" [closable]="phase() !== 'calculating'" (closed)="ref.close()" />
    <mat-dialog-content>
      @switch (phase()) {
        @case ('calculating') {
          <div class="panel" role="status">
            <div class="strong">Calculating…</div>
            <div class="message">{{ progressMessage() }}</div>
            <mat-progress-bar mode="indeterminate" />
          </div>
        }
        @case ('error') {
          <div class="error" role="alert">
            <mat-icon>error_outline</mat-icon>
            <div>
              <div class="strong">Calculation failed</div>
              <div>{{ errorMessage() }}</div>
            </div>
          </div>
        }
        @default {
          <div class="filters">
            <mat-form-field class="date">
              <mat-label>From date</mat-label>
              <input
                matInput
                [matDatepicker]="fromPicker"
                [value]="fromValue()"
                (input)="fromText.set($any($event.target).value)"
                (dateChange)="setFrom($event.value)" />
              <mat-datepicker-toggle matIconSuffix [for]="fromPicker" />
              <mat-datepicker #fromPicker />
              @if (fromError(); as e) {
                <mat-hint class="field-error">{{ e }}</mat-hint>
              }
            </mat-form-field>
            <mat-form-field class="date">
              <mat-label>To date</mat-label>
              <input
                matInput
                [matDatepicker]="toPicker"
                [max]="today"
                [value]="toValue()"
                (input)="toText.set($any($event.target).value)"
                (dateChange)="setTo($event.value)" />
              <mat-datepicker-toggle matIconSuffix [for]="toPicker" />
              <mat-datepicker #toPicker />
              @if (toError(); as e) {
                <mat-hint class="field-error">{{ e }}</mat-hint>
              }
            </mat-form-field>
            @if (filterFrom() !== null || filterTo() !== null) {
              <button mat-icon-button type="button" matTooltip="Clear date filter" aria-label="Clear date filter" (click)="clearFilter()">
                <mat-icon>filter_alt_off</mat-icon>
              </button>
            }
            <span class="count" data-testid="recalc-count">{{ shownRows().length }} / {{ allRows().length }} entries</span>
          </div>
          <div class="table-wrap">
            <table aria-label="Recalculated totals">
              <thead>
                <tr>
                  <th>Date</th>
                  <th class="num">New value</th>
                  <th class="num">Prev value</th>
                </tr>
              </thead>
              <tbody>
                @for (r of shownRows(); track r.isoDate) {
                  <tr>
                    <td>{{ r.isoDate }}</td>
                    <td class="num">{{ fmt(r.value) }}</td>
                    <td class="num" [class.none]="r.prevValue === null">{{ r.prevValue === null ? '—' : fmt(r.prevValue) }}</td>
                  </tr>
                }
              </tbody>
            </table>
            @if (shownRows().length === 0) {
              <p class="empty">No entries match the selected date range.</p>
            }
          </div>
        }
      }
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      @if (phase() === 'error') {
        <button mat-flat-button type="button" (click)="ref.close()">Close</button>
      }
      @if (phase() === 'preview') {
        <button mat-button type="button" (click)="ref.close()">Cancel</button>
        <button mat-flat-button type="button" [disabled]="!canApply()" (click)="apply()">Apply {{ shownRows().length }} entries</button>
      }
    </mat-dialog-actions>
  `,
  styles: `
    .field-error {
      color: #d32f2f;
    }
    .panel {
      background: #eef3fb;
      border-radius: 8px;
      padding: 12px 16px;
      display: flex;
      flex-direction: column;
      gap: 8px;
    }
    .strong {
      font-weight: 600;
    }
    .error {
      display: flex;
      gap: 12px;
      align-items: flex-start;
      color: #b3261e;
    }
    .filters {
      display: flex;
      gap: 12px;
      align-items: center;
      flex-wrap: wrap;
    }
    .date {
      width: 180px;
    }
    .count {
      margin-left: auto;
      color: #555;
    }
    .table-wrap {
      max-height: 50vh;
      overflow: auto;
      border: 1px solid #e3e3e3;
      border-radius: 4px;
    }
    table {
      width: 100%;
      border-collapse: collapse;
      font-size: 0.9rem;
    }
    thead th {
      position: sticky;
      top: 0;
      background: #f5f5f5;
      text-align: left;
      padding: 6px 10px;
      z-index: 1;
    }
    td {
      padding: 4px 10px;
      border-top: 1px solid #eee;
    }
    .num {
      text-align: right;
      font-variant-numeric: tabular-nums;
    }
    .none {
      color: #888;
      font-style: italic;
    }
    .empty {
      padding: 12px;
      color: #555;
    }
  `,
})
export class TotalInvestHistoryDialogComponent {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly locale = inject(LocaleService);
  readonly ref = inject<MatDialogRef<TotalInvestHistoryDialogComponent, TotalHistoryResult | undefined>>(MatDialogRef);

  readonly phase = signal<'calculating' | 'preview' | 'error'>('calculating');
  readonly progressMessage = signal('Loading portfolio data…');
  readonly errorMessage = signal('');
  readonly allRows = signal<TotalHistoryRow[]>([]);
  readonly filterFrom = signal<string | null>(null);
  readonly filterTo = signal<string | null>(null);
  readonly shownRows = computed(() => filterRows(this.allRows(), this.filterFrom(), this.filterTo()));
  readonly fromValue = signal<Date | null>(null);
  readonly toValue = signal<Date | null>(null);
  // The filter dates as typed: a text that is no date filters nothing, so it holds Apply back.
  readonly fromText = signal('');
  readonly toText = signal('');
  readonly fromError = computed(() => optionalDateError(this.fromText(), this.fromValue()));
  readonly toError = computed(() => optionalDateError(this.toText(), this.toValue()));
  readonly canApply = computed(() => this.shownRows().length > 0 && this.fromError() === null && this.toError() === null);
  readonly today = new Date();
  private readonly number = computed(() => new Intl.NumberFormat(this.locale.current(), { minimumFractionDigits: 2, maximumFractionDigits: 2 }));

  private closed = false;

  constructor() {
    // Escape closes in every phase (a click outside does not); a running calculation stops.
    this.ref.keydownEvents().subscribe((ev) => {
      if (ev.key === 'Escape') this.ref.close();
    });
    this.ref.afterClosed().subscribe(() => (this.closed = true));
  }

  fmt(value: number): string {
    return this.number().format(value);
  }

  async startCalculation(): Promise<void> {
    const started = performance.now();
    try {
      this.progressMessage.set('Loading transactions and quote history…');
      await nextFrame();
      const [transactions, quotes] = await Promise.all([this.backend.listAllTransactionsGrouped(), this.backend.listAllQuotesGrouped()]);
      this.progressMessage.set('Computing daily investment totals…');
      await nextFrame();
      await new Promise((resolve) => setTimeout(resolve, 0));
      // Each progress report is drawn before the walk goes on; a closed dialog stops it.
      const run = dailyTotalsRun(this.portfolio.items(), transactions, quotes);
      let step = run.next();
      while (!step.done) {
        this.progressMessage.set(step.value);
        await nextFrame();
        if (this.closed) return;
        step = run.next();
      }
      const rows = step.value;
      this.allRows.set(attachStoredTotals(rows, quotes[kTotalItemId] ?? []));
      this.phase.set('preview');
      void this.backend.logInfo(recalcLog(rows.length, performance.now() - started)).catch(swallowed('recalc'));
    } catch (err) {
      this.errorMessage.set(errorText(err));
      this.phase.set('error');
    }
  }

  setFrom(date: Date | null): void {
    this.fromValue.set(date);
    this.filterFrom.set(date ? formatDateInput(date) : null);
  }

  setTo(date: Date | null): void {
    this.toValue.set(date);
    this.filterTo.set(date ? formatDateInput(date) : null);
  }

  clearFilter(): void {
    this.fromText.set('');
    this.toText.set('');
    this.setFrom(null);
    this.setTo(null);
  }

  apply(): void {
    if (!this.canApply()) return;
    const rows = this.shownRows();
    this.ref.close({
      rows: rows.map((r) => ({ isoDate: r.isoDate, timestamp: r.timestamp, value: r.value })),
      filterFrom: this.filterFrom(),
      filterTo: this.filterTo(),
    });
  }
}
