// What the menu bar and the toolbar's file buttons do on the page: new, open (browse or a recent
// file) and save-as of portfolio files with the path and recent list they show, the exports and CSV
// imports, the settings dialog, the compaction's progress and result, and the failures of file
// actions the core reports. The portfolio screen connects it while it is shown. The code of the
// settings dialog, the exports and the imports is fetched when first used.
import { Injectable, Injector, inject, signal } from '@angular/core';
import type { MatDialogRef } from '@angular/material/dialog';

import { BACKEND } from '../core/backend';
import { FailuresService } from '../dialogs/failures.service';
import { PortfolioService } from '../core/portfolio.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { ProgressDialogComponent } from '../dialogs/progress-dialog.component';
import type { CompactPortfolioMenuPayload } from '../logic/contract.generated';
import { errorText, failureOf } from '../logic/common/errors';
import { isFailureTitle } from '../logic/common/failures';
import type { CsvKind } from '../logic/io/csv-import';
import type { ExportService } from '../import/export.service';
import { type PortfolioRow, buildPortfolioExcelRows } from '../logic/portfolio/portfolio-rows';
import { compactionResultTexts, kNewPortfolioFailed, recentPortfolioLabel } from '../logic/portfolio/portfolio-view';
import { exportNotice } from '../logic/portfolio/shell-texts';
import { nextFrame } from '../core/next-frame';

const kMenuCloseWaitMs = 180;

const csvImportCode = () => import('../import/csv-import.service');
const exportService = () => import('../import/export.service').then((m) => m.ExportService);
const settingsDialog = () => import('../settings/app-settings-dialog.component').then((m) => m.AppSettingsDialogComponent);

// Fetches the code of the menu's dialogs, exports and imports ahead of their first use.
export function prefetchMenuActions(): void {
  for (const load of [csvImportCode, exportService, settingsDialog]) load().catch((err) => console.warn('[portfolio] prefetch failed', err));
}
const kExportFailedTitle = 'Export Failed';

// What the actions need of the screen: the table's rows for the Excel export.
export interface MenuActionsScreen {
  rows(): readonly PortfolioRow[];
}

