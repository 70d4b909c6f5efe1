// The portfolio screen: toolbar, item table (virtual scroll), splitter and price chart. Its state
// lives in the screen's store (portfolio-screen.store.ts); its actions in the services beside it
// (layout, selection, context menus, refresh, deletion, item dialogs, clipboard) and the menu bar's
// in the shell's MenuActionsService. This component binds them to the template, answers the store's
// requests to its view (scroll a row into view, open a menu, redraw the chart) and wires them up at
// start.
import { DragDropModule } from '@angular/cdk/drag-drop';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  afterNextRender,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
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
import { PortfolioScreenStore } from './portfolio-screen.store';
import { PortfolioSelection } from './portfolio-selection.service';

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
    PortfolioScreenStore,
    PortfolioLayout,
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
  readonly store = inject(PortfolioScreenStore);
  readonly files = inject(MenuActionsService);
  readonly layout = inject(PortfolioLayout);
  readonly selection = inject(PortfolioSelection);
  readonly menu = inject(PortfolioContextMenu);
  readonly refresh = inject(PortfolioRefresh);
  readonly deletion = inject(PortfolioDeletion);
  readonly itemDialogs = inject(PortfolioDialogs);
  readonly clip = inject(PortfolioClipboardActions);
  readonly clipboard = inject(ItemClipboardService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly destroyRef = inject(DestroyRef);

  private readonly rowsView = viewChild(PortfolioRowsComponent);
  private readonly chart = viewChild(PriceChartComponent);
  private readonly contextTrigger = viewChild<MatMenuTrigger>('contextTrigger');
  private readonly timeframeTrigger = viewChild<MatMenuTrigger>('timeframeTrigger');
  private readonly searchInput = viewChild<ElementRef<HTMLInputElement>>('searchInput');

  // The chart is made once the start-up has ended (the table is drawn with the open portfolio's
  // items), so that the table's first figures do not wait for the canvas library and its reads.
  readonly chartShown = signal(false);

  readonly timeframes = TIMEFRAMES;
  readonly zoomLevels = ZOOM_LEVELS;
  // The item a cut holds, drawn faded in the table.
  readonly cutId = computed(() => (this.clipboard.clipboardMode() === 'cut' ? (this.clipboard.clipboardItem()?.id ?? null) : null));

  constructor() {
    const metrics = this.store.metrics;

    // ---- start-up
    const unsubscribers = [this.files.connect({ rows: () => this.store.rows() }), this.backend.onPortfolioChanged(() => this.onPortfolioChanged())];
    this.clipboard.restoreClipboardFromStorage();
    void this.files.refreshPathAndRecent();

    // Prices the rows may show follow the metrics; the metrics follow items, timeframe and fetches.
    effect(() => {
      const items = this.portfolio.items();
      const quotes = this.quotes.quotes();
      metrics.latestMs();
      untracked(() => metrics.syncCommitted(items, quotes));
    });
    effect(() => {
      this.portfolio.items();
      metrics.timeframe();
      const lastFetch = this.quotes.lastFetch();
      untracked(() => metrics.onInputsChanged(lastFetch, this.quotes.lastFetchItemIds()));
    });
    // The launch's figures: the metrics applied after the start-up's prices are in, once the queries
    // asked for meanwhile have ended too.
    let appliedBeforePrices: number | null = null;
    effect(() => {
      const applied = metrics.applied();
      if (this.quotes.startupQuoteLoadingProgress() !== 'complete' || this.launchReady.reported) return;
      untracked(() => {
        if (appliedBeforePrices === null) appliedBeforePrices = applied;
        else if (applied > appliedBeforePrices) void metrics.whenIdle().then(() => this.launchReady.figures());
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

    // ---- the store's requests to the view
    effect(() => {
      const request = this.store.scrollRequest();
      if (!request) return;
      // After the next frame: the rows the request was made with are drawn by then.
      requestAnimationFrame(() => {
        const index = this.store.rowNavigation().index.get(request.id);
        if (index !== undefined) this.rowsView()?.scrollRowIntoView(index, request.smooth);
      });
    });
    effect(() => {
      const request = this.store.menuRequest();
      if (!request) return;
      untracked(() => {
        if (request.menu === 'timeframe') {
          this.timeframeTrigger()?.openMenu();
          return;
        }
        const trigger = this.contextTrigger();
        trigger?.closeMenu();
        setTimeout(() => trigger?.openMenu());
      });
    });
    let redraws = this.store.chartRedraws();
    effect(() => {
      const n = this.store.chartRedraws();
      if (n === redraws) return;
      redraws = n;
      untracked(() => this.chart()?.forceRefreshAfterItemUpdate());
    });

    afterNextRender(() => void this.layout.loadTableLayoutSettings());

    this.destroyRef.onDestroy(() => {
      unsubscribers.forEach((u) => u());
      metrics.stopBatch();
    });
  }

  private onPortfolioChanged(): void {
    this.store.metrics.reset();
    this.store.clearSearch();
    this.selection.reset();
    // The shared data is reset and reloaded by the shell's one reload of the new file; a reset here,
    // whenever the event happens to arrive, could empty a load that already finished.
    void this.files.refreshPathAndRecent();
  }

  // ---- the search field

  openSearch(): void {
    this.store.openSearch();
    requestAnimationFrame(() => setTimeout(() => this.searchInput()?.nativeElement.focus()));
  }

  clearSearch(ev: Event): void {
    ev.preventDefault();
    this.store.clearSearch();
  }

  startSplitter(ev: MouseEvent): void {
    const rect = this.host.nativeElement.getBoundingClientRect();
    this.layout.startSplitter(ev, { top: rect.top, height: rect.height });
  }

  headerText(col: ColumnId): string {
    return columnHeader(col, this.store.metrics.timeframe());
  }

  // ---- keyboard on the screen

  onScreenKeydown(ev: KeyboardEvent): void {
    if (isTextTarget(ev.target) || isTextTarget(document.activeElement)) return;
    const single = this.store.singleNonSystem();
    const action = screenKeyAction(ev, {
      deletable: this.store.selectedNonSystem().length,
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
      this.store.contextMenuTarget.set(single);
      void (action === 'cut' ? this.clip.cutItem() : this.clip.copyItem());
    }
  }
}

function isTextTarget(target: EventTarget | Element | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable || target.getAttribute('role') === 'textbox';
}
