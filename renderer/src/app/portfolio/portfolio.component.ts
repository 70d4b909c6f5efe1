// The portfolio screen: toolbar, item table (virtual scroll), splitter and price chart. The screen's
// concerns live in the services beside it (layout, table, selection, context menus, refresh,
// deletion, item dialogs, clipboard) and the menu bar's actions in the shell's MenuActionsService;
// this component binds them to the template and wires them up at start.
import { DragDropModule } from '@angular/cdk/drag-drop';
import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, afterNextRender, effect, inject, signal, untracked, viewChild } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDividerModule } from '@angular/material/divider';
import { MatIconModule } from '@angular/material/icon';
import { MatMenuModule, MatMenuTrigger } from '@angular/material/menu';
import { MatTooltipModule } from '@angular/material/tooltip';

import { BACKEND } from '../core/backend';
import { LaunchReadiness } from '../core/launch-readiness';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { TIMEFRAMES } from '../logic/portfolio/portfolio-rows';
import { columnHeader, screenKeyAction } from '../logic/portfolio/screen';
import { type ColumnId, ZOOM_LEVELS } from '../logic/portfolio/table-layout';
import { MenuActionsService, prefetchMenuActions } from '../shell/menu-actions.service';
import { PriceChartComponent } from '../chart/price-chart.component';
import { ItemClipboardService } from './item-clipboard.service';
import { NoMenuAnimationDirective } from './no-menu-animation.directive';
import { PortfolioClipboardActions } from './portfolio-clipboard-actions.service';
import { PortfolioContextMenu } from './portfolio-context-menu.service';
import { PortfolioDeletion } from './portfolio-deletion.service';
import { PortfolioDialogs, prefetchPortfolioDialogs } from './portfolio-dialogs.service';
import { PortfolioLayout } from './portfolio-layout.service';
import { PortfolioRefresh } from './portfolio-refresh.service';
import { PortfolioRowsComponent } from './portfolio-rows.component';
import { PortfolioSelection } from './portfolio-selection.service';
import { PortfolioTable } from './portfolio-table.service';
import { PortfolioScreenRefs } from './screen-refs';

export { kHeaderHeightPx, kRowHeightPx } from './portfolio-layout.service';

// How long after the chart is made the dialogs' code is fetched, leaving the launch's own reads first.
const kPrefetchDelayMs = 1000;

@Component({
  selector: 'app-portfolio',
  imports: [
    DragDropModule,
    MatButtonModule,
    MatDividerModule,
    MatIconModule,
    MatMenuModule,
    MatTooltipModule,
    NoMenuAnimationDirective,
    PortfolioRowsComponent,
    PriceChartComponent,
  ],
  providers: [
    PortfolioScreenRefs,
    PortfolioLayout,
    PortfolioTable,
    PortfolioSelection,
    PortfolioContextMenu,
    PortfolioRefresh,
    PortfolioDeletion,
    PortfolioDialogs,
    PortfolioClipboardActions,
  ],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './portfolio.component.html',
  styleUrl: './portfolio.component.css',
  host: { '(keydown)': 'onScreenKeydown($event)' },
})
export class PortfolioComponent {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly launchReady = inject(LaunchReadiness);
  readonly files = inject(MenuActionsService);
  readonly layout = inject(PortfolioLayout);
  readonly table = inject(PortfolioTable);
  readonly selection = inject(PortfolioSelection);
  readonly menu = inject(PortfolioContextMenu);
  readonly refresh = inject(PortfolioRefresh);
  readonly deletion = inject(PortfolioDeletion);
  readonly itemDialogs = inject(PortfolioDialogs);
  readonly clip = inject(PortfolioClipboardActions);
  readonly clipboard = inject(ItemClipboardService);
  private readonly refs = inject(PortfolioScreenRefs);
  private readonly destroyRef = inject(DestroyRef);

  readonly viewport = viewChild(PortfolioRowsComponent);
  readonly chart = viewChild(PriceChartComponent);
  readonly contextTrigger = viewChild<MatMenuTrigger>('contextTrigger');
  readonly timeframeTrigger = viewChild<MatMenuTrigger>('timeframeTrigger');
  readonly searchInput = viewChild<ElementRef<HTMLInputElement>>('searchInput');

