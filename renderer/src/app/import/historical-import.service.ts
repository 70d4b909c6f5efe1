// Historical imports from the portfolio screen: one dialog per selected item, one after another; the
// series ends at the first dialog that closes without a completed import.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { LocaleService } from '../core/locale.service';
import { type HistoricalHooks, runHistoricalImport } from '../logic/io/historical-import';
import type { InvestmentItem } from '../logic/models';
import { isFailureTitle } from '../logic/common/failures';
import { kTotalItemId } from '../logic/quotes/quote-entries';
import { CsvImportService } from './csv-import.service';
import { HistoricalImportDialogComponent } from './historical-import-dialog.component';

@Injectable({ providedIn: 'root' })
export class HistoricalImportService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly locale = inject(LocaleService);
  private readonly csv = inject(CsvImportService);

  // `refreshMetrics` refreshes the metrics of all items; the import waits for it before its dialog closes.
  async updateHistoricalQuotes(items: readonly InvestmentItem[], refreshMetrics?: () => Promise<void>): Promise<void> {
    if (this.quotes.isRefreshing()) return;
    for (const item of items.filter((i) => !i.isSystem)) {
      if (!(await this.openHistoricalImportForItem(item, { refreshMetrics }))) return;
    }
  }

  // Resolves with whether the dialog closed after a completed import. From the item dialog, `fromItemDialog`
  // carries what its General tab holds: the symbol and the chosen currency item (saved or not).
  async openHistoricalImportForItem(
    item: InvestmentItem,
    options: { refreshMetrics?: () => Promise<void>; fromItemDialog?: { symbol: string; currencyItem: { id: string; name: string } | null } } = {},
  ): Promise<boolean> {
    const fromDialog = options.fromItemDialog;
    const currencyItem = fromDialog
      ? fromDialog.currencyItem && (this.portfolio.items().find((i) => i.id === fromDialog.currencyItem!.id) ?? null)
      : item.currencyConversionItemId
        ? (this.portfolio.items().find((i) => i.id === item.currencyConversionItemId) ?? null)
        : null;
    const symbol = fromDialog ? fromDialog.symbol : item.symbol;
    const ref = this.dialogs.dialog.open<HistoricalImportDialogComponent, unknown, boolean | null>(HistoricalImportDialogComponent, {
      width: '560px',
      maxWidth: '95vw',
      data: {
        name: item.name,
        symbol,
        importServerId: item.importServerId,
        importSymbol: item.importSymbol || symbol,
        currencyConversionEnabled: item.currencyConversionEnabled,
        currencyConversionItemName: currencyItem?.name ?? null,
      },
    });
    const dialog = ref.componentInstance;
    const sub = dialog.importRequested.subscribe((request) => {
      const current = fromDialog ? item : (this.portfolio.items().find((i) => i.id === item.id) ?? item);
      const hooks: HistoricalHooks = {
        saveItem: (i) => this.portfolio.saveItem(i),
        download: async (server, requestSymbol, from, to) => this.backend.downloadHistoricalQuotes(server, requestSymbol, from, to),
        listAllQuotes: (id) => this.backend.listAllQuotes(id),
        preview: (data) => this.csv.openPreview(data),
        ask: (message) => this.csv.askDuplicate(message),
        saveBulkQuotes: (rows) => this.quotes.saveBulkQuotesAndRefresh(rows.map((r) => ({ ...r }))),
        refreshAfterSave: async () => {
          if (fromDialog) {
            await this.quotes.refreshPricesFromHistory([item.id, kTotalItemId]);
            this.quotes.mark([item.id, kTotalItemId], 0);
            return;
          }
          this.quotes.lastFetch.set(new Date());
          await options.refreshMetrics?.();
        },
        setIndeterminate: (t, m) => dialog.setImportIndeterminate(t, m),
        setProgress: (p, t, m) => dialog.setImportProgress(p, t, m),
        setError: (m) => dialog.setImportError(m),
        reset: () => dialog.resetImportState(),
        closeWithSuccess: () => ref.close(true),
        notice: (title, message) => (isFailureTitle(title) ? this.failures.showMessage(title, message) : this.dialogs.openMessageDialog(title, message)),
        info: (title, message, details) =>
          isFailureTitle(title) ? this.failures.show(title, message, details) : this.dialogs.openInfoDialog(title, message, details),
        locale: this.locale.current(),
      };
      void runHistoricalImport(current, currencyItem, request, hooks, fromDialog ? { kind: 'item', symbol } : { kind: 'portfolio' });
    });
    const result = await this.dialogs.closed(ref);
    sub.unsubscribe();
    return result === true;
  }
}
