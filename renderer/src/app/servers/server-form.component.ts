import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, computed, effect, inject, signal, viewChild } from '@angular/core';
import { FormControl, FormGroup, ReactiveFormsModule, Validators, type AbstractControl, type ValidationErrors } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatMenuModule } from '@angular/material/menu';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatRadioModule } from '@angular/material/radio';
import { MatSelectModule } from '@angular/material/select';
import { MatSlideToggleModule } from '@angular/material/slide-toggle';
import { MatTabsModule } from '@angular/material/tabs';
import { MatTooltipModule } from '@angular/material/tooltip';
import { debounceTime, distinctUntilChanged } from 'rxjs';

import { BACKEND } from '../core/backend';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { ProgressDialogComponent } from '../dialogs/progress-dialog.component';
import { RuntimeDownloadConfirmDialogComponent, type RuntimeDownloadConfirmData } from '../dialogs/runtime-download-confirm-dialog.component';
import { megabytes, runtimePhaseLabel } from '../logic/common/dialog-texts';
import { errorText } from '../logic/common/errors';
import { kInstallFailed, kNoDownloadServerText } from '../logic/settings/runtime-flow';
import {
  compilePattern,
  emptyServerForm,
  findMatches,
  liveEvaluation,
  matchCounterText,
  needsRuntimeCheck,
  offersRuntimeInstall,
  offersSystemPackages,
  openInBrowserUrl,
  parseHtml,
  previewDocument,
  resultLine,
  runtimeDetails,
  searchHits,
  selectorProposals,
  serverFormFrom,
  serverRecord,
  stepMatch,
  suggestCopyName,
  testRecord,
  type JsRuntimeOperationView,
  type JsRuntimeStatusView,
  type SelectorMode,
  type ServerFormValue,
} from '../logic/quotes/live-evaluation';
import { QuoteSelectorMode, type JsRuntimeDownloadPlan } from '../logic/contract.generated';
import type { QuoteServer } from '../logic/models';
import { NUMBER_FORMATS } from '../logic/common/number-format';
import { rawPieces, rawView } from '../logic/quotes/raw-view';
import { LocaleService } from '../core/locale.service';
import { ServerCopyNameDialogComponent, type ServerCopyNameData } from './server-copy-name-dialog.component';
import { swallowed } from '../logic/common/page-log';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface ServerFormData {
  server?: QuoteServer;
  initialSymbol?: string;
}

const kLiveDelayMs = 400;
const kSearchDelayMs = 300;

function regexValidator(control: AbstractControl): ValidationErrors | null {
  return compilePattern(String(control.value ?? '')) === null ? { regex: true } : null;
}

// Creates or edits a quote server, with a live test bench that downloads the page once through the
// core and then reads it again on every edit. The downloaded page is parsed, never inserted into the
// window: the raw view is built from text nodes and the preview frame runs no script.
// A server that could not be saved (from this form's Save Copy, or from the server list).
export const kSaveFailedTitle = 'Save Failed';
export const kSaveFailedMessage = 'The server could not be saved.';

