// The CSV import of quotes or transactions: file pick, preview, new items, duplicate questions, one
// bulk save, refresh and the final notice. Reading and deciding live in logic/; this runs the steps.
import { Injectable, inject } from '@angular/core';
import type { MatDialogRef } from '@angular/material/dialog';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { LocaleService } from '../core/locale.service';
import { ProgressDialogComponent } from '../dialogs/progress-dialog.component';
import { type CsvKind, csvFileProblem, csvTimeRulesText, parseCsvRows, planMissingItems } from '../logic/io/csv-import';
import { markImportRefusals } from '../logic/transactions/tx-checks';
import {
  type DuplicateAnswer,
  type ImportRow,
  type StoredQuote,
  attachQuoteDuplicates,
  attachTransactionDuplicates,
  completionMessage,
  duplicateMessage,
  groupedCount,
  importTotals,
  kClearingAccountId,
  kPreviewMaxRows,
  previewRows,
  resolveDuplicates,
} from '../logic/io/import-rows';
import type { Transaction } from '../logic/models';
import { CsvDuplicateDialogComponent } from './csv-duplicate-dialog.component';
import { CsvImportPreviewDialogComponent, type CsvImportPreviewData } from './csv-import-preview-dialog.component';
import { swallowed } from '../logic/common/page-log';

export const kImportFailedMessage = 'Import could not be completed.';
const kParallelReads = 8;

export function importTitle(kind: CsvKind): string {
  return kind === 'quotes' ? 'Import Quotes CSV' : 'Import Transactions CSV';
}

