// The item dialog: General tab (the item's fields, quote server and quote-server tools), Quotes tab
// and the transactions tab. Closes with the saved item, or with nothing when cancelled.
import { ChangeDetectionStrategy, Component, Injector, afterNextRender, computed, effect, inject, signal, untracked, viewChild } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';
import { MatMenuModule } from '@angular/material/menu';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { MatSelectModule } from '@angular/material/select';
import { MatTabsModule } from '@angular/material/tabs';
import { MatTooltipModule } from '@angular/material/tooltip';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { LocaleService } from '../core/locale.service';
import { HistoricalImportService } from '../import/historical-import.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { detached } from '../logic/common/detached';
import { isSubmitEnter } from '../logic/common/enter-submit';
import { errorText } from '../logic/common/errors';
import { colorPreview, itemTabs, nextColor, normalizeItemTabIndex } from '../logic/item/item-colors';
import {
  type ItemFormValue,
  type TestServerResult,
  canDownloadQuote,
  conversionPreview,
  currencyCandidates,
  deleteServerMessage,
  downloadItem,
  downloadSymbol,
  itemCapabilities,
  itemToSave,
  kCategories,
  kServerFailures,
  kTransactionsLoadFailed,
  otherItemsUsingServer,
  preferredServerName,
  quoteDownloadNoPrice,
  sortedServers,
  symbolSearchUrl,
  testQuoteDownloadFailed,
  testQuoteDownloadReport,
} from '../logic/item/item-form';
import type { InvestmentItem, QuoteServer } from '../logic/models';
import { fillQuoteUrl } from '../logic/quotes/quote-url';
import type { LatestQuote } from '../logic/transactions/tx-rows';
import type { SplitRequest } from '../logic/transactions/split';
import { openServerForm } from '../servers/open-server-form';
import { ColorPickerDialogComponent } from './color-picker-dialog.component';
import { ItemTransactionsTabComponent } from './item-transactions-tab.component';
import { QuoteFormDialogComponent, type QuoteFormDialogData } from './quote-form-dialog.component';
import { QuotesTabComponent, type QuotesTabCurrencyItem, type QuotesTabDialogs } from './quotes-tab.component';
import { SplitFormulaDialogComponent, type SplitFormulaDialogData, type SplitFormulaDialogResult } from './split-formula-dialog.component';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface InvestmentItemFormData {
  item?: InvestmentItem;
  usedColors?: readonly (string | null)[];
  initialTab?: number;
  initialQuoteAt?: string | null;
  initialTransactionAt?: string | null;
  servers?: readonly QuoteServer[];
}

interface QuoteRowLike {
  id: string;
  timestamp: string;
  price: number | null;
}

