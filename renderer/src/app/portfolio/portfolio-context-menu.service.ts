// The table's context menus: the item menu (right click or long press on a row, or on the empty
// table) and the timeframe menu of the interval column's header. The item the menu was opened on and
// where it opens are kept in the screen's store; the screen opens the menu it is asked for.
import { DestroyRef, Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import type { InvestmentItem } from '../logic/models';
import type { Timeframe } from '../logic/portfolio/portfolio-rows';
import type { ColumnId } from '../logic/portfolio/table-layout';
import { PortfolioScreenStore } from './portfolio-screen.store';
import { PortfolioSelection } from './portfolio-selection.service';

const kLongPressMs = 500;

@Injectable()
export class PortfolioContextMenu {
  private readonly backend = inject(BACKEND);
  private readonly store = inject(PortfolioScreenStore);
  private readonly selection = inject(PortfolioSelection);

  private longPressTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.cancelLongPress());
  }

  onRowContextMenu(ev: MouseEvent, item: InvestmentItem): void {
    ev.preventDefault();
    ev.stopPropagation();
    this.selection.selectUnlessSelected(item.id);
    this.openContextMenu(item, ev.clientX, ev.clientY);
  }

  onTableContextMenu(ev: MouseEvent): void {
    ev.preventDefault();
    this.openContextMenu(null, ev.clientX, ev.clientY);
  }

  onHeaderContextMenu(ev: MouseEvent, col: ColumnId): void {
    if (col !== 'gainLossPct') return;
    ev.preventDefault();
    ev.stopPropagation();
    this.store.menuPos.set({ x: ev.clientX, y: ev.clientY });
    this.store.requestMenu('timeframe');
  }

  private openContextMenu(target: InvestmentItem | null, x: number, y: number): void {
    this.store.contextMenuTarget.set(target);
    this.store.menuPos.set({ x, y });
    this.store.requestMenu('context');
  }

  onTouchStart(ev: TouchEvent, item: InvestmentItem | null): void {
    this.cancelLongPress();
    const touch = ev.touches[0];
    if (!touch) return;
    this.longPressTimer = setTimeout(() => {
      this.longPressTimer = null;
      if (item) this.selection.selectUnlessSelected(item.id);
      this.openContextMenu(item, touch.clientX, touch.clientY);
    }, kLongPressMs);
  }

  cancelLongPress(): void {
    if (this.longPressTimer !== null) clearTimeout(this.longPressTimer);
    this.longPressTimer = null;
  }

  chooseTimeframe(tf: Timeframe): void {
    void this.store.metrics.setTimeframe(tf);
  }

  openInBrowser(): void {
    const url = this.store.contextQuoteUrl();
    if (url) this.backend.openUrl(url).catch((err) => console.warn('[portfolio] open url failed', err));
  }
}