@Component({
  selector: 'app-server-form',
  imports: [
    DialogTitleComponent,
    ReactiveFormsModule,
    MatDialogModule,
    MatButtonModule,
    MatFormFieldModule,
    MatIconModule,
    MatInputModule,
    MatMenuModule,
    MatProgressSpinnerModule,
    MatRadioModule,
    MatSelectModule,
    MatSlideToggleModule,
    MatTabsModule,
    MatTooltipModule,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './server-form.component.html',
  styleUrl: './server-form.component.css',
})
export class ServerFormComponent {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly locale = inject(LocaleService);
  private readonly destroyRef = inject(DestroyRef);
  readonly data = inject<ServerFormData | null>(MAT_DIALOG_DATA, { optional: true }) ?? {};
  readonly ref = inject<MatDialogRef<ServerFormComponent, QuoteServer | undefined>>(MatDialogRef);

  readonly numberFormats = NUMBER_FORMATS;
  protected readonly QuoteSelectorMode = QuoteSelectorMode;
  readonly editMode = !!this.data.server;
  readonly title = this.editMode ? 'Edit Quote Server' : 'Add Quote Server';

  private readonly start: ServerFormValue = this.data.server ? serverFormFrom(this.data.server) : emptyServerForm();
  readonly form = new FormGroup({
    name: new FormControl(this.start.name, { nonNullable: true, validators: [Validators.required] }),
    url: new FormControl(this.start.url, { nonNullable: true, validators: [Validators.required] }),
    symbolSearchUrl: new FormControl(this.start.symbolSearchUrl, { nonNullable: true }),
    info: new FormControl(this.start.info, { nonNullable: true }),
    numberFormat: new FormControl(this.start.numberFormat, { nonNullable: true, validators: [Validators.required] }),
    jsRendered: new FormControl(this.start.jsRendered, { nonNullable: true }),
    selectorMode: new FormControl<SelectorMode>(this.start.selectorMode, { nonNullable: true }),
    htmlSelector: new FormControl(this.start.htmlSelector, { nonNullable: true }),
    regex: new FormControl(this.start.regex, { nonNullable: true, validators: [regexValidator] }),
    jsonPathPrice: new FormControl(this.start.jsonPathPrice, { nonNullable: true }),
    jsonPathOpen: new FormControl(this.start.jsonPathOpen, { nonNullable: true }),
    jsonPathLow: new FormControl(this.start.jsonPathLow, { nonNullable: true }),
    jsonPathHigh: new FormControl(this.start.jsonPathHigh, { nonNullable: true }),
    jsonPathVolume: new FormControl(this.start.jsonPathVolume, { nonNullable: true }),
  });
  readonly value = signal<ServerFormValue>(this.form.getRawValue());
  readonly formValid = signal(this.form.valid);
  readonly canSubmit = computed(() => this.formValid() && serverRecord(this.value()) !== null);

  // Test state.
  readonly testSymbol = signal(this.data.initialSymbol ?? '');
  readonly downloadedBody = signal<string | null>(null);
  readonly downloadError = signal<string | null>(null);
  private downloadedFor: { url: string; symbol: string; jsRendered: boolean } | null = null;
  readonly testLoading = signal(false);
  readonly jsRuntimeStatus = signal<JsRuntimeStatusView | null>(null);
  readonly installing = signal(false);
  // Bumped whenever the shown download is dropped, so that late replies and statuses are ignored.
  private downloadSeq = 0;
  private requestSeq = 0;

  // Live copies: the selector, pattern, price path and format lag behind typing.
  readonly liveSelector = signal(this.start.htmlSelector);
  readonly liveRegex = signal(this.start.regex);
  readonly livePricePath = signal(this.start.jsonPathPrice);
  readonly liveNumberFormat = signal(this.start.numberFormat);
  readonly mode = computed(() => this.value().selectorMode);

  readonly searchText = signal('');
  readonly activeMatch = signal(0);
  readonly proposal = signal<string | null>(null);
  private stepScroll: ScrollBehavior = 'smooth';

  readonly live = computed(() =>
    liveEvaluation({
      body: this.downloadedBody(),
      mode: this.mode(),
      selector: this.liveSelector(),
      regex: this.liveRegex(),
      pricePath: this.livePricePath(),
      numberFormat: this.liveNumberFormat(),
    }),
  );
  readonly result = computed(() => {
    const body = this.downloadedBody();
    return body === null ? null : resultLine(body, this.mode(), this.value().htmlSelector, this.live(), this.locale.current());
  });
  readonly matches = computed(() => findMatches(this.downloadedBody() ?? '', this.searchText()));
  readonly counter = computed(() => matchCounterText(this.activeMatch(), this.matches().length));
  readonly proposals = computed(() => {
    const body = this.downloadedBody();
    if (body === null || this.searchText() === '') return [];
    const hits = searchHits(parseHtml(body), this.searchText());
    if (hits.length === 0) return [];
    return selectorProposals(hits[Math.min(this.activeMatch(), hits.length - 1)]);
  });
  readonly showInstall = computed(() => offersRuntimeInstall(this.jsRuntimeStatus()) && !!this.downloadError());
  readonly showSystemPackages = computed(() => offersSystemPackages(this.jsRuntimeStatus()) && !!this.downloadError());
  readonly noDownloadServer = kNoDownloadServerText;
  readonly canOpenInBrowser = computed(() => !this.testLoading() && openInBrowserUrl(this.value().url, this.testSymbol(), new Date()) !== null);
  readonly canDownload = computed(() => !this.testLoading() && this.testSymbol() !== '' && this.value().url !== '');

  private readonly rawHost = viewChild<ElementRef<HTMLElement>>('rawHost');
  private readonly previewFrame = viewChild<ElementRef<HTMLIFrameElement>>('previewFrame');

  constructor() {
    const sub = this.form.valueChanges.subscribe(() => {
      this.value.set(this.form.getRawValue());
      this.formValid.set(this.form.valid);
      this.discardWhenStale();
    });
    const delayed = (control: FormControl<string>, target: ReturnType<typeof signal<string>>) =>
      control.valueChanges.pipe(debounceTime(kLiveDelayMs), distinctUntilChanged()).subscribe((v) => {
        if (v !== target()) target.set(v);
      });
    const c = this.form.controls;
    const subs = [
      sub,
      delayed(c.htmlSelector, this.liveSelector),
      delayed(c.regex, this.liveRegex),
      delayed(c.jsonPathPrice, this.livePricePath),
      delayed(c.numberFormat, this.liveNumberFormat),
    ];
    this.destroyRef.onDestroy(() => {
      for (const s of subs) s.unsubscribe();
      clearTimeout(this.searchTimer);
      this.releasePreview();
    });

    // The preview frame shows the downloaded text as an inert document.
    effect(() => {
      const frame = this.previewFrame()?.nativeElement;
      const body = this.downloadedBody();
      if (frame) frame.srcdoc = body === null ? '' : previewDocument(body);
    });
    // The raw view is written as text nodes, marks and highlight included.
    effect(() => {
      const host = this.rawHost()?.nativeElement;
      const body = this.downloadedBody();
      if (!host) return;
      host.replaceChildren();
      if (body === null) return;
      const view = rawView(body);
      const matches = findMatches(view.text, this.searchText());
      const markup = this.mode() === QuoteSelectorMode.html ? this.live().selector?.markup : null;
      const at = markup ? view.text.indexOf(markup) : -1;
      const pieces = rawPieces(view, matches, this.activeMatch(), at >= 0 ? { start: at, end: at + markup!.length } : null);
      const fragment = document.createDocumentFragment();
      let active: HTMLElement | null = null;
      for (const p of pieces) {
        if (!p.cls && !p.mark && !p.selected) {
          fragment.appendChild(document.createTextNode(p.text));
          continue;
        }
        const span = document.createElement(p.mark ? 'mark' : 'span');
        span.className = [p.cls ? `t-${p.cls}` : '', p.mark ?? '', p.selected ? 'selected' : ''].join(' ').trim();
        span.textContent = p.text;
        if (p.mark === 'active') active = span;
        fragment.appendChild(span);
      }
      host.appendChild(fragment);
      active?.scrollIntoView({ block: 'center', behavior: this.stepScroll });
    });
    // A new search or hit chooses its first proposal.
    effect(() => {
      const list = this.proposals();
      this.proposal.set(list[0] ?? null);
    });
  }

  // ---- form

  submit(): void {
    if (!this.canSubmit()) return;
    const server = serverRecord(this.form.getRawValue());
    if (server) this.ref.close(server);
  }

  fieldError(control: 'name' | 'url' | 'regex'): string | null {
    const c = this.form.controls[control];
    if (!c.invalid) return null;
    if (control === 'regex') return 'Invalid regular expression';
    return control === 'name' ? 'Name is required' : 'URL is required';
  }

  // ---- test download

  setTestSymbol(symbol: string): void {
    this.testSymbol.set(symbol);
    this.discardWhenStale();
  }

  async download(): Promise<void> {
    if (!this.canDownload()) return;
    const v = this.form.getRawValue();
    const record = testRecord(v);
    const symbol = this.testSymbol();
    this.clearDownload();
    const seq = this.downloadSeq;
    const request = ++this.requestSeq;
    this.testLoading.set(true);
    try {
      const out = (await this.backend.testServer(record, symbol)) as { rawBody?: string | null; error?: string | null };
      if (seq !== this.downloadSeq) return;
      const body = typeof out.rawBody === 'string' && out.rawBody !== '' ? out.rawBody : null;
      const error = out.error ?? null;
      this.downloadedFor = { url: v.url, symbol, jsRendered: v.jsRendered };
      this.downloadedBody.set(body);
      this.activeMatch.set(0);
      if (body === null || error) {
        this.downloadError.set(error ?? '');
        void this.checkRuntime(record.jsRendered, error ?? '', seq);
      }
      // A reply for a URL, symbol or script flag changed meanwhile is dropped at once.
      this.discardWhenStale();
    } catch (err) {
      // The panel returns to its empty state.
      swallowed('server-form')(err);
    } finally {
      if (request === this.requestSeq) this.testLoading.set(false);
    }
  }

  private async checkRuntime(jsRendered: boolean, error: string, seq: number): Promise<void> {
    if (!needsRuntimeCheck(jsRendered, error)) {
      this.jsRuntimeStatus.set(null);
      return;
    }
    const status = await this.readRuntimeStatus();
    if (seq === this.downloadSeq) this.jsRuntimeStatus.set(status);
  }

  private async readRuntimeStatus(): Promise<JsRuntimeStatusView | null> {
    try {
      return await this.backend.getJsRuntimeStatus();
    } catch (err) {
      return swallowed('server-form', null)(err);
    }
  }

  private clearDownload(): void {
    this.downloadSeq++;
    this.downloadedBody.set(null);
    this.downloadError.set(null);
    this.jsRuntimeStatus.set(null);
    this.downloadedFor = null;
    this.releasePreview();
  }

  // Drops the downloaded text once the URL, the symbol or the script flag no longer match it.
  private discardWhenStale(): void {
    const f = this.downloadedFor;
    if (!f) return;
    const v = this.form.getRawValue();
    if (f.url !== v.url || f.symbol !== this.testSymbol() || f.jsRendered !== v.jsRendered) this.clearDownload();
  }

  private releasePreview(): void {
    const frame = this.previewFrame()?.nativeElement;
    if (frame) frame.srcdoc = '';
  }

  openInBrowser(): void {
    const url = openInBrowserUrl(this.form.controls.url.value, this.testSymbol(), new Date());
    if (url) this.backend.openUrl(url).catch(swallowed('servers'));
  }

  // ---- search and proposals

  private searchTimer: ReturnType<typeof setTimeout> | undefined;

  setSearch(text: string): void {
    clearTimeout(this.searchTimer);
    if (text.trim() === '') {
      this.applySearch('');
      return;
    }
    this.searchTimer = setTimeout(() => this.applySearch(text), kSearchDelayMs);
  }

  private applySearch(text: string): void {
    this.stepScroll = 'smooth';
    this.searchText.set(text);
    this.activeMatch.set(0);
  }

  step(by: 1 | -1): void {
    this.stepScroll = 'auto';
    this.activeMatch.set(stepMatch(this.activeMatch(), this.matches().length, by));
  }

  chooseProposal(selector: string): void {
    this.proposal.set(selector);
    this.form.controls.htmlSelector.setValue(selector);
  }

  // ---- save a copy

  async saveCopy(): Promise<void> {
    if (!this.canSubmit()) return;
    let existing: string[];
    try {
      existing = (await this.backend.listServers()).map((s) => s.name);
    } catch (err) {
      this.failures.show(kSaveFailedTitle, kSaveFailedMessage, errorText(err));
      return;
    }
    const ref = this.dialogs.dialog.open<ServerCopyNameDialogComponent, ServerCopyNameData, string>(ServerCopyNameDialogComponent, {
      width: '440px',
      maxWidth: '95vw',
      data: { suggestion: suggestCopyName(this.form.controls.name.value, existing), existing },
    });
    const name = await this.dialogs.closed(ref);
    if (!name) return;
    const record = serverRecord(this.form.getRawValue(), name);
    if (!record) return;
    try {
      const saved = await this.backend.saveServer(record);
      this.form.controls.name.setValue(saved.name);
    } catch (err) {
      // The dialog stays as it was.
      this.failures.show(kSaveFailedTitle, kSaveFailedMessage, errorText(err));
    }
  }

  // ---- runtime offer

  async installRuntime(): Promise<void> {
    if (this.installing()) return;
    this.installing.set(true);
    try {
      await this.runInstall();
    } finally {
      this.installing.set(false);
    }
  }

  private async runInstall(): Promise<void> {
    const status = this.jsRuntimeStatus() ?? (await this.readRuntimeStatus());
    const installed = status?.state === 'installed';
    let plan: JsRuntimeDownloadPlan;
    try {
      plan = await this.backend.getJsRuntimeDownloadPlan({ forceReinstall: installed });
    } catch (err) {
      this.failures.show('JavaScript Runtime Required', 'Failed to load runtime download plan from manifest.', errorText(err), {
        width: '560px',
        maxWidth: '95vw',
        closeLabel: 'Close',
      });
      return;
    }
    const components = (plan.components ?? []).map((c) => ({ name: c.name, sizeLabel: megabytes(c.downloadBytes ?? 0) }));
    const total = plan.totalDownloadBytes ?? 0;
    const confirmData: RuntimeDownloadConfirmData = {
      title: installed ? 'Confirm Runtime Reinstall' : 'Confirm Runtime Install',
      message: installed ? 'Reinstallation will download the following components:' : 'Installation will download the following components:',
      components,
      totalLabel: megabytes(total),
      runtimeVersion: plan.runtimeVersion ?? '',
      platform: plan.platform ?? '',
    };
    const confirmRef = this.dialogs.dialog.open(RuntimeDownloadConfirmDialogComponent, {
      width: '560px',
      maxWidth: '95vw',
      disableClose: true,
      data: confirmData,
    });
    if ((await this.dialogs.closed(confirmRef)) !== true) return;

    const openedAt = Date.now();
    const progressRef = this.dialogs.dialog.open(ProgressDialogComponent, {
      width: '480px',
      maxWidth: '95vw',
      disableClose: true,
      data: { title: installed ? 'Reinstalling JavaScript Runtime' : 'Installing JavaScript Runtime' },
    });
    const progress = progressRef.componentInstance;
    progress.setIndeterminate(
      installed ? 'Preparing runtime reinstallation...' : 'Preparing runtime installation...',
      'Waiting for progress updates from backend.',
    );
    await new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
    await new Promise((resolve) => setTimeout(resolve, 180));
    const unsubscribe = await this.backend.onJsRuntimeProgressAsync((e) => {
      const ev = e as { phase?: string; percent?: number | null; message?: string };
      const label = runtimePhaseLabel(ev.phase);
      if (typeof ev.percent === 'number') progress.setProgress(ev.percent, label, ev.message ?? '');
      else progress.setIndeterminate(label, ev.message ?? '');
    });
    let failure: string | null = null;
    let result: JsRuntimeOperationView | null = null;
    try {
      result = await this.backend.installJsRuntime({ forceReinstall: installed });
    } catch (err) {
      failure = errorText(err);
    } finally {
      unsubscribe();
      const wait = 300 - (Date.now() - openedAt);
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      progressRef.close();
    }
    if (failure !== null) {
      this.failures.show('JavaScript Runtime Required', kInstallFailed, failure, { width: '560px', maxWidth: '95vw', closeLabel: 'Close' });
      return;
    }
    const after = await this.readRuntimeStatus();
    if (after) this.jsRuntimeStatus.set(after);
    this.dialogs.openInfoDialog(
      'JavaScript Runtime Required',
      'This quote source requires JavaScript-rendered runtime support. The installer command has been invoked; see details below.',
      runtimeDetails(after ?? status, result),
      { width: '560px', maxWidth: '95vw', closeLabel: 'Close' },
    );
  }
}
