// The frame's start-up and what follows it for the life of the page: the start-up as a table of
// steps (settings and first-start dialogs, window and locale, the start-up portfolio, the events that
// came meanwhile), the reload after a portfolio switch, the review of a file's servers, the notices
// of a salvaged file or of files the start-up could not open, the hourly recurring check and the
// frame's menu events (About, Help). The frame component shows the overlay from its signals.
import { DestroyRef, Injectable, computed, inject, signal } from '@angular/core';
import { Router } from '@angular/router';

import { BACKEND } from '../core/backend';
import { LaunchReadiness } from '../core/launch-readiness';
import { LocaleService } from '../core/locale.service';
import { nextFrame } from '../core/next-frame';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { StartupSettings } from '../core/startup-settings';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import type { InstallerLicenseDialogComponent } from '../dialogs/installer-license-dialog.component';
import type { Events } from '../logic/contract.generated';
import { errorText } from '../logic/common/errors';
import { swallowed } from '../logic/common/page-log';
import { type Step, runSteps } from '../logic/common/step-table';
import type { AppSettings, GeneratedInstance } from '../logic/models';
import { type OpenNotice, ReadOnlyTeller, startupNotOpenedNotice } from '../logic/portfolio/open-notices';
import { kInitialTimeframe } from '../logic/portfolio/portfolio-rows';
import { portfolioServersDialog, refusedServersDialog } from '../logic/portfolio/portfolio-servers';
import {
  fileNameOf,
  kRecurringIntervalMs,
  loadSummary,
  portfolioNameFromPath,
  recurringCheckDue,
  recurringCreatedMessage,
  salvageNotice,
  startupReloadNeeded,
  windowTitle,
} from '../logic/portfolio/shell-texts';
import { kCashItemId, kTotalItemId } from '../logic/quotes/quote-entries';
import { UpdateFlowService } from '../update/update-flow';

export const kStartupSafetyMs = 60_000;

type FrameEventName = 'menu:portfolio-changed' | 'menu:portfolio-reload' | 'menu:servers-reload' | 'menu:about' | 'menu:help';
// An event the frame handles, with its payload as the contract declares it.
type FrameEvent = { [K in FrameEventName]: { name: K; payload: Events[K] } }[FrameEventName];

// Dialogs the launch seldom shows: their code (the help's Markdown renderer among it) is fetched when
// one is first opened.
const aboutDialog = () => import('../dialogs/about-dialog.component').then((m) => m.AboutDialogComponent);
const helpDialog = () => import('../dialogs/help-dialog.component').then((m) => m.HelpDialogComponent);
const licenseDialog = () => import('../dialogs/installer-license-dialog.component').then((m) => m.InstallerLicenseDialogComponent);