  // The chart is made once the start-up has ended (the table is drawn with the open portfolio's
  // items), so that the table's first figures do not wait for the canvas library and its reads.
  readonly chartShown = signal(false);

  readonly timeframes = TIMEFRAMES;
  readonly zoomLevels = ZOOM_LEVELS;
  readonly metrics = this.table.metrics;

  constructor() {
    this.refs.host = inject<ElementRef<HTMLElement>>(ElementRef);
    this.refs.viewport = this.viewport;
    this.refs.chart = this.chart;
    this.refs.contextTrigger = this.contextTrigger;
    this.refs.timeframeTrigger = this.timeframeTrigger;
    this.refs.searchInput = this.searchInput;

    // ---- start-up
    const unsubscribers = [this.files.connect({ rows: () => this.table.rows() }), this.backend.onPortfolioChanged(() => this.onPortfolioChanged())];
    this.clipboard.restoreClipboardFromStorage();
    void this.files.refreshPathAndRecent();

    // Prices the rows may show follow the metrics; the metrics follow items, timeframe and fetches.
    effect(() => {
      const items = this.portfolio.items();
      const quotes = this.quotes.quotes();
      this.metrics.latestMs();
      untracked(() => this.metrics.syncCommitted(items, quotes));
    });
    effect(() => {
      this.portfolio.items();
      this.metrics.timeframe();
      const lastFetch = this.quotes.lastFetch();
      untracked(() => this.metrics.onInputsChanged(lastFetch, this.quotes.lastFetchItemIds()));
    });
    // The launch's figures: the metrics applied after the start-up's prices are in, once the queries
    // asked for meanwhile have ended too.
    let appliedBeforePrices: number | null = null;
    effect(() => {
      const applied = this.metrics.applied();
      if (this.quotes.startupQuoteLoadingProgress() !== 'complete' || this.launchReady.reported) return;
      untracked(() => {
        if (appliedBeforePrices === null) appliedBeforePrices = applied;
        else if (applied > appliedBeforePrices) void this.metrics.whenIdle().then(() => this.launchReady.figures());
      });
    });

    effect(() => {
      if (!this.launchReady.startupOver() || untracked(this.chartShown)) return;
      requestAnimationFrame(() =>
        setTimeout(() => {
          this.chartShown.set(true);
          setTimeout(() => {
            prefetchPortfolioDialogs();
            prefetchMenuActions();
          }, kPrefetchDelayMs);
        }),
      );
    });

    afterNextRender(() => {
      void this.layout.loadTableLayoutSettings();
      this.layout.followTableWidth();
    });

    this.destroyRef.onDestroy(() => {
      unsubscribers.forEach((u) => u());
      this.metrics.stopBatch();
    });
  }

  private onPortfolioChanged(): void {
    this.metrics.reset();
    this.table.clearSearch();
    this.selection.reset();
    // The shared data is reset and reloaded by the shell's one reload of the new file; a reset here,
    // whenever the event happens to arrive, could empty a load that already finished.
    void this.files.refreshPathAndRecent();
  }

  headerText(col: ColumnId): string {
    return columnHeader(col, this.metrics.timeframe());
  }

  // ---- keyboard on the screen

  onScreenKeydown(ev: KeyboardEvent): void {
    if (isTextTarget(ev.target) || isTextTarget(document.activeElement)) return;
    const single = this.selection.singleNonSystem();
    const action = screenKeyAction(ev, {
      deletable: this.selection.selectedNonSystem().length,
      single: single !== null,
      canPaste: !!this.clipboard.clipboardItem(),
    });
    if (action === null) return;
    ev.preventDefault();
    if (action === 'delete') {
      this.deletion.confirmDelete();
    } else if (action === 'paste') {
      void this.clip.pasteItem();
    } else {
      this.menu.contextMenuTarget.set(single);
      void (action === 'cut' ? this.clip.cutItem() : this.clip.copyItem());
    }
  }
}

function isTextTarget(target: EventTarget | Element | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable || target.getAttribute('role') === 'textbox';
}
