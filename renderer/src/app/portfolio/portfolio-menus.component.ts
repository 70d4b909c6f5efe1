// The portfolio screen's menus: Open (Browse and the recent portfolios) and zoom, opened by the
// toolbar's buttons; the item menu of the table (opened on a row or on the empty table) and the
// timeframe menu of the interval column's header, each opened where the store's menu request says.
// It reads the screen's store and tells which entry the person chose through its outputs; the screen
// carries it out.
import { ChangeDetectionStrategy, Component, computed, effect, inject, input, output, untracked, viewChild } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDividerModule } from '@angular/material/divider';
import { MatIconModule } from '@angular/material/icon';
import { type MatMenu, MatMenuModule, type MatMenuTrigger } from '@angular/material/menu';
import { MatTooltipModule } from '@angular/material/tooltip';

import { contextMenuView } from '../logic/portfolio/context-menu';
import { TIMEFRAMES, type Timeframe } from '../logic/portfolio/portfolio-rows';
import { recentPortfolioLabel } from '../logic/portfolio/portfolio-view';
import { ZOOM_LEVELS } from '../logic/portfolio/table-layout';
import { NoMenuAnimationDirective } from './no-menu-animation.directive';
import { PortfolioScreenStore } from './portfolio-screen.store';

@Component({
  selector: 'app-portfolio-menus',
  imports: [MatButtonModule, MatDividerModule, MatIconModule, MatMenuModule, MatTooltipModule, NoMenuAnimationDirective],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './portfolio-menus.component.html',
  styleUrl: './portfolio-menus.component.css',
})
export class PortfolioMenusComponent {
  protected readonly store = inject(PortfolioScreenStore);

  // The portfolios the Open menu offers, and whether an item waits to be pasted.
  readonly recentPortfolios = input<readonly string[]>([]);
  readonly canPaste = input(false);

  // The menus the toolbar's Open and zoom buttons open.
  readonly openMenu = viewChild.required<MatMenu>('openMenu');
  readonly zoomMenu = viewChild.required<MatMenu>('zoomMenu');

  // The Open menu: a path, or null for Browse; and its closing.
  readonly openPortfolio = output<string | null>();
  readonly openMenuClosed = output();
  readonly zoomChosen = output<number>();
  readonly timeframeChosen = output<Timeframe>();
  // The item menu's entries; `editItem` carries the item dialog's tab.
  readonly updateQuote = output();
  readonly importHistorical = output();
  readonly editItem = output<number>();
  readonly recalculate = output();
  readonly openInBrowser = output();
  readonly deleteItem = output();
  readonly cutItem = output();
  readonly copyItem = output();
  readonly pasteItem = output();

  protected readonly timeframes = TIMEFRAMES;
  protected readonly zoomLevels = ZOOM_LEVELS;
  protected readonly recentLabel = recentPortfolioLabel;
  protected readonly view = computed(() =>
    contextMenuView(this.store.contextMenuTarget(), {
      refreshing: this.store.refreshing(),
      quoteTargets: this.store.quoteTargets().length,
      deletable: this.store.selectedNonSystem().length,
      quoteUrl: this.store.contextQuoteUrl(),
    }),
  );

  private readonly contextTrigger = viewChild.required<MatMenuTrigger>('contextTrigger');
  private readonly timeframeTrigger = viewChild.required<MatMenuTrigger>('timeframeTrigger');

  constructor() {
    effect(() => {
      const request = this.store.menuRequest();
      if (!request) return;
      untracked(() => {
        if (request.menu === 'timeframe') {
          this.timeframeTrigger().openMenu();
          return;
        }
        // Closed first, so that a menu opened again at another place moves there.
        const trigger = this.contextTrigger();
        trigger.closeMenu();
        setTimeout(() => trigger.openMenu());
      });
    });
  }
}
