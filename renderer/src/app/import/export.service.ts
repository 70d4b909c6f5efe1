// The quote, transaction and workbook exports: reads the portfolio afresh, builds the tables and
// hands them to the core, which asks for the target file and writes it.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import {
  type ItemTransactions,
  kExportBeforeLoad,
  buildQuoteExportRows,
  buildTransactionExcelRows,
  buildTransactionExportRows,
  excelPayload,
  quotesPayload,
  transactionsPayload,
} from '../logic/io/export-rows';
import { kClearingAccountId } from '../logic/io/import-rows';

@Injectable({ providedIn: 'root' })
export class ExportService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);

  async exportQuotesCsv(): Promise<string | null> {
    this.requireLoaded();
    const holdings = this.portfolio.holdings();
    const data = await Promise.all(holdings.map(async (item) => ({ item, quotes: await this.backend.listAllQuotes(item.id) })));
    return this.backend.exportCsv(quotesPayload(buildQuoteExportRows(data)), 'quotes.csv');
  }

  async exportTransactionsCsv(): Promise<string | null> {
    this.requireLoaded();
    const rows = buildTransactionExportRows(await this.readTransactions());
    return this.backend.exportCsv(transactionsPayload(rows), 'transactions.csv');
  }

  async exportExcel(portfolioRows: readonly Record<string, unknown>[]): Promise<string | null> {
    this.requireLoaded();
    const txRows = buildTransactionExcelRows(await this.readTransactions());
    return this.backend.exportExcel(excelPayload(portfolioRows, txRows), 'portfolio.xlsx');
  }

  // Before the portfolio is read (a menu export while the first start's dialogs are up) its lists are
  // empty: an export then would write a file of headers alone.
  private requireLoaded(): void {
    if (!this.portfolio.loaded()) throw new Error(kExportBeforeLoad);
  }

  // Every ordinary item's transactions, then the clearing account's (its own entries are kept by the
  // row builders).
  private async readTransactions(): Promise<ItemTransactions[]> {
    const items = [...this.portfolio.holdings()];
    const cash = this.portfolio.items().find((i) => i.id === kClearingAccountId);
    if (cash) items.push(cash);
    return Promise.all(items.map(async (item) => ({ item, transactions: await this.portfolio.loadTransactions(item.id) })));
  }
}