@Component({
  selector: 'app-investment-item-form',
  imports: [
    DialogTitleComponent,
    MatDialogModule,
    MatButtonModule,
    MatIconModule,
    MatTabsModule,
    MatFormFieldModule,
    MatInputModule,
    MatSelectModule,
    MatCheckboxModule,
    MatMenuModule,
    MatTooltipModule,
    MatProgressSpinnerModule,
    ItemTransactionsTabComponent,
    QuotesTabComponent,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './investment-item-form.component.html',
  styleUrl: './investment-item-form.component.css',
})
export class InvestmentItemFormComponent {
  readonly data = inject<InvestmentItemFormData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<InvestmentItemFormComponent, InvestmentItem>>(MatDialogRef);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly historical = inject(HistoricalImportService);
  private readonly locale = inject(LocaleService).current();
  private readonly injector = inject(Injector);

  readonly txTab = viewChild(ItemTransactionsTabComponent);
  readonly quotesTab = viewChild(QuotesTabComponent);

  // The dialog's own copy of the edited item; a historical import updates its import fields.
  readonly copy = signal<InvestmentItem | null>(this.data.item ? { ...this.data.item } : null);
  // A deleted import server leaves no name in the copy, as the core clears it from the stored item.
  private readonly forgetDeletedImportServer = effect(() => {
    const deleted = this.portfolio.deletedImportServer();
    const copy = untracked(this.copy);
    if (deleted && copy?.importServerId === deleted.name) this.copy.set({ ...copy, importServerId: null });
  });
  readonly caps = itemCapabilities(this.data.item?.id);
  readonly tabs = itemTabs(this.data.item?.id);
  readonly categories = kCategories;

  readonly name = signal(this.data.item?.name ?? '');
  readonly symbol = signal(this.data.item?.symbol ?? '');
  readonly category = signal(this.data.item?.category ?? 'stock');
  readonly color = signal(this.data.item ? (this.data.item.color ?? '') : nextColor(this.data.usedColors ?? []));
  readonly note = signal(this.data.item?.note ?? '');
  readonly conversionEnabled = signal(this.data.item?.currencyConversionEnabled ?? false);
  readonly conversionItemId = signal<string | null>(this.data.item?.currencyConversionItemId ?? null);
  readonly serverId = signal<string | null>(this.data.item ? (this.data.item.serverId ?? '').trim() || null : (this.portfolio.servers()[0]?.name ?? null));
  readonly touched = signal({ name: false, symbol: false });

  readonly testingServer = signal(false);
  readonly downloadingQuote = signal(false);
  readonly isSaving = signal(false);
  readonly activeTabIndex = signal(0);
  readonly quoteRows = signal<readonly QuoteRowLike[]>([]);
  // Raised to have the Quotes tab re-read its list after a change made on another tab.
  readonly quotesReload = signal(0);

  readonly title = this.data.item ? this.data.item.name : 'Add Item';
  readonly txTabLabel = this.data.item?.id === '1' ? 'Statement' : 'Investment';
  readonly colorPreview = computed(() => colorPreview(this.color()));
  readonly servers = computed(() => sortedServers(this.portfolio.servers()));
  readonly selectedServer = computed(() => this.portfolio.servers().find((s) => s.name === this.serverId()) ?? null);
  readonly candidates = computed(() => currencyCandidates(this.portfolio.items(), this.data.item?.id));
  // A chosen currency item that is no longer a candidate counts as none.
  readonly effectiveConversionItemId = computed(() => {
    const id = this.conversionItemId();
    return this.conversionEnabled() && id !== null && this.candidates().some((c) => c.id === id) ? id : null;
  });
  // The currency item chosen on the General tab while conversion is checked (unsaved choices count).
  readonly currencyItem = computed<QuotesTabCurrencyItem | null>(() => {
    const id = this.effectiveConversionItemId();
    const c = id === null ? undefined : this.candidates().find((i) => i.id === id);
    return c ? { id: c.id, name: c.name, symbol: c.symbol } : null;
  });
  // The dates of the transactions the transactions tab lists, for the split dialog.
  readonly splitTransactions = computed(() => (this.txTab()?.listed() ?? []).map(({ date, type, price }) => ({ date, type, price })));
  readonly nameMissing = computed(() => this.name().trim() === '');
  readonly symbolMissing = computed(() => this.symbol().trim() === '');
  readonly conversionMissing = computed(() => this.caps.canConfigureServer && this.conversionEnabled() && this.effectiveConversionItemId() === null);
  readonly invalid = computed(() => this.nameMissing() || this.symbolMissing() || this.category() === '' || this.conversionMissing());
  readonly canSearchSymbol = computed(() => symbolSearchUrl(this.selectedServer(), this.name()) !== null);
  readonly hasSymbolSearch = computed(() => (this.selectedServer()?.symbolSearchUrl ?? '').trim() !== '');
  readonly canDownload = computed(() =>
    canDownloadQuote({
      isEdit: this.caps.isEdit,
      serverName: this.serverId(),
      symbol: this.symbol(),
      conversionEnabled: this.conversionEnabled(),
      conversionItemId: this.effectiveConversionItemId(),
      busy: this.testingServer() || this.downloadingQuote(),
      refreshing: this.quotes.isRefreshing(),
    }),
  );
  readonly pageUrl = computed(() => {
    const server = this.selectedServer();
    const url = (server?.url ?? '').trim();
    const symbol = this.symbol().trim();
    return url === '' || symbol === '' ? null : fillQuoteUrl(url, symbol, new Date());
  });
  readonly latestQuote = computed<LatestQuote | null>(() => {
    let best: QuoteRowLike | null = null;
    for (const q of this.quoteRows()) if (best === null || q.timestamp > best.timestamp) best = q;
    return best ? { price: best.price, timestamp: best.timestamp } : null;
  });

  constructor() {
    this.ref.disableClose = true;
    this.ref.backdropClick().subscribe(() => this.close());
    this.ref.keydownEvents().subscribe((ev) => {
      if (ev.key === 'Escape') this.close();
    });
    if (this.data.item) void this.start();
    else void this.applyPreferredServer();
  }

  private async start(): Promise<void> {
    const t0 = performance.now();
    const quotesLoaded = this.tabs.hasQuotesTab ? this.loadQuotes() : Promise.resolve();
    if (this.tabs.canEditTransactions) {
      afterNextRender(
        () => {
          void this.txTab()
            ?.load()
            .then(() => console.debug('[item-form] Balance tab ready in %d ms (item=%s)', Math.round(performance.now() - t0), this.data.item?.id))
            .catch((err) => this.transactionsLoadFailed(err));
        },
        { injector: this.injector },
      );
    }
    await quotesLoaded.catch((err) => console.error('[item-form] quotes load failed', err));
    this.selectTab(this.data.initialTab ?? 0);
  }

  // Reads the item's quotes (the latest one prices the transactions tab's figures).
  async loadQuotes(): Promise<void> {
    const id = this.data.item?.id;
    if (!id) return;
    const rows = await this.portfolio.listAllQuotes(id);
    this.quoteRows.set(
      rows.map((r) => ({ id: String(r['id']), timestamp: String(r['timestamp']), price: typeof r['price'] === 'number' ? r['price'] : null })),
    );
  }

  private async applyPreferredServer(): Promise<void> {
    const list = this.portfolio.servers();
    if (list.length === 0) return;
    try {
      const settings = await this.backend.getSettings();
      this.serverId.set(preferredServerName(list, settings.lastServerName));
    } catch {
      this.serverId.set(preferredServerName(list, null));
    }
  }

  selectTab(index: number): void {
    const i = normalizeItemTabIndex(index, this.tabs);
    this.activeTabIndex.set(i);
    const txIndex = this.tabs.hasQuotesTab ? 2 : 1;
    if (i === txIndex) this.txTab()?.onShown();
    if (this.tabs.hasQuotesTab && i === 1) this.quotesTab()?.onShown();
  }

  close(): void {
    if (!this.isSaving()) this.ref.close();
  }

  onSymbolBlur(): void {
    this.symbol.set(downloadSymbol(this.symbol()));
    this.touched.update((t) => ({ ...t, symbol: true }));
  }

  onConversionToggle(checked: boolean): void {
    this.conversionEnabled.set(checked);
    this.syncConversion();
  }

  // Unchecked: no currency item. Checked: a chosen item that is no candidate is cleared.
  private syncConversion(): void {
    if (!this.conversionEnabled()) this.conversionItemId.set(null);
    else if (this.effectiveConversionItemId() === null) this.conversionItemId.set(null);
  }

  openColorPicker(): void {
    const ref = this.dialogs.dialog.open(ColorPickerDialogComponent, { width: '320px', data: { current: this.color() } });
    ref.afterClosed().subscribe((c) => {
      if (typeof c === 'string') setTimeout(() => this.color.set(c));
    });
  }

  // ---- servers

  // Opens the quote-server form; resolves with the server it returns, or nothing.
  openServerForm(server?: QuoteServer, initialSymbol?: string): Promise<QuoteServer | undefined> {
    const data = { ...(server ? { server } : {}), ...(initialSymbol ? { initialSymbol } : {}) };
    return this.dialogs.closed(openServerForm(this.dialogs.dialog, data));
  }

  async addServer(): Promise<void> {
    const server = await this.openServerForm();
    if (!server) return;
    await this.saveServer(server, true);
  }

  async editServer(): Promise<void> {
    const current = this.selectedServer();
    if (!current) return;
    const symbol = downloadSymbol(this.symbol());
    const server = await this.openServerForm(current, symbol === '' ? undefined : symbol);
    if (!server) return;
    await this.saveServer(server, false);
  }

  // Saves a server; a failure is reported and leaves the selection as it was.
  async saveServer(server: QuoteServer, select: boolean): Promise<void> {
    try {
      const saved = await this.portfolio.saveServer(server);
      if (select) this.serverId.set(saved.name);
    } catch (err) {
      this.failures.show(kServerFailures.save.title, kServerFailures.save.message, errorText(err));
    }
  }

  deleteServer(): void {
    const name = this.serverId();
    if (!name) return;
    const others = otherItemsUsingServer(this.portfolio.items(), name, this.data.item?.id);
    const ref = this.dialogs.openConfirm({ title: 'Delete Server', message: deleteServerMessage(name, others) });
    ref.afterClosed().subscribe(
      detached(async (ok) => {
        if (!ok) return;
        try {
          await this.portfolio.deleteServer(name);
          this.serverId.set(null);
        } catch (err) {
          this.failures.show(kServerFailures.delete.title, kServerFailures.delete.message, errorText(err));
        }
      }),
    );
  }

  searchSymbol(): void {
    const url = symbolSearchUrl(this.selectedServer(), this.name());
    if (url) void this.backend.openUrl(url).catch((err) => console.error('[item-form] open_url failed', err));
  }

  openInBrowser(): void {
    const url = this.pageUrl();
    if (url) void this.backend.openUrl(url).catch((err) => console.error('[item-form] open_url failed', err));
  }

  // ---- quote tools

  async testQuoteDownload(): Promise<void> {
    const symbol = downloadSymbol(this.symbol());
    if (symbol === '') {
      this.dialogs.openInfoDialog('Test Quote Download', 'Enter a symbol before testing quote download.');
      return;
    }
    const server = this.selectedServer();
    if (!server) {
      this.dialogs.openInfoDialog('Test Quote Download', 'Select a quote server before testing quote download.');
      return;
    }
    this.testingServer.set(true);
    try {
      const result: TestServerResult = await this.backend.testServer(server, symbol);
      const enabled = this.conversionEnabled();
      const candidate = this.candidates().find((c) => c.id === this.effectiveConversionItemId()) ?? null;
      let latest: { price: number | null } | null | undefined;
      let failure: string | undefined;
      if (enabled && candidate) {
        try {
          const rows = await this.backend.getLatestPricesForItems([candidate.id]);
          latest = rows.find((r) => r.item_id === candidate.id) ?? null;
        } catch (err) {
          failure = errorText(err);
        }
      }
      const conversion = conversionPreview({ enabled, candidate, latest, failure, parsedPrice: result.price ?? null });
      const report = testQuoteDownloadReport({ symbol, server, result, conversion, locale: this.locale });
      this.dialogs.openInfoDialog(report.title, report.message, report.details);
    } catch (err) {
      const t = testQuoteDownloadFailed(symbol, server.name, errorText(err));
      this.failures.show(t.title, t.message, t.details);
    } finally {
      this.testingServer.set(false);
    }
  }

  // Downloads the item's quote with the form's symbol, server and conversion. The refresh run stores
  // the quote itself; the dialog re-reads the prices and marks the data changed.
  async quoteDownload(): Promise<void> {
    const stored = this.copy();
    const server = this.selectedServer();
    if (!this.canDownload() || !stored || !server) return;
    const symbol = downloadSymbol(this.symbol());
    this.downloadingQuote.set(true);
    try {
      const item = downloadItem(
        stored,
        { symbol: this.symbol(), currencyConversionEnabled: this.conversionEnabled(), currencyConversionItemId: this.effectiveConversionItemId() },
        server.name,
      );
      const [result] = await this.backend.fetchQuotes([item], [...this.portfolio.servers()]);
      if (!result || typeof result.price !== 'number') {
        const t = quoteDownloadNoPrice(symbol, server.name, result?.error);
        this.failures.show(t.title, t.message, t.details);
        return;
      }
      await this.quotes.rereadAfterChange([stored.id]);
      this.quotes.mark([stored.id, '2'], 0);
      this.quotesReload.update((n) => n + 1);
      await this.loadQuotes();
    } catch (err) {
      const t = testQuoteDownloadFailed(symbol, server.name, errorText(err));
      this.failures.show(t.title, t.message, t.details);
    } finally {
      this.downloadingQuote.set(false);
    }
  }

  // ---- Quotes tab

  // The dialogs the Quotes tab opens through this dialog.
  readonly quoteDialogs: QuotesTabDialogs = {
    openQuoteDialog: ({ mode, quote, onSubmit }) => {
      const data: QuoteFormDialogData = { mode, ...(quote ? { quote } : {}), onSubmit };
      this.dialogs.dialog.open(QuoteFormDialogComponent, { width: '880px', maxWidth: '95vw', data });
    },
    openSplitDialog: ({ onApply, ...rest }) => this.openSplitDialog(rest, onApply),
  };

  // The split dialog asks to apply; it stays busy while the tab applies the request, closes once it is
  // applied and becomes usable again when the tab has reported a failure.
  private openSplitDialog(data: SplitFormulaDialogData, onApply: (request: SplitRequest) => Promise<void>): void {
    const ref = this.dialogs.dialog.open<SplitFormulaDialogComponent, SplitFormulaDialogData, SplitFormulaDialogResult>(SplitFormulaDialogComponent, {
      width: '760px',
      maxWidth: '95vw',
      data,
    });
    const dialog = ref.componentInstance;
    const sub = dialog.applyRequested$.subscribe(
      detached(async (request) => {
        dialog.setLoading(true);
        try {
          await onApply(request);
          dialog.setLoading(false);
          ref.close(request);
        } catch {
          dialog.setLoading(false);
        }
      }),
    );
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }

  // A quote changed on the Quotes tab: the transactions tab's latest price follows, and the chart and
  // portfolio table reload on the mark.
  onQuotesChanged(): void {
    const id = this.data.item?.id;
    if (id) this.quotes.mark([id, '2'], 0);
    void this.loadQuotes().catch((err) => console.error('[item-form] quotes load failed', err));
  }

  onTransactionsChanged(): void {
    void this.txTab()
      ?.load()
      .catch((err) => this.transactionsLoadFailed(err));
  }

  private transactionsLoadFailed(err: unknown): void {
    this.failures.show(kTransactionsLoadFailed.title, kTransactionsLoadFailed.message, errorText(err));
  }

  // The historical import of this item. The import stores the chosen import server and symbol on the
  // item; the dialog's copy takes them over so a later save keeps them, and the Quotes tab re-reads.
  async openHistoricalImport(): Promise<void> {
    const copy = this.copy();
    if (!copy) return;
    try {
      const symbol = downloadSymbol(this.symbol());
      if (copy.isSystem || symbol === '') return;
      const imported = await this.historical.openHistoricalImportForItem(copy, { fromItemDialog: { symbol, currencyItem: this.currencyItem() } });
      const stored = this.portfolio.items().find((i) => i.id === copy.id);
      const current = this.copy();
      if (stored && current) {
        this.copy.set({ ...current, importServerId: stored.importServerId, importSymbol: stored.importSymbol });
      }
      if (imported) {
        this.quotesReload.update((n) => n + 1);
        this.onQuotesChanged();
      }
    } catch (err) {
      console.error('[item-form] historical import failed', err);
    }
  }

  // ---- save

  private formValue(): ItemFormValue {
    return {
      symbol: this.symbol(),
      name: this.name(),
      category: this.category(),
      color: this.color(),
      note: this.note(),
      currencyConversionEnabled: this.conversionEnabled(),
      currencyConversionItemId: this.effectiveConversionItemId(),
      serverId: this.serverId(),
    };
  }

  // Enter in a text field of the General tab submits a complete form, as the primary button would.
  onGeneralKeydown(ev: KeyboardEvent): void {
    if (!isSubmitEnter(ev) || this.isSaving() || this.invalid()) return;
    ev.preventDefault();
    void this.submit();
  }

  async submit(): Promise<void> {
    if (this.isSaving()) return;
    this.syncConversion();
    this.touched.set({ name: true, symbol: true });
    if (this.invalid()) return;
    this.isSaving.set(true);
    const item = itemToSave(this.formValue(), this.copy());
    if (item.serverId) void this.rememberServer(item.serverId);
    try {
      const saved = await this.portfolio.saveItem(item);
      this.ref.close(saved);
    } catch (err) {
      this.failures.show('Save Item Failed', 'Could not save the item changes.', errorText(err));
    } finally {
      this.isSaving.set(false);
    }
  }

  private async rememberServer(name: string): Promise<void> {
    try {
      const settings = await this.backend.getSettings();
      if (settings.lastServerName !== name) await this.backend.updateSettings({ lastServerName: name });
    } catch (err) {
      console.error('[item-form] remembering the last server failed', err);
    }
  }
}