@Injectable({ providedIn: 'root' })
export class StartupService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly errors = inject(FailuresService);
  private readonly locale = inject(LocaleService);
  private readonly launchReady = inject(LaunchReadiness);
  private readonly startupSettings = inject(StartupSettings);
  private readonly dialogs = inject(DialogsService);
  private readonly updateFlow = inject(UpdateFlowService);
  private readonly router = inject(Router);

  readonly initialStartupLoading = signal(true);
  readonly portfolioSwitchLoading = signal(false);
  readonly portfolioName = signal('');
  readonly runtimePlatform = signal('');
  readonly switching = computed(() => this.portfolioSwitchLoading() || this.backend.portfolioLoadRequested());
  readonly overlay = computed(() => this.initialStartupLoading() || this.switching());
  readonly pricesLoading = computed(() => this.quotes.startupQuoteLoadingProgress() === 'loading');

  // Start-up: events are queued until it ends (then handled live); the path it loaded.
  private eventsLive = false;
  private readonly startupEvents: FrameEvent[] = [];
  private pathLoaded: string | null = null;
  // Portfolios the start-up itself made active (its new file), each announced by an event.
  private startupOwnSwitches = 0;
  // The files the start-up could not open, and the one it opened instead: told once the screen shows.
  private notOpenedAtStartup: OpenNotice | null = null;
  private readonly unsubscribers: (() => void)[] = [];
  private screenShown = false;
  private reviewingServers = false;
  private readonly readOnly = new ReadOnlyTeller();
  private recurringLastCheck = 0;
  private recurringRunning = false;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.unsubscribeAll());
  }

  // True once the start-up has ended and events are handled as they come.
  get live(): boolean {
    return this.eventsLive;
  }

  // The start-up, run once by the frame. Its steps in order; a step answering false, or a failure
  // that ends the table, skips the rest (the events are let go and the screen is shown as it is).
  async run(): Promise<void> {
    const safety = setTimeout(() => {
      console.error('Start-up did not finish within 60 seconds; removing the loading overlay');
      this.showScreen();
      this.initialStartupLoading.set(false);
    }, kStartupSafetyMs);
    this.subscribeFrameEvents();
    let settings: AppSettings | null = null;
    let version = '';
    let withItems = false;
    const steps: Step[] = [
      {
        name: 'settings',
        onError: 'end',
        run: async () => {
          // The version the release notes are kept by is asked for with them: one round trip.
          const asked = Promise.all([this.backend.getRuntimePlatform(), this.backend.getSettings(), this.backend.getAppVersion()]);
          // The locale data the table's figures need is loaded while the core answers.
          this.locale.readSystemLocale();
          const [platform, read, current] = await asked;
          this.runtimePlatform.set(platform);
          // The first-start steps change no key of the table's layout.
          this.startupSettings.offer(read);
          settings = read;
          version = current;
        },
      },
      {
        name: 'first start',
        onError: 'end',
        run: async () => {
          settings = await this.firstStartSteps(settings!, version);
          return settings !== null;
        },
      },
      {
        name: 'window',
        onError: 'end',
        run: () => {
          void this.backend.setMainWindowBackgroundColor('#f1f1f1');
          this.locale.setLocale(settings!.locale ?? '');
        },
      },
      {
        name: 'portfolio',
        onError: 'continue',
        run: async () => {
          withItems = await this.portfolioStartup();
          if (withItems) this.startRecurringScheduler();
        },
      },
      {
        name: 'events',
        onError: 'end',
        run: async () => {
          // The overlay stays up without a gap when events of the start-up call for a reload.
          const reload = (await this.goLive()) ? this.reloadActivePortfolio() : Promise.resolve();
          this.initialStartupLoading.set(false);
          await reload;
        },
      },
    ];
    let completed = false;
    try {
      const outcome = await runSteps(steps, (step, err) =>
        step.name === 'portfolio'
          ? this.backend.logInfo('Startup portfolio load error: ' + errorText(err)).catch(swallowed('app'))
          : console.error('Start-up failed', err),
      );
      completed = outcome.completed;
      if (!completed) this.unsubscribeAll();
    } finally {
      this.showScreen();
      this.initialStartupLoading.set(false);
      clearTimeout(safety);
      this.launchReady.startup(this.portfolio.items().length > 0);
    }
    if (!completed) return;
    // A start-up file that was salvaged or opened for reading: told once the screen shows what it holds.
    await this.tellSalvage();
    await this.tellStartupNotOpened();
    await this.tellReadOnly();
  }

  // The routed screen's first navigation (held back at start, see the router's set-up): once the
  // start-up has asked for the portfolio, before a first-start dialog, or when the start-up ends.
  private showScreen(): void {
    if (this.screenShown) return;
    this.screenShown = true;
    this.router.initialNavigation();
  }

  // The agreement and the release notes; null when the application is quitting.
  private async firstStartSteps(settings: AppSettings, version: string): Promise<AppSettings | null> {
    if (settings.macInstallerLicenseAccepted !== true || settings.releaseNotesShownVersion !== version) this.showScreen();
    if (settings.macInstallerLicenseAccepted !== true) {
      const text = await this.backend.getInstallerLicenseText();
      const ref = this.dialogs.dialog.open<InstallerLicenseDialogComponent, unknown, boolean>(await licenseDialog(), {
        data: { title: 'License Agreement', text },
        autoFocus: false,
        disableClose: true,
        width: 'min(980px, 96vw)',
        maxWidth: '96vw',
      });
      ref.afterOpened().subscribe(() => this.launchReady.waitingForUser());
      const accepted = await this.dialogs.closed(ref);
      if (accepted !== true) {
        await this.backend.logInfo('mac onboarding license declined; exiting app.');
        await this.backend.quitApp();
        return null;
      }
      settings = await this.backend.updateSettings({ macInstallerLicenseAccepted: true });
    }
    if (settings.releaseNotesShownVersion !== version) {
      const notes = await this.backend.getReleaseNotesText();
      const ref = this.dialogs.openInfoDialog('Release Notes', 'What is new in this release:', notes);
      ref.afterOpened().subscribe(() => this.launchReady.waitingForUser());
      await this.dialogs.closed(ref);
      settings = await this.backend.updateSettings({ releaseNotesShownVersion: version, macReleaseNotesShown: true });
    }
    return settings;
  }
  // Resolves true when a portfolio with items is open.
  private async portfolioStartup(): Promise<boolean> {
    // The core opens the file while the overlay is being painted.
    const painted = nextFrame().then(nextFrame);
    const planned = this.backend.prepareStartupPortfolio();
    planned.catch(() => undefined);
    this.showScreen();
    await painted;
    try {
      const plan = await planned;
      this.notOpenedAtStartup = startupNotOpenedNotice(plan.notOpened, plan.filePath);
      if (plan.action === 'newPortfolio') {
        const created = await this.backend.newPortfolio();
        this.notOpenedAtStartup = startupNotOpenedNotice(plan.notOpened, created);
        if (created !== null) this.startupOwnSwitches += 1;
        if (created === null) {
          await this.backend.logInfo('startup portfolio resolution: no recent/sample portfolio found and new portfolio creation was cancelled.');
          // Nothing is loaded: only a switch from here on calls for the reload at the start-up's end,
          // not the file the core holds by default.
          this.pathLoaded = await this.backend.getPortfolioPath().catch(swallowed('app', null));
          return false;
        }
      }
      // The path is asked for before the lists (the core answers in that order), not waited for first;
      // the latest prices, and the table's metrics beside them, are read as soon as the due recurring
      // instances are stored.
      const path = this.backend.getPortfolioPath().catch(swallowed('app', null));
      const started = performance.now();
      let pricesRead: Promise<void> = Promise.resolve();
      const loading = this.portfolio.load({
        afterRecurring: () => {
          pricesRead = this.quotes.startupRefreshAllPricesFromHistoryAsync();
          this.portfolio.prefetchQuoteMetricsGrouped(kInitialTimeframe);
        },
      });
      loading.catch(() => undefined);
      this.pathLoaded = await path;
      const generated = await loading;
      if (this.portfolio.items().length === 0) return await this.startupRecovery();
      const active = this.pathLoaded ?? '';
      const loadedMs = performance.now() - started;
      // The summary names the cash and total prices: it is written once they are read, without
      // holding up the start-up.
      void pricesRead.then(() => this.writeLoadSummary(loadedMs, active));
      const named = this.refreshPortfolioName(active);
      this.showGenerated(generated);
      // The views are marked for reload once: by the start-up's price read when it ends, else here
      // (without waiting for the title and the log line).
      if (this.quotes.startupQuoteLoadingProgress() !== 'loading') setTimeout(() => this.quotes.mark([], 0));
      await Promise.all([named, this.reviewPortfolioServers()]);
      return true;
    } catch (err) {
      this.errors.report('portfolio data', err);
      throw err;
    }
  }

  private async startupRecovery(): Promise<boolean> {
    while (this.portfolio.items().length === 0) {
      await this.recoveryPrompt();
      this.quotes.resetState();
      this.portfolio.resetState();
      await this.portfolio.load();
      await this.quotes.refreshAllPricesFromHistory().catch(swallowed('app'));
    }
    this.pathLoaded = await this.backend.getPortfolioPath().catch(swallowed('app', null));
    const active = this.pathLoaded ?? '';
    await Promise.all([this.refreshPortfolioName(active), this.writeLoadSummary(null, active)]);
    this.quotes.mark([], 0);
    return true;
  }

  // Asks until a portfolio was created or opened.
  private async recoveryPrompt(): Promise<void> {
    for (;;) {
      const active = await this.backend.getPortfolioPath().catch(() => '');
      const text = active
        ? `Portfolio file: ${active}\n\nNo item could be loaded from this file.`
        : 'No item could be loaded from the selected portfolio file.';
      const ref = this.errors.ask(
        {
          title: 'Portfolio Load Failed',
          message:
            `Could not open the active portfolio database.\n\n${text}\n\n` +
            'Clarifying question: do you want to create a new portfolio now?\n' +
            'Choose Create New Portfolio to start fresh, or Cancel to open another portfolio file.',
          confirmLabel: 'Create New Portfolio',
          cancelLabel: 'Cancel',
        },
        { disableClose: true, autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' },
      );
      const create = (await this.dialogs.closed(ref)) === true;
      const path = await (create ? this.backend.newPortfolio() : this.backend.openPortfolio()).catch((err) => {
        console.error('recovery action failed', err);
        return null;
      });
      if (path !== null) {
        if (!this.eventsLive) this.startupOwnSwitches += 1;
        return;
      }
      const notice = create
        ? ['New Portfolio Cancelled', 'A new portfolio was not created.', 'Please choose either Create New Portfolio or open another existing portfolio file.']
        : ['Open Portfolio Cancelled', 'No portfolio file was selected.', 'Please choose either open another portfolio file or create a new one.'];
      await this.dialogs.closed(this.dialogs.openInfoDialog(notice[0], notice[1], notice[2]));
    }
  }

  // ---- events
  private subscribeFrameEvents(): void {
    const route = (event: FrameEvent) => {
      if (this.eventsLive) this.handleFrameEvent(event);
      else this.startupEvents.push(event);
    };
    this.unsubscribers.push(
      this.backend.onPortfolioChanged(() => route({ name: 'menu:portfolio-changed', payload: null })),
      this.backend.onPortfolioReload(() => route({ name: 'menu:portfolio-reload', payload: null })),
      this.backend.onServersReload(() => route({ name: 'menu:servers-reload', payload: null })),
      this.backend.onMenuAbout((payload) => route({ name: 'menu:about', payload })),
      this.backend.onMenuHelp((payload) => route({ name: 'menu:help', payload })),
    );
  }

  private unsubscribeAll(): void {
    this.unsubscribers.splice(0).forEach((u) => u());
  }

  // From now on every event is handled as it comes; those that came during the start-up are
  // handled now, answering whether they call for one reload.
  private async goLive(): Promise<boolean> {
    const pathNow = await this.backend.getPortfolioPath().catch(swallowed('app', null));
    const queued = this.startupEvents.splice(0);
    this.eventsLive = true;
    for (const e of queued) {
      if (e.name === 'menu:about' || e.name === 'menu:help') this.handleFrameEvent(e);
    }
    return startupReloadNeeded(
      queued.map((e) => e.name),
      this.pathLoaded,
      pathNow,
      this.startupOwnSwitches,
    );
  }

  private handleFrameEvent(event: FrameEvent): void {
    switch (event.name) {
      case 'menu:portfolio-changed':
        // A refresh still running stores into whatever file is active: stop it at the switch.
        if (this.quotes.isRefreshing()) this.quotes.cancelRefresh();
        void this.reloadActivePortfolio();
        break;
      case 'menu:portfolio-reload':
        void this.reloadActivePortfolio();
        break;
      case 'menu:servers-reload':
        this.portfolio.load().catch((err) => console.error('servers reload failed', err));
        break;
      case 'menu:about': {
        void aboutDialog()
          .then((component) =>
            this.dialogs.dialog.open(component, {
              data: { ...event.payload, onUpdate: () => void this.updateFlow.start() },
              autoFocus: false,
              width: 'min(640px, 95vw)',
              maxWidth: '95vw',
            }),
          )
          .catch(swallowed('app'));
        break;
      }
      case 'menu:help':
        void helpDialog()
          .then((component) =>
            this.dialogs.dialog.open(component, {
              data: { content: event.payload.content },
              autoFocus: false,
              width: 'min(1100px, 96vw)',
              maxWidth: '96vw',
              height: '86vh',
            }),
          )
          .catch(swallowed('app'));
        break;
    }
  }

  // Reloads whatever portfolio the core has open now.
  async reloadActivePortfolio(): Promise<void> {
    this.portfolioSwitchLoading.set(true);
    try {
      this.quotes.resetState();
      this.portfolio.resetState();
      const started = performance.now();
      await this.portfolio.load();
      const pricesRead = this.quotes.refreshAllPricesFromHistory().catch(swallowed('app'));
      this.quotes.mark([], 0);
      if (this.portfolio.items().length === 0) {
        await this.recoveryPrompt();
        return;
      }
      const path = await this.backend.getPortfolioPath().catch(() => '');
      const loadedMs = performance.now() - started;
      void pricesRead.then(() => this.writeLoadSummary(loadedMs, path));
      await this.refreshPortfolioName(path);
    } catch (err) {
      console.error('portfolio reload failed', err);
    } finally {
      this.portfolioSwitchLoading.set(false);
      this.backend.portfolioLoadRequested.set(false);
    }
    await this.tellSalvage();
    await this.tellReadOnly();
    await this.reviewPortfolioServers();
  }

  // A file that cannot be written where it lies opened for reading: said once, with the core's text
  // (the file and why), until another file or a writable opening of it comes.
  private async tellReadOnly(): Promise<void> {
    const text = await this.backend.getPortfolioReadOnly().catch(swallowed('app', null));
    const notice = this.readOnly.next(text);
    if (!notice) return;
    await this.dialogs.closed(this.dialogs.openInfoDialog(notice.title, notice.message, notice.details, { width: 'min(680px, 95vw)', maxWidth: '95vw' }));
  }

  // Asks before the opened file's servers are added to or replace the user's servers, and tells why a
  // file brought none. One review at a time: a second reload while the question is open asks nothing more.
  private async reviewPortfolioServers(): Promise<void> {
    if (this.reviewingServers) return;
    this.reviewingServers = true;
    try {
      const notice = await this.backend.takePortfolioServerNotice().catch(swallowed('app', null));
      if (!notice) return;
      const refused = refusedServersDialog(notice);
      if (refused) await this.dialogs.closed(this.dialogs.openMessageDialog(refused.title, refused.message, { width: 'min(680px, 95vw)' }));
      const offer = portfolioServersDialog(notice);
      if (!offer) return;
      const ref = this.dialogs.openConfirm(offer, { disableClose: true, autoFocus: false, width: 'min(680px, 95vw)', maxWidth: '95vw' });
      const accept = (await this.dialogs.closed(ref)) === true;
      await this.backend.resolvePortfolioServers(accept).catch((err) => this.errors.report('servers', err));
    } finally {
      this.reviewingServers = false;
    }
  }

  // The files the start-up tried and could not open, and the one open instead.
  private async tellStartupNotOpened(): Promise<void> {
    const notice = this.notOpenedAtStartup;
    this.notOpenedAtStartup = null;
    if (!notice) return;
    await this.dialogs.closed(this.errors.show(notice.title, notice.message, notice.details, { width: 'min(720px, 95vw)', maxWidth: '95vw' }));
  }

  // A file that was damaged and salvaged when it was opened: the user is told what was recovered,
  // what was left behind and where the damaged original lies.
  private async tellSalvage(): Promise<void> {
    const report = await this.backend.takePortfolioSalvageReport().catch((err) => {
      console.error('salvage report failed', err);
      return null;
    });
    if (!report) return;
    const notice = salvageNotice(report);
    await this.dialogs.closed(this.dialogs.openInfoDialog(notice.title, notice.message, notice.details, { width: 'min(720px, 95vw)', maxWidth: '95vw' }));
  }

  // `path`: the active portfolio's path, read once for both.
  private async refreshPortfolioName(path: string): Promise<void> {
    const name = portfolioNameFromPath(path);
    this.portfolioName.set(name);
    const title = windowTitle(name);
    document.title = title;
    await this.backend.setMainWindowTitle(title);
  }

  private async writeLoadSummary(durationMs: number | null, path: string): Promise<void> {
    const txCount = (id: string) => this.portfolio.derived().get(id)?.transactionCount ?? 0;
    const line = loadSummary({
      fileName: path ? fileNameOf(path) : null,
      itemCount: this.portfolio.items().length,
      cashPrice: this.quotes.priceFor(kCashItemId),
      cashTransactions: txCount(kCashItemId),
      totalPrice: this.quotes.priceFor(kTotalItemId),
      totalTransactions: txCount(kTotalItemId),
      durationMs,
      locale: this.locale.current(),
    });
    await this.backend.logInfo(line).catch(swallowed('app'));
  }

  private showGenerated(generated: readonly GeneratedInstance[]): void {
    if (generated.length === 0) return;
    this.dialogs.openMessageDialog('Recurring Transactions Created', recurringCreatedMessage(generated, this.locale.current()));
  }

  // ---- hourly recurring check
  private startRecurringScheduler(): void {
    this.recurringLastCheck = Date.now();
    const timer = setInterval(() => void this.recurringCheck('timer'), kRecurringIntervalMs);
    const onFocus = () => void this.recurringCheck('focus');
    const onVisible = () => void this.recurringCheck('visibility');
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
    this.unsubscribers.push(() => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisible);
    });
  }

  private async recurringCheck(trigger: 'timer' | 'focus' | 'visibility'): Promise<void> {
    const due = recurringCheckDue({
      visible: document.visibilityState === 'visible',
      focused: document.hasFocus(),
      loading: this.initialStartupLoading() || this.portfolioSwitchLoading(),
      running: this.recurringRunning,
      now: Date.now(),
      lastCheck: this.recurringLastCheck,
    });
    if (!due) return;
    this.recurringRunning = true;
    this.recurringLastCheck = Date.now();
    try {
      const generated = await this.portfolio.checkAndGenerateRecurringDueInstances();
      if (generated.length > 0) {
        this.quotes.mark([], 0);
        this.showGenerated(generated);
      }
    } catch (err) {
      await this.backend.logInfo(`recurring foreground check failed (${trigger}): ${errorText(err)}`).catch(swallowed('app'));
    } finally {
      this.recurringRunning = false;
    }
  }
}
