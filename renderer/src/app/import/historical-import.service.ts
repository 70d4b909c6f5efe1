// Historical imports from the portfolio screen: one dialog per selected item, one after another; the
// series ends at the first dialog that closes without a completed import.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { type DownloadedRow, runHistoricalImport } from '../logic/historical-import';
import type { StoredQuote } from '../logic/import-rows';
import type { InvestmentItem } from '../logic/models';
import { CsvImportService } from './csv-import.service';
import { HistoricalImportDialogComponent } from './historical-import-dialog.component';

@Injectable({ providedIn: 'root' })
export class HistoricalImportService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly csv = inject(CsvImportService);

  async updateHistoricalQuotes(items: readonly InvestmentItem[]): Promise<void> {
    if (this.quotes.isRefreshing()) return;
    for (const item of items.filter((i) => !i.isSystem)) {
      if (!(await this.openHistoricalImportForItem(item))) return;
    }
  }

  // Resolves with whether the dialog closed after a completed import.
  async openHistoricalImportForItem(item: InvestmentItem): Promise<boolean> {
    const currencyItem = item.currencyConversionItemId
      ? (this.portfolio.items().find((i) => i.id === item.currencyConversionItemId) ?? null)
      : null;
    const ref = this.dialogs.dialog.open(HistoricalImportDialogComponent, {
      width: '560px',
      maxWidth: '95vw',
      data: {
        name: item.name,
        symbol: item.symbol,
        importServerId: item.importServerId,
        importSymbol: item.importSymbol || item.symbol,
        currencyConversionEnabled: item.currencyConversionEnabled,
        currencyConversionItemName: currencyItem?.name ?? null,
      },
    });
    const dialog = ref.componentInstance;
    const sub = dialog.importRequested.subscribe((request) => {
      const current = this.portfolio.items().find((i) => i.id === item.id) ?? item;
      void runHistoricalImport(current, currencyItem, request, {
        saveItem: (i) => this.portfolio.saveItem(i),
        download: async (server, symbol, from, to) =>
          (await this.backend.downloadHistoricalQuotes(server, symbol, from, to)) as unknown as DownloadedRow[],
        listAllQuotes: async (id) => (await this.backend.listAllQuotes(id)) as unknown as StoredQuote[],
        preview: (data) => this.csv.openPreview(data),
        ask: (message) => this.csv.askDuplicate(message),
        saveBulkQuotes: (rows) => this.quotes.saveBulkQuotesAndRefresh(rows.map((r) => ({ ...r }))),
        refreshAfterSave: async () => {
          this.quotes.lastFetch.set(new Date());
        },
        setIndeterminate: (t, m) => dialog.setImportIndeterminate(t, m),
        setProgress: (p, t, m) => dialog.setImportProgress(p, t, m),
        setError: (m) => dialog.setImportError(m),
        reset: () => dialog.resetImportState(),
        closeWithSuccess: () => ref.close(true),
        notice: (title, message) => this.dialogs.openMessageDialog(title, message),
      });
    });
    const result = await this.dialogs.closed(ref);
    sub.unsubscribe();
    return result === true;
  }
}
