// The settings dialog: locale, proxy, quote storage, clearing-account entries, the JavaScript
// runtime and the log file. Settings are stored only by Save and Reset All, each as one patch.
import { ChangeDetectionStrategy, Component, inject, signal, computed } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatSelectModule } from '@angular/material/select';
import type { ErrorStateMatcher } from '@angular/material/core';

import { BACKEND } from '../core/backend';
import { LOCALE_OPTIONS, LocaleService } from '../core/locale.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { runtimeFlowPorts } from '../dialogs/runtime-flow-ports';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { errorText } from '../logic/common/errors';
import type { AppSettings } from '../logic/models';
import {
  canInstall,
  canUninstall,
  installButtonLabel,
  hasDownloadServer,
  kNoDownloadServerText,
  runRuntimeInstall,
  runRuntimeUninstall,
  runtimeInUse,
  runtimePathRows,
  runtimeSummary,
  type RuntimeStatus,
} from '../logic/settings/runtime-flow';
import {
  formAfterRead,
  kFormDefaults,
  kResetQuestion,
  kUnreadNotice,
  proxyUrlMissing,
  proxyUrlProblem,
  resetPatch,
  savePatch,
  type SettingsForm,
} from '../logic/settings/settings-form';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

@Component({
  selector: 'app-settings-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatCheckboxModule, MatFormFieldModule, MatIconModule, MatInputModule, MatSelectModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Settings" (closed)="ref.close()" />
    <mat-dialog-content class="content" (keydown)="onKeydown($event)">
      @if (settingsUnread()) {
        <p class="notice" role="alert">{{ unreadNotice }}</p>
      }
      <section aria-labelledby="s-display">
        <h3 id="s-display">Display</h3>
        <mat-form-field class="wide">
          <mat-label>Number &amp; Date Locale</mat-label>
          <mat-select [value]="form().locale" (selectionChange)="set('locale', $event.value)">
            @for (o of localeOptions; track o.value) {
              <mat-option [value]="o.value">{{ o.label }}</mat-option>
            }
          </mat-select>
          <mat-hint>Controls how numbers and dates are formatted throughout the app</mat-hint>
        </mat-form-field>
      </section>
      <section aria-labelledby="s-proxy">
        <h3 id="s-proxy">Proxy</h3>
        <mat-checkbox [checked]="form().proxyUseSystem" (change)="set('proxyUseSystem', $event.checked)">Use system proxy settings</mat-checkbox>
        @if (!form().proxyUseSystem) {
          <div class="manual">
            <mat-checkbox [checked]="form().proxyEnabled" (change)="set('proxyEnabled', $event.checked)">Enable manual proxy</mat-checkbox>
            <mat-form-field class="wide">
              <mat-label>Proxy URL</mat-label>
              <input
                matInput
                [value]="form().proxyUrl"
                (input)="set('proxyUrl', inputValue($event))"
                placeholder="http://proxy.example.com:8080"
                [errorStateMatcher]="proxyMatcher"
                [attr.aria-invalid]="urlMissing() || urlProblem() !== null" />
              @if (urlProblem(); as problem) {
                <mat-hint class="proxy-error">{{ problem }}</mat-hint>
              } @else {
                <mat-hint>Applies to all quote server requests</mat-hint>
              }
            </mat-form-field>
            <mat-form-field class="wide">
              <mat-label>Bypass list</mat-label>
              <input matInput [value]="form().proxyBypass" (input)="set('proxyBypass', inputValue($event))" placeholder="localhost,127.0.0.1" />
              <mat-hint>Comma-separated hostnames to exclude from proxy</mat-hint>
            </mat-form-field>
          </div>
        }
      </section>
      <section aria-labelledby="s-quotes">
        <h3 id="s-quotes">Quotes</h3>
        <mat-checkbox [checked]="form().disableIntradayQuoteStorage" (change)="set('disableIntradayQuoteStorage', $event.checked)">
          Disable storage of intraday quotes (auto-override previous intra-day quote)
        </mat-checkbox>
      </section>
      <section aria-labelledby="s-tx">
        <h3 id="s-tx">Transactions</h3>
        <mat-checkbox [checked]="form().autoMirrorClearingTransaction" (change)="set('autoMirrorClearingTransaction', $event.checked)">
          Automatically create/update concerned clearing account debit/credit entry whenever an investment transaction is created or updated.
        </mat-checkbox>
      </section>
      <section aria-labelledby="s-runtime">
        <h3 id="s-runtime">JavaScript Runtime ({{ status()?.platform ?? '' }})</h3>
        <div class="rows dialog-content-selectable">
          <div class="row">
            <span class="label">Status</span><span class="value" data-testid="runtime-status">{{ summary() }}</span>
          </div>
          @if (inUse(); as inUse) {
            <div class="row">
              <span class="label">In use</span><span class="value" data-testid="runtime-in-use">{{ inUse }}</span>
            </div>
          }
          @if (!downloadServer()) {
            <div class="row">
              <span class="label">Download</span><span class="value" data-testid="runtime-download">{{ noDownloadServer }}</span>
            </div>
          }
          @for (r of pathRows(); track r.label) {
            <div class="row">
              <span class="label">{{ r.label }}</span><span class="value path">{{ r.value }}</span>
            </div>
          }
        </div>
        <div class="buttons">
          <button mat-stroked-button type="button" [disabled]="!installEnabled()" (click)="install()">{{ installLabel() }}</button>
          <button mat-stroked-button type="button" color="warn" class="warn" [disabled]="!uninstallEnabled()" (click)="uninstall()">
            Uninstall JavaScript Runtime
          </button>
        </div>
      </section>
      <section aria-labelledby="s-logs">
        <h3 id="s-logs">Logs</h3>
        <div class="buttons">
          <button mat-stroked-button type="button" (click)="openLogs()">Open Logs</button>
          <span class="path dialog-content-selectable" data-testid="log-path">{{ logPath() ?? 'n/a' }}</span>
        </div>
      </section>
    </mat-dialog-content>
    <mat-dialog-actions class="actions">
      <button mat-button type="button" color="warn" class="warn" [disabled]="!canStore()" (click)="resetAll()">Reset All</button>
      <span class="spacer"></span>
      <button mat-button type="button" (click)="ref.close(null)">Cancel</button>
      <button mat-flat-button type="button" [disabled]="!canStore() || urlMissing() || urlProblem() !== null" (click)="save()">Save</button>
    </mat-dialog-actions>
  `,
  styles: `
    .proxy-error {
      color: #d32f2f;
    }
    .content {
      display: flex;
      flex-direction: column;
      gap: 4px;
    }
    section {
      padding: 4px 0 8px;
      border-bottom: 1px solid #e3e3e3;
    }
    section:last-child {
      border-bottom: none;
    }
    h3 {
      font-size: 0.95rem;
      font-weight: 600;
      margin: 8px 0 6px;
    }
    .wide {
      width: 100%;
    }
    .manual {
      display: flex;
      flex-direction: column;
      padding-left: 28px;
      gap: 4px;
    }
    .rows {
      display: grid;
      grid-template-columns: max-content 1fr;
      gap: 4px 16px;
      margin-bottom: 8px;
    }
    .row {
      display: contents;
    }
    .label {
      color: #555;
    }
    .path {
      font-family: monospace;
      font-size: 0.85rem;
      overflow-wrap: anywhere;
    }
    .buttons {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
      align-items: center;
    }
    .warn {
      --mdc-text-button-label-text-color: #b3261e;
      --mat-button-text-label-text-color: #b3261e;
      --mat-button-outlined-label-text-color: #b3261e;
    }
    .notice {
      color: #b3261e;
      margin: 4px 0 8px;
    }
    .actions {
      display: flex;
    }
    .spacer {
      flex: 1;
    }
  `,
})
export class AppSettingsDialogComponent {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly locale = inject(LocaleService);
  readonly ref = inject<MatDialogRef<AppSettingsDialogComponent, AppSettings | null>>(MatDialogRef);
  readonly data = inject<unknown>(MAT_DIALOG_DATA, { optional: true });

  readonly localeOptions = LOCALE_OPTIONS;
  readonly unreadNotice = kUnreadNotice;
  readonly form = signal<SettingsForm>({ ...kFormDefaults });
  readonly loadedSettings = signal<AppSettings | null>(null);
  // True until the stored settings have been read; nothing is stored meanwhile.
  readonly settingsUnread = signal(false);
  private readonly settingsArrived = signal(false);
  readonly logPath = signal<string | null>(null);
  readonly status = signal<RuntimeStatus | null>(null);
  readonly installingJsRuntime = signal(false);
  readonly uninstallingJsRuntime = signal(false);
  private readonly saving = signal(false);
  // The keys changed before the stored settings arrived (their arrival does not undo them).
  private readonly edited = new Set<keyof SettingsForm>();

  readonly urlMissing = computed(() => proxyUrlMissing(this.form()));
  readonly urlProblem = computed(() => proxyUrlProblem(this.form()));
  readonly canStore = computed(() => this.settingsArrived() && !this.saving());
  readonly summary = computed(() => runtimeSummary(this.status()));
  readonly inUse = computed(() => runtimeInUse(this.status()));
  readonly downloadServer = computed(() => hasDownloadServer(this.status()));
  readonly noDownloadServer = kNoDownloadServerText;
  readonly pathRows = computed(() => runtimePathRows(this.status()?.installPath));
  readonly installLabel = computed(() => installButtonLabel(this.status()));
  private readonly busy = computed(() => this.installingJsRuntime() || this.uninstallingJsRuntime());
  readonly installEnabled = computed(() => canInstall(this.status(), this.busy()));
  readonly uninstallEnabled = computed(() => canUninstall(this.status(), this.busy()));
  readonly proxyMatcher: ErrorStateMatcher = { isErrorState: () => this.urlMissing() || this.urlProblem() !== null };

  constructor() {
    void this.load();
  }

  // The three reads are independent: a missing log path or status leaves the settings usable.
  private async load(): Promise<void> {
    const [settings, path, status] = await Promise.allSettled([
      this.backend.refreshSettingsCacheFromBackend().then(() => this.backend.getSettings()),
      this.backend.getLogPath(),
      this.backend.getJsRuntimeStatus(),
    ]);
    if (settings.status === 'fulfilled') {
      this.loadedSettings.set(settings.value);
      this.form.set(formAfterRead(settings.value, this.form(), this.edited));
      this.settingsArrived.set(true);
    } else {
      console.warn('[settings] reading the settings failed', settings.reason);
      this.settingsUnread.set(true);
    }
    if (path.status === 'fulfilled') this.logPath.set(path.value || null);
    if (status.status === 'fulfilled') this.status.set(status.value);
  }

  set<K extends keyof SettingsForm>(key: K, value: SettingsForm[K]): void {
    this.edited.add(key);
    this.form.update((f) => ({ ...f, [key]: value }));
  }

  inputValue(ev: Event): string {
    return (ev.target as HTMLInputElement).value;
  }

  // Enter in a text field saves a complete form, as "Save" would.
  onKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || !this.canStore() || this.urlMissing() || this.urlProblem() !== null) return;
    ev.preventDefault();
    void this.save();
  }

  async save(): Promise<void> {
    if (!this.canStore() || this.urlMissing() || this.urlProblem() !== null) return;
    await this.store(savePatch(this.form()));
  }

  async resetAll(): Promise<void> {
    if (!this.canStore() || !window.confirm(kResetQuestion)) return;
    this.form.set({ ...kFormDefaults });
    await this.store(resetPatch());
  }

  // One patch over whatever is stored now, so a setting written meanwhile (a portfolio switch,
  // the window size) is kept.
  private async store(patch: Partial<AppSettings>): Promise<void> {
    this.saving.set(true);
    try {
      const stored = await this.backend.updateSettings(patch);
      this.loadedSettings.set(stored);
      this.locale.setLocale(stored.locale ?? '');
      this.ref.close(stored);
    } catch (err) {
      this.failures.show('Save Settings Failed', 'Could not save the settings.', errorText(err));
    } finally {
      this.saving.set(false);
    }
  }

  async install(): Promise<void> {
    if (!this.installEnabled()) return;
    const ports = runtimeFlowPorts(this.backend, this.dialogs, this.failures, (b) => this.installingJsRuntime.set(b));
    this.status.set(await runRuntimeInstall(ports, this.status()));
  }

  async uninstall(): Promise<void> {
    if (!this.uninstallEnabled()) return;
    const ports = runtimeFlowPorts(this.backend, this.dialogs, this.failures, (b) => this.uninstallingJsRuntime.set(b));
    this.status.set(await runRuntimeUninstall(ports, this.status()));
  }

  openLogs(): void {
    this.backend.showLogFile().catch((err) => {
      const where = this.logPath();
      this.failures.show('Open Logs Failed', 'The log file could not be opened.', where ? `${errorText(err)}\n\nLog file: ${where}` : errorText(err));
    });
  }
}