@Injectable({ providedIn: 'root' })
export class CsvImportService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly locale = inject(LocaleService);

  // Opens the preview; true when the user chose "Import".
  async openPreview(data: CsvImportPreviewData): Promise<boolean> {
    const ref = this.dialogs.dialog.open(CsvImportPreviewDialogComponent, { width: '1100px', maxWidth: '98vw', maxHeight: '90vh', data });
    return (await this.dialogs.closed(ref)) === true;
  }

  async askDuplicate(message: string): Promise<DuplicateAnswer | undefined> {
    const ref = this.dialogs.dialog.open<CsvDuplicateDialogComponent, unknown, DuplicateAnswer>(CsvDuplicateDialogComponent, {
      width: '700px',
      data: { title: 'Duplicate Row', message },
    });
    return (await this.dialogs.closed(ref)) ?? undefined;
  }

  // Runs one import; a failure rejects after the progress dialog has closed.
  async run(kind: CsvKind): Promise<void> {
    const title = importTitle(kind);
    const traceTag = kind === 'quotes' ? '[portfolio][import-quotes-csv]' : '[portfolio][import-transactions-csv]';
    const trace = (step: string, details: Record<string, unknown> = {}) => {
      let line = `${traceTag} ${step}`;
      if (Object.keys(details).length > 0) {
        try {
          line += ` ${JSON.stringify(details)}`;
        } catch {
          line += ' [unserializable-payload]';
        }
      }
      console.log(line);
      void this.backend.logInfo(line).catch(swallowed('import'));
    };
    trace('start', { title });
    const pick = await this.backend.pickCsvFile(title);
    if (!pick) {
      trace('cancelled-file-picker');
      return;
    }
    const problem = csvFileProblem(pick.content, pick.fileName);
    if (problem) {
      trace('unreadable-file', { fileName: pick.fileName, bytes: pick.content.length });
      await this.dialogs.closed(this.failures.show(title, 'Nothing was imported.', problem));
      return;
    }
    let progress: MatDialogRef<ProgressDialogComponent> | null = this.dialogs.dialog.open(ProgressDialogComponent, {
      width: '560px',
      maxWidth: '92vw',
      autoFocus: false,
      disableClose: true,
      data: { title: kind === 'quotes' ? 'Importing Quotes CSV' : 'Importing Transactions CSV' },
    });
    const bar = () => progress?.componentInstance;
    try {
      bar()?.setIndeterminate('Processing', 'Progress will be updated as the import proceeds.');
      trace('file-picked', { fileName: pick.fileName, bytes: pick.content.length });
      const items = this.portfolio.items();
      const rows = parseCsvRows(pick.content, kind, items);
      trace('parsed', { rows: rows.length, invalid: rows.filter((r) => r.error).length });
      if (kind === 'quotes') {
        await this.attachStoredQuotes(rows);
        const missing = rows.filter((r) => !r.error && !r.itemId);
        trace('missing-symbols-detected', { rowsMissingItem: missing.length, uniqueSymbolsMissingItem: new Set(missing.map((r) => r.symbol)).size });
      } else {
        await this.attachStoredTransactions(rows);
      }
      const preview = previewRows(rows, kPreviewMaxRows, this.locale.current());
      const totals = importTotals(rows);
      if (preview.truncated) trace('preview-truncated', { shownRows: preview.rows.length, totalRows: rows.length });
      const itemCount = kind === 'quotes' ? new Set(rows.map((r) => r.symbol).filter((s) => s !== '')).size : undefined;
      trace('preview-ready', { ...totals });
      trace('awaiting-preview-confirmation', { shownRows: preview.rows.length, totalRows: rows.length, itemCount });
      const shownTitle = preview.truncated ? `${title} (showing first ${groupedCount(preview.rows.length)} of ${groupedCount(rows.length)} rows)` : title;
      const confirmed = await this.openPreview({
        title: shownTitle,
        fileName: pick.fileName,
        itemCount,
        totals,
        rows: preview.rows,
        timeRules: csvTimeRulesText(kind),
      });
      if (!confirmed) {
        trace('cancelled-preview');
        return;
      }
      trace('confirmed-preview');
      bar()?.setIndeterminate('Starting import', `${groupedCount(rows.length)} parsed rows`);

      let created = 0;
      if (kind === 'quotes') {
        const settings = await this.backend.getSettings();
        const planned = planMissingItems(rows, this.portfolio.items(), settings.lastServerName ?? null);
        const symbols = new Set<string>();
        for (const [i, plan] of planned.entries()) {
          const saved = await this.portfolio.saveItem(plan.item);
          created++;
          symbols.add(plan.symbol);
          for (const r of rows) {
            if (!r.error && !r.itemId && r.symbol === plan.symbol) {
              r.itemId = saved.id;
              r.itemName = saved.name;
            }
          }
          const done = i + 1;
          bar()?.setProgress(10 + (done / planned.length) * 15, 'Preparing missing items', `${groupedCount(done)} of ${groupedCount(planned.length)} rows`);
        }
        trace('missing-symbol-items-created', { created, uniqueSymbolsCreated: symbols.size });
      }

      const autoMirror = kind === 'transactions' ? (await this.backend.getSettings()).autoMirrorClearingTransaction !== false : false;
      let shownPercent = -1;
      const resolution = await resolveDuplicates(rows, {
        ask: (row) => this.askDuplicate(duplicateMessage(row, this.locale.current())),
        storedClearingEntries: () => this.portfolio.loadTransactions(kClearingAccountId),
        autoMirror,
        // The bar moves by whole percents; finer steps would only cost time on large files.
        progress: (done, total) => {
          const percent = Math.round(30 + (done / Math.max(1, total)) * 45);
          if (percent === shownPercent && done !== total) return;
          shownPercent = percent;
          bar()?.setProgress(percent, 'Processing import rows', `${groupedCount(done)} of ${groupedCount(total)} rows`);
        },
        trace,
      });
      if (resolution.cancelled) {
        trace('cancelled-duplicate-resolution', { line: resolution.line, symbol: resolution.symbol });
        return;
      }
      if (resolution.quotesToImport.length > 0) {
        trace('saving-bulk-quotes', { rows: resolution.quotesToImport.length });
        bar()?.setProgress(80, 'Saving quotes', `${groupedCount(resolution.quotesToImport.length)} rows`);
        await this.quotes.saveBulkQuotesAndRefresh(resolution.quotesToImport.map((q) => ({ ...q })));
      }
      if (resolution.transactionsToImport.length > 0) {
        trace('saving-bulk-transactions', { rows: resolution.transactionsToImport.length });
        bar()?.setProgress(80, 'Saving transactions', `${groupedCount(resolution.transactionsToImport.length)} rows`);
        await this.backend.saveBulkTransactions(resolution.transactionsToImport);
      }
      bar()?.setProgress(92, 'Refreshing portfolio', 'Rebuilding item totals');
      await this.portfolio.load();
      await this.quotes.seedFromHistory();
      await this.portfolio.afterTransactionsWritten(resolution.importedItemIds);
      bar()?.setProgress(100, 'Import complete', 'Finalizing');
      progress.close();
      progress = null;
      this.dialogs.openMessageDialog('Import Complete', completionMessage(resolution, created));
      trace('complete', {
        imported: resolution.imported,
        overwritten: resolution.overwritten,
        skipped: resolution.skipped,
        created,
        touchedItems: resolution.importedItemIds.size,
      });
    } finally {
      progress?.close();
    }
  }

  // Each item's stored quotes are read once, a few items at a time.
  private async attachStoredQuotes(rows: ImportRow[]): Promise<void> {
    const stored = new Map<string, StoredQuote[]>();
    const ids = [...new Set(rows.filter((r) => r.itemId).map((r) => r.itemId as string))];
    let next = 0;
    const worker = async () => {
      while (next < ids.length) {
        const id = ids[next++];
        stored.set(id, await this.backend.listAllQuotes(id));
      }
    };
    await Promise.all(Array.from({ length: Math.min(kParallelReads, ids.length) }, worker));
    attachQuoteDuplicates(rows, stored, this.locale.current());
  }

  private async attachStoredTransactions(rows: ImportRow[]): Promise<void> {
    const stored = new Map<string, Transaction[]>();
    for (const id of new Set(rows.filter((r) => r.itemId).map((r) => r.itemId as string))) {
      stored.set(id, await this.portfolio.loadTransactions(id));
    }
    attachTransactionDuplicates(rows, stored, this.locale.current());
    markImportRefusals(rows, stored);
  }
}