@Injectable({ providedIn: 'root' })
export class MenuActionsService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly dialogs = inject(DialogsService);
  private readonly injector = inject(Injector);
  private readonly failures = inject(FailuresService);

  readonly recentPortfolios = signal<readonly string[]>([]);
  readonly portfolioPath = signal<string | null>(null);

  private compactionRef: MatDialogRef<ProgressDialogComponent> | null = null;
  private menuClosed: (() => void) | null = null;

  // Handles the menu bar's events until the answered function is called.
  connect(screen: MenuActionsScreen): () => void {
    const unsubscribers = [
      this.backend.onMenuExportQuotesCsv(() => void this.runExport((exporter) => exporter.exportQuotesCsv())),
      this.backend.onMenuExportTransactionsCsv(() => void this.runExport((exporter) => exporter.exportTransactionsCsv())),
      this.backend.onMenuExportExcel(() => void this.exportExcel(screen)),
      this.backend.onMenuImportQuotesCsv(() => void this.runCsvImport('quotes')),
      this.backend.onMenuImportTransactionsCsv(() => void this.runCsvImport('transactions')),
      this.backend.onMenuOpenSettings(() => void this.openSettingsDialog()),
      this.backend.onMenuPortfolioActionError((p) => this.failures.portfolioAction(p)),
      this.backend.onMenuCompactPortfolioStarted(() => this.onCompactionStarted()),
      this.backend.onMenuCompactPortfolioResult((p) => this.onCompactionResult(p)),
    ];
    return () => {
      unsubscribers.forEach((u) => u());
      this.compactionRef?.close();
      this.compactionRef = null;
    };
  }

  async openSettingsDialog(): Promise<void> {
    this.dialogs.dialog.open(await settingsDialog(), { autoFocus: false, width: 'min(720px, 95vw)', maxWidth: '95vw' });
  }

  // ---- exports and imports

  private async exportExcel(screen: MenuActionsScreen): Promise<void> {
    try {
      const rows = await buildPortfolioExcelRows(screen.rows(), (tf) => this.portfolio.getQuoteMetricsGrouped(tf));
      this.notifyExported(await this.injector.get(await exportService()).exportExcel(rows));
    } catch (err) {
      this.failures.show(kExportFailedTitle, errorText(err));
    }
  }

  private async runExport(run: (exporter: ExportService) => Promise<string | null>): Promise<void> {
    try {
      this.notifyExported(await run(this.injector.get(await exportService())));
    } catch (err) {
      this.failures.show(kExportFailedTitle, errorText(err));
    }
  }

  private notifyExported(path: string | null): void {
    const notice = exportNotice(path);
    if (notice) this.dialogs.openMessageDialog(notice.title, notice.message);
  }

  private async runCsvImport(kind: CsvKind): Promise<void> {
    const code = await csvImportCode();
    try {
      await this.injector.get(code.CsvImportService).run(kind);
    } catch (err) {
      this.failures.showMessage(`${code.importTitle(kind)} Failed`, `${code.kImportFailedMessage}\n\n${errorText(err)}`);
    }
  }

  // ---- compaction

  private onCompactionStarted(): void {
    this.compactionRef?.close();
    const ref = this.dialogs.dialog.open(ProgressDialogComponent, {
      width: '560px',
      maxWidth: '92vw',
      maxHeight: '92vh',
      disableClose: true,
      autoFocus: false,
      data: { title: 'Compact Portfolio' },
    });
    ref.componentInstance.setIndeterminate('Compacting portfolio file', 'Please wait while the active portfolio database is being compacted.');
    this.compactionRef = ref;
  }

  private onCompactionResult(payload: CompactPortfolioMenuPayload): void {
    this.compactionRef?.close();
    this.compactionRef = null;
    const texts = compactionResultTexts(payload);
    // A failed compaction is a failure; a finished or cancelled one is information.
    if (isFailureTitle(texts.title)) this.failures.show(texts.title, texts.message, texts.details);
    else this.dialogs.openInfoDialog(texts.title, texts.message, texts.details);
  }

  // ---- portfolio files

  async newPortfolio(): Promise<void> {
    try {
      const path = await this.backend.newPortfolio();
      if (path) console.log('[portfolio] created portfolio', path);
    } catch (err) {
      this.failures.show(kNewPortfolioFailed.title, kNewPortfolioFailed.message, errorText(err));
    }
  }

  onOpenMenuClosed(): void {
    this.menuClosed?.();
  }

  // Opens a file from the toolbar's open menu (a recent path, or null to browse) once the menu has
  // closed, with the loading overlay up.
  async openFromMenu(path: string | null): Promise<void> {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(() => finish(), kMenuCloseWaitMs);
      const finish = () => {
        clearTimeout(timer);
        this.menuClosed = null;
        resolve();
      };
      this.menuClosed = finish;
    });
    this.backend.portfolioLoadRequested.set(true);
    await nextFrame();
    try {
      const opened = path === null ? await this.backend.openPortfolio() : await this.backend.openRecentPortfolio(path);
      if (opened) console.log('[portfolio] opened portfolio', opened);
      else this.backend.portfolioLoadRequested.set(false);
    } catch (err) {
      this.failures.portfolioLoad('portfolio file', err, path);
      if (path !== null) await this.refreshPathAndRecent();
      this.backend.portfolioLoadRequested.set(false);
    }
  }

  async saveAs(): Promise<void> {
    try {
      const path = await this.backend.savePortfolioAs();
      if (path) console.log('[portfolio] saved portfolio as', path);
    } catch (err) {
      this.failures.portfolioAction({ action: 'save', retryable: false, ...failureOf(err) });
    }
  }

  recentLabel(path: string): string {
    return recentPortfolioLabel(path);
  }

  async refreshPathAndRecent(): Promise<void> {
    try {
      const [path, recent] = await Promise.all([this.backend.getPortfolioPath(), this.backend.getRecentPortfolios()]);
      this.portfolioPath.set(path);
      this.recentPortfolios.set(recent);
    } catch (err) {
      console.warn('[portfolio] portfolio path could not be read', err);
    }
  }
}
