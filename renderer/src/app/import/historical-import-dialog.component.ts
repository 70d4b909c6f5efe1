import { ChangeDetectionStrategy, Component, EventEmitter, Output, computed, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';
import { MatDatepickerModule } from '@angular/material/datepicker';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatProgressBarModule } from '@angular/material/progress-bar';
import { MatSelectModule } from '@angular/material/select';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { ImportServerFormDialogComponent } from '../import-servers/import-server-form-dialog.component';
import { clampPercent } from '../logic/common/dialog-texts';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { errorText } from '../logic/common/errors';
import { symbolSearchUrl } from '../logic/item/item-form';
import { type HistoricalRequest, type RequestErrors, defaultRange, defaultServerName, localDateText, requestErrors } from '../logic/io/historical-import';
import type { ImportServer } from '../logic/models';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface HistoricalImportDialogData {
  name: string;
  symbol: string;
  importServerId: string | null;
  importSymbol: string | null;
  currencyConversionEnabled: boolean;
  currencyConversionItemName: string | null;
}

// The last range chosen in any historical import dialog while the interface runs.
let lastRange: { from: Date; to: Date } | null = null;

// Choice of import server, symbol and range for one item; the opener runs the import and reports
// its progress and errors back into the dialog.
@Component({
  selector: 'app-historical-import-dialog',
  imports: [
    DialogTitleComponent,
    MatDialogModule,
    MatButtonModule,
    MatCheckboxModule,
    MatDatepickerModule,
    MatFormFieldModule,
    MatIconModule,
    MatInputModule,
    MatProgressBarModule,
    MatSelectModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Import Historical Quotes" (closed)="ref.close(null)" />
    <mat-dialog-content (keydown)="onKeydown($event)">
      <p class="intro">Choose the import server, request symbol, and date range for {{ data.name || data.symbol }}.</p>
      @if (servers().length === 0) {
        <p class="empty">No import servers configured yet. Add one before starting the import.</p>
      }
      <div class="form">
        <div class="server-row">
          <mat-form-field appearance="outline" subscriptSizing="dynamic">
            <mat-label>Import server</mat-label>
            <mat-select [value]="serverName()" (selectionChange)="serverName.set($event.value)" [disabled]="importing()">
              @for (s of sortedServers(); track s.name) {
                <mat-option [value]="s.name">{{ s.name }}</mat-option>
              }
            </mat-select>
            @if (errors().server) {
              <mat-hint class="error">{{ errors().server }}</mat-hint>
            }
          </mat-form-field>
          <div class="server-actions">
            <button mat-stroked-button type="button" [disabled]="importing()" (click)="addServer()"><mat-icon>add</mat-icon>Add</button>
            <button mat-stroked-button type="button" [disabled]="importing() || !serverName()" (click)="editServer()"><mat-icon>edit</mat-icon>Edit</button>
            <button mat-stroked-button type="button" [disabled]="importing() || !serverName()" (click)="deleteServer()">
              <mat-icon>delete</mat-icon>Delete
            </button>
          </div>
        </div>
        <mat-form-field appearance="outline" subscriptSizing="dynamic">
          <mat-label>Request symbol</mat-label>
          <input matInput placeholder="Ticker, ISIN, WKN..." [value]="symbol()" (input)="symbol.set($any($event.target).value)" [disabled]="importing()" />
          @if (searchUrl(); as url) {
            <button mat-icon-button matIconSuffix type="button" title="Search for symbols" aria-label="Open symbol search in browser" (click)="openSearch(url)">
              <mat-icon>open_in_browser</mat-icon>
            </button>
          }
          @if (errors().symbol) {
            <mat-hint class="error">{{ errors().symbol }}</mat-hint>
          } @else if (serverInfo()) {
            <mat-hint>{{ serverInfo() }}</mat-hint>
          }
        </mat-form-field>
        <div class="dates">
          <mat-form-field appearance="outline" subscriptSizing="dynamic">
            <mat-label>From</mat-label>
            <input
              matInput
              placeholder="yyyy-mm-dd"
              [matDatepicker]="fromPicker"
              [value]="from()"
              (dateChange)="setFrom($event.value)"
              [disabled]="importing()" />
            <mat-datepicker-toggle matIconSuffix [for]="fromPicker" />
            <mat-datepicker #fromPicker />
            @if (errors().from) {
              <mat-hint class="error">{{ errors().from }}</mat-hint>
            }
          </mat-form-field>
          <mat-form-field appearance="outline" subscriptSizing="dynamic">
            <mat-label>To</mat-label>
            <input matInput placeholder="yyyy-mm-dd" [matDatepicker]="toPicker" [value]="to()" (dateChange)="setTo($event.value)" [disabled]="importing()" />
            <mat-datepicker-toggle matIconSuffix [for]="toPicker" />
            <mat-datepicker #toPicker />
            @if (errors().to) {
              <mat-hint class="error">{{ errors().to }}</mat-hint>
            }
          </mat-form-field>
        </div>
        <mat-checkbox [checked]="ignoreWeekends()" (change)="ignoreWeekends.set($event.checked)" [disabled]="importing()">
          Ignore weekends (typically irrelevant due to low volume)
        </mat-checkbox>
        @if (data.currencyConversionEnabled && data.currencyConversionItemName) {
          <mat-checkbox [checked]="currency()" (change)="currency.set($event.checked)" [disabled]="importing()">
            Enable currency conversion ({{ data.currencyConversionItemName }})
          </mat-checkbox>
        }
      </div>
      @if (importing()) {
        <div class="panel" aria-live="polite">
          <div class="progress-title">{{ progressTitle() }}</div>
          @if (progressMessage()) {
            <div class="progress-message">{{ progressMessage() }}</div>
          }
          <mat-progress-bar [mode]="progressMode()" [value]="progressValue()" />
          @if (progressMode() === 'determinate') {
            <div class="value">{{ progressValue() }}%</div>
          }
        </div>
      }
      @if (errorMessage()) {
        <p class="import-error" role="alert">{{ errorMessage() }}</p>
      }
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" [disabled]="importing()" (click)="ref.close(null)">Cancel</button>
      <button mat-flat-button type="button" [disabled]="importing() || servers().length === 0" (click)="download()">
        {{ importing() ? 'Importing...' : 'Download' }}
      </button>
    </mat-dialog-actions>
  `,
  styles: `
    .intro {
      margin-top: 0;
    }
    .form {
      display: flex;
      flex-direction: column;
      gap: 4px;
    }
    .server-row {
      display: flex;
      flex-direction: column;
      gap: 6px;
    }
    .server-actions {
      display: flex;
      gap: 8px;
      margin-bottom: 6px;
    }
    .server-actions mat-icon {
      margin-right: 2px;
    }
    .dates {
      display: flex;
      gap: 12px;
    }
    .dates mat-form-field {
      flex: 1;
    }
    .error {
      color: #c62828;
    }
    .empty {
      color: #8a6d00;
    }
    .panel {
      background: #eef3fb;
      border-radius: 8px;
      padding: 12px 16px;
      margin-top: 12px;
    }
    .progress-title {
      font-weight: 500;
    }
    .progress-message {
      font-size: 0.85rem;
      margin: 2px 0 8px;
    }
    .value {
      text-align: right;
      font-size: 0.85rem;
    }
    .import-error {
      color: #c62828;
      white-space: pre-wrap;
    }
  `,
})
export class HistoricalImportDialogComponent {
  readonly data = inject<HistoricalImportDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<HistoricalImportDialogComponent, boolean | null>>(MatDialogRef);
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly dialogs = inject(DialogsService);

  @Output() readonly importRequested = new EventEmitter<HistoricalRequest>();

  readonly servers = this.portfolio.importServers;
  readonly sortedServers = computed(() => [...this.servers()].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' })));
  readonly serverName = signal<string | null>(null);
  readonly serverInfo = computed(() => this.servers().find((s) => s.name === this.serverName())?.info ?? '');
  // The chosen server's symbol search for the typed symbol, when it has one.
  readonly searchUrl = computed(() =>
    symbolSearchUrl(
      this.servers().find((s) => s.name === this.serverName()),
      this.symbol(),
    ),
  );
  readonly symbol = signal((this.data.importSymbol ?? '').trim() || this.data.symbol);
  readonly from = signal<Date | null>(null);
  readonly to = signal<Date | null>(null);
  readonly ignoreWeekends = signal(true);
  readonly currency = signal(this.data.currencyConversionEnabled);
  readonly errors = signal<RequestErrors>({});

  readonly importing = signal(false);
  readonly progressMode = signal<'indeterminate' | 'determinate'>('indeterminate');
  readonly progressValue = signal(0);
  readonly progressTitle = signal('');
  readonly progressMessage = signal('');
  readonly errorMessage = signal('');

  constructor() {
    const range = lastRange ?? defaultRange(new Date());
    this.from.set(range.from);
    this.to.set(range.to);
    void this.chooseDefaultServer();
  }

  private async chooseDefaultServer(): Promise<void> {
    const servers = this.servers();
    if (servers.length === 0 || this.serverName()) return;
    const own = defaultServerName(servers, this.data.importServerId, null);
    if (this.data.importServerId && own === this.data.importServerId.trim()) {
      this.serverName.set(own);
      return;
    }
    let last: string | null = null;
    try {
      last = (await this.backend.getSettings()).lastHistoricalImportServerName ?? null;
    } catch {
      last = null;
    }
    if (!this.serverName()) this.serverName.set(defaultServerName(this.servers(), null, last));
  }

  async openSearch(url: string): Promise<void> {
    try {
      await this.backend.openUrl(url);
    } catch (err) {
      this.errorMessage.set(errorText(err));
    }
  }

  addServer(): Promise<void> {
    return this.openServerForm(undefined);
  }

  editServer(): Promise<void> {
    const server = this.servers().find((s) => s.name === this.serverName());
    return server ? this.openServerForm(server) : Promise.resolve();
  }

  // A returned server is saved and chosen; a renamed one leaves the server of the old name as it was.
  private async openServerForm(server: ImportServer | undefined): Promise<void> {
    const ref = this.dialogs.dialog.open<ImportServerFormDialogComponent, unknown, ImportServer | undefined>(ImportServerFormDialogComponent, {
      width: '960px',
      maxWidth: '95vw',
      maxHeight: '90vh',
      data: { server, initialSymbol: this.symbol() },
    });
    const result = await this.dialogs.closed(ref);
    if (!result) return;
    try {
      const saved = await this.portfolio.saveImportServer(result);
      this.serverName.set(saved.name);
      this.errorMessage.set('');
    } catch (err) {
      this.errorMessage.set(errorText(err));
    }
  }

  async deleteServer(): Promise<void> {
    const name = this.serverName();
    if (!name) return;
    const confirmed = await this.dialogs.closed(
      this.dialogs.openConfirm({ title: 'Delete Import Server', message: `Delete "${name}"? This action cannot be undone.`, confirmLabel: 'Delete' }),
    );
    if (!confirmed) return;
    try {
      await this.portfolio.deleteImportServer(name);
      this.serverName.set(this.servers()[0]?.name ?? null);
      this.errorMessage.set('');
    } catch (err) {
      this.errorMessage.set(errorText(err));
    }
  }

  setFrom(d: Date | null): void {
    this.from.set(d);
    this.rememberRange();
  }

  setTo(d: Date | null): void {
    this.to.set(d);
    this.rememberRange();
  }

  private rememberRange(): void {
    const [from, to] = [this.from(), this.to()];
    if (from && to && !Number.isNaN(from.getTime()) && !Number.isNaN(to.getTime()) && localDateText(to) >= localDateText(from)) {
      lastRange = { from: new Date(from), to: new Date(to) };
    }
  }

  // Enter in a text field acts as "Download": a complete request starts, an incomplete one names
  // what is missing under its fields.
  onKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || this.importing() || this.servers().length === 0) return;
    ev.preventDefault();
    void this.download();
  }

  private requestFields() {
    return { serverName: this.serverName(), symbol: this.symbol(), from: this.from(), to: this.to() };
  }

  async download(): Promise<void> {
    const fields = this.requestFields();
    const errors = requestErrors(fields, this.servers());
    this.errors.set(errors);
    if (Object.keys(errors).length > 0) return;
    const server = this.servers().find((s) => s.name === fields.serverName);
    if (!server) return;
    try {
      await this.backend.updateSettings({ lastHistoricalImportServerName: server.name });
    } catch (err) {
      this.setImportError(errorText(err));
      return;
    }
    const fromDate = localDateText(fields.from as Date);
    const toDate = localDateText(fields.to as Date);
    this.errorMessage.set('');
    this.setImportIndeterminate('Downloading historical quotes...', `${fromDate} to ${toDate}`);
    this.importRequested.emit({
      importServer: server,
      requestSymbol: fields.symbol.trim().toUpperCase(),
      fromDate,
      toDate,
      ignoreWeekends: this.ignoreWeekends(),
      enableCurrencyConversion: this.currency(),
    });
  }

  setImportIndeterminate(title: string, message: string): void {
    this.ref.disableClose = true;
    this.importing.set(true);
    this.progressMode.set('indeterminate');
    this.progressTitle.set(title);
    this.progressMessage.set(message);
  }

  setImportProgress(percent: number, title: string, message: string): void {
    this.ref.disableClose = true;
    this.importing.set(true);
    this.progressMode.set('determinate');
    this.progressValue.set(clampPercent(percent));
    this.progressTitle.set(title);
    this.progressMessage.set(message);
  }

  resetImportState(): void {
    this.ref.disableClose = false;
    this.importing.set(false);
    this.progressValue.set(0);
    this.progressTitle.set('');
    this.progressMessage.set('');
  }

  setImportError(message: string): void {
    this.resetImportState();
    this.errorMessage.set(message);
  }
}
