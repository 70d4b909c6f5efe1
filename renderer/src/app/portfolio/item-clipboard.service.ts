// Cut, copy and paste of one investment item with its transactions and quotes, within a portfolio
// or into another one. The clipboard lives in local storage so that it outlives a portfolio switch
// and a restart.
import { Injectable, computed, inject, signal } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import {
  buildPayload,
  isCrossPortfolio,
  kClipboardKey,
  latestQuote,
  parseStoredPayload,
  pastedItem,
  pastedName,
  pastedQuoteRows,
  pastedTransactions,
  pasteDoneLog,
  pasteFailLog,
  pasteStartLog,
  stageLog,
  type ClipboardMode,
  type ClipboardQuote,
  type ItemClipboardPayload,
} from '../logic/item/clipboard';
import { errorText } from '../logic/common/errors';
import type { InvestmentItem } from '../logic/models';
import { parseDateValue } from '../logic/common/iso-date';

// What a paste needs from the screen.
export interface ClipboardHost {
  ensureItemVisibleAndSelected(id: string): void;
  requestPreviousPctRefresh(force?: boolean): Promise<void>;
  deselect(id: string): void;
  rowShown(id: string): boolean;
  flushRender(): Promise<void>;
}

export const kPasteFailedTitle = 'Paste Failed';
export const kPasteFailedMessage = 'The item could not be pasted; nothing of it was kept.';
export const kCutSourceFailedMessage = 'The item was pasted, but the cut item could not be removed.';

// A failure after the pasted item is complete: the paste stays, the source may remain.
class CutSourceError extends Error {}

