// The frame's start-up: a table of steps (settings and first-start dialogs, window and locale, the
// start-up portfolio, the events that came meanwhile), and the handling of the frame's events for the
// life of the page (a switch or reload of the portfolio, the About and Help menus). Its parts: the
// events held during the start-up (frame-events.service.ts), the reload of the portfolio
// (portfolio-reload.service.ts), the notices about the opened file (portfolio-notices.service.ts)
// and the hourly recurring check (recurring-check.service.ts). The frame component shows the overlay
// from its signals.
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
import { errorText } from '../logic/common/errors';
import { swallowed } from '../logic/common/page-log';
import { type Step, runSteps } from '../logic/common/step-table';
import type { AppSettings } from '../logic/models';
import { type OpenNotice, startupNotOpenedNotice } from '../logic/portfolio/open-notices';
import { kInitialTimeframe } from '../logic/portfolio/portfolio-rows';
import { UpdateFlowService } from '../update/update-flow';
import { type FrameEvent, FrameEventsService } from './frame-events.service';
import { PortfolioNoticesService } from './portfolio-notices.service';
import { PortfolioReloadService } from './portfolio-reload.service';
import { RecurringCheckService } from './recurring-check.service';

export const kStartupSafetyMs = 60_000;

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
  private readonly frameEvents = inject(FrameEventsService);
  private readonly reload = inject(PortfolioReloadService);
  private readonly notices = inject(PortfolioNoticesService);
  private readonly recurring = inject(RecurringCheckService);
  private readonly launchReady = inject(LaunchReadiness);
  private readonly startupSettings = inject(StartupSettings);
  private readonly dialogs = inject(DialogsService);
  private readonly updateFlow = inject(UpdateFlowService);
  private readonly router = inject(Router);

  readonly initialStartupLoading = signal(true);
  readonly runtimePlatform = signal('');
  readonly switching = computed(() => this.reload.portfolioSwitchLoading() || this.backend.portfolioLoadRequested());
  readonly overlay = computed(() => this.initialStartupLoading() || this.switching());
  readonly pricesLoading = computed(() => this.quotes.startupQuoteLoadingProgress() === 'loading');

  // The path the start-up loaded.
  private pathLoaded: string | null = null;
  // The files the start-up could not open, and the one it opened instead: told once the screen shows.
  private notOpenedAtStartup: OpenNotice | null = null;
  private readonly unsubscribers: (() => void)[] = [];
  private screenShown = false;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.unsubscribeAll());
  }

  // The start-up, run once by the frame. Its steps in order; a step answering false, or a failure
  // that ends the table, skips the rest (the events are let go and the screen is shown as it is).
  async run(): Promise<void> {
    const safety = setTimeout(() => {
      console.error('Start-up did not finish within 60 seconds; removing the loading overlay');
      this.showScreen();
      this.initialStartupLoading.set(false);
    }, kStartupSafetyMs);
    this.unsubscribers.push(this.frameEvents.listen((event) => this.handleFrameEvent(event)));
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
          if (withItems) this.unsubscribers.push(this.recurring.start(() => this.initialStartupLoading() || this.reload.portfolioSwitchLoading()));
        },
      },
      {
        name: 'events',
        onError: 'end',
        run: async () => {
          // The overlay stays up without a gap when events of the start-up call for a reload.
          const reload = (await this.frameEvents.goLive(this.pathLoaded)) ? this.reload.reloadActivePortfolio() : Promise.resolve();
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
    await this.notices.tellSalvage();
    const notOpened = this.notOpenedAtStartup;
    this.notOpenedAtStartup = null;
    await this.notices.tellNotOpened(notOpened);
    await this.notices.tellReadOnly();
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
        if (created !== null) this.frameEvents.noteStartupSwitch();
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
      if (this.portfolio.items().length === 0) {
        this.pathLoaded = await this.reload.recoverAtStartup();
        return true;
      }
      const active = this.pathLoaded ?? '';
      const loadedMs = performance.now() - started;
      // The summary names the cash and total prices: it is written once they are read, without
      // holding up the start-up.
      void pricesRead.then(() => this.reload.writeLoadSummary(loadedMs, active));
      const named = this.reload.refreshPortfolioName(active);
      this.notices.showGenerated(generated);
      // The views are marked for reload once: by the start-up's price read when it ends, else here
      // (without waiting for the title and the log line).
      if (this.quotes.startupQuoteLoadingProgress() !== 'loading') setTimeout(() => this.quotes.mark([], 0));
      await Promise.all([named, this.notices.reviewPortfolioServers()]);
      return true;
    } catch (err) {
      this.errors.report('portfolio data', err);
      throw err;
    }
  }

  private unsubscribeAll(): void {
    this.unsubscribers.splice(0).forEach((u) => u());
  }

  private handleFrameEvent(event: FrameEvent): void {
    switch (event.name) {
      case 'menu:portfolio-changed':
        // A refresh still running stores into whatever file is active: stop it at the switch.
        if (this.quotes.isRefreshing()) this.quotes.cancelRefresh();
        void this.reload.reloadActivePortfolio();
        break;
      case 'menu:portfolio-reload':
        void this.reload.reloadActivePortfolio();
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
}