@Injectable({ providedIn: 'root' })
export class ItemClipboardService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);

  readonly clipboardPayload = signal<ItemClipboardPayload | null>(null);
  readonly clipboardItem = computed(() => this.clipboardPayload()?.item ?? null);
  readonly clipboardMode = computed<ClipboardMode | null>(() => this.clipboardPayload()?.mode ?? null);
  private pasting = false;

  isCut(id: string): boolean {
    return this.clipboardMode() === 'cut' && this.clipboardItem()?.id === id;
  }

  restoreClipboardFromStorage(): void {
    let text: string | null = null;
    try {
      text = localStorage.getItem(kClipboardKey);
    } catch (err) {
      console.warn('[clipboard] reading the stored clipboard failed', err);
    }
    const payload = parseStoredPayload(text);
    if (payload) this.clipboardPayload.set(payload);
    else this.clear();
  }

  clear(): void {
    this.clipboardPayload.set(null);
    this.removeStored();
  }

  private removeStored(): void {
    try {
      localStorage.removeItem(kClipboardKey);
    } catch (err) {
      console.warn('[clipboard] removing the stored clipboard failed', err);
    }
  }

  // Holds the payload; when it cannot be stored, the key goes (an older clipboard must not come
  // back at the next start) and the payload stays in memory.
  private hold(payload: ItemClipboardPayload): void {
    this.clipboardPayload.set(payload);
    try {
      localStorage.setItem(kClipboardKey, JSON.stringify(payload));
    } catch (err) {
      this.removeStored();
      void this.log(`[portfolio][clipboard] store failed: ${errorText(err)}`);
    }
  }

  private log(message: string): Promise<void> {
    return this.backend.logInfo(message).catch((err) => console.warn('[clipboard] log failed', err));
  }

  async stage(item: InvestmentItem | null | undefined, mode: ClipboardMode, source: string): Promise<void> {
    if (!item || item.isSystem) return;
    const path = await this.backend.getPortfolioPath();
    const transactions = await this.portfolio.transactionsOf(item.id);
    const quotes: ClipboardQuote[] = await this.backend.listAllQuotes(item.id);
    this.hold(buildPayload(path, mode, item, transactions, quotes, new Date()));
    await this.log(stageLog(mode, item, source));
  }

  async paste(host: ClipboardHost): Promise<void> {
    const payload = this.clipboardPayload();
    if (!payload || this.pasting) return;
    this.pasting = true;
    const source = payload.item;
    const mode = payload.mode;
    try {
      await this.log(pasteStartLog(mode, source));
      await this.pasteOnce(payload, host);
    } catch (err) {
      const text = errorText(err);
      await this.log(pasteFailLog(mode, source, text));
      const message = err instanceof CutSourceError ? kCutSourceFailedMessage : kPasteFailedMessage;
      this.failures.show(kPasteFailedTitle, message, text);
    } finally {
      this.pasting = false;
    }
  }

  private async pasteOnce(payload: ItemClipboardPayload, host: ClipboardHost): Promise<void> {
    const source = payload.item;
    const currentPath = await this.backend.getPortfolioPath();
    const cross = isCrossPortfolio(payload.sourcePortfolioPath, currentPath);
    const name = pastedName(
      source.name,
      this.portfolio.items().map((i) => i.name),
    );
    const created = await this.portfolio.saveItem(pastedItem(source, name));
    try {
      if (payload.transactions.length > 0) {
        await this.backend.saveBulkTransactions(pastedTransactions(payload.transactions, created.id));
        await this.portfolio.afterTransactionsWritten([created.id]);
      }
      if (payload.quotes.length > 0) {
        // The quotes change the copy's value and so the total stored with them.
        await this.quotes.saveBulkQuotesAndRefresh(pastedQuoteRows(payload.quotes, created.id));
      }
      const stored: ClipboardQuote[] = await this.backend.listAllQuotes(created.id);
      const latest = latestQuote(stored);
      if (latest) {
        this.quotes.quotes.update((m) => {
          const next = new Map(m);
          next.set(created.id, {
            ...(m.get(created.id) ?? {}),
            symbol: created.symbol,
            price: Number(latest.price),
            timestamp: parseDateValue(latest.timestamp),
          });
          return next;
        });
      }
      await host.requestPreviousPctRefresh();
    } catch (err) {
      await this.undoPaste(created.id);
      throw err;
    }

    if (payload.mode === 'cut') {
      if (cross) {
        this.hold({ ...payload, mode: 'copy' });
      } else {
        try {
          await this.removeCutSource(source, created.id, host);
        } catch (err) {
          throw new CutSourceError(errorText(err));
        }
        this.clear();
      }
    }
    await this.reveal(created.id, host);
    await this.log(pasteDoneLog(created, created.id, payload.mode, source, cross));
  }

  // Removes what a failed paste stored: the new item's transactions first (their clearing-account
  // mirrors go with them), then the item.
  private async undoPaste(newId: string): Promise<void> {
    try {
      const txs = await this.backend.listTransactions(newId);
      await this.backend.deleteBulkTransactions(txs.map((t) => t.id));
      await this.portfolio.deleteItem(newId);
      this.quotes.quotes.update((m) => {
        const next = new Map(m);
        next.delete(newId);
        return next;
      });
      this.portfolio.forgetTransactions([newId]);
    } catch (err) {
      await this.log(`[portfolio][paste] undo failed for id=${newId}: ${errorText(err)}`);
    }
  }

  // A cut pasted into its own portfolio moves the item: items converting through the source now
  // convert through the copy, and with automatic clearing entries the source's transactions are
  // deleted first so that their mirrors leave the cash account.
  private async removeCutSource(source: InvestmentItem, newId: string, host: ClipboardHost): Promise<void> {
    const dependents = this.portfolio.getCurrencyConversionDependentsForDelete([source.id]);
    for (const d of dependents) await this.portfolio.saveItem({ ...d, currencyConversionItemId: newId });
    const settings = await this.backend.getSettings();
    if (settings.autoMirrorClearingTransaction !== false) {
      const txs = await this.backend.listTransactions(source.id);
      await this.backend.deleteBulkTransactions(txs.map((t) => t.id));
    }
    host.deselect(source.id);
    this.quotes.quotes.update((m) => {
      const next = new Map(m);
      next.delete(source.id);
      return next;
    });
    await this.portfolio.deleteItem(source.id);
    this.portfolio.forgetTransactions([source.id]);
  }

  private async reveal(id: string, host: ClipboardHost): Promise<void> {
    host.ensureItemVisibleAndSelected(id);
    await host.flushRender();
    await host.flushRender();
    if (host.rowShown(id)) return;
    await this.portfolio.load();
    await this.quotes.refreshAllPricesFromHistory();
    await host.requestPreviousPctRefresh(true);
    host.ensureItemVisibleAndSelected(id);
  }
}
