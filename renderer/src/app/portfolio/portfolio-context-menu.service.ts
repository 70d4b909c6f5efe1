// The table's context menus: the item menu (right click or long press on a row, or on the empty
// table) and the timeframe menu of the interval column's header; the item the menu was opened on
// and what it offers to open in the browser.
import { DestroyRef, Injectable, computed, inject, signal } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import type { InvestmentItem } from '../logic/models';
import type { Timeframe } from '../logic/portfolio/portfolio-rows';
import type { ColumnId } from '../logic/portfolio/table-layout';
import { itemQuoteUrl } from '../logic/quotes/quote-url';
import { PortfolioSelection } from './portfolio-selection.service';
import { PortfolioTable } from './portfolio-table.service';
import { PortfolioScreenRefs } from './screen-refs';

const kLongPressMs = 500;

@Injectable()
export class PortfolioContextMenu {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly selection = inject(PortfolioSelection);
  private readonly table = inject(PortfolioTable);
  private readonly refs = inject(PortfolioScreenRefs);

  readonly contextMenuTarget = signal<InvestmentItem | null>(null);
  readonly menuPos = signal({ x: 0, y: 0 });
  readonly contextQuoteUrl = computed(() => {
    const t = this.contextMenuTarget();
    return t ? itemQuoteUrl(t, this.portfolio.servers(), new Date()) : null;
  });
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
    this.menuPos.set({ x: ev.clientX, y: ev.clientY });
    this.refs.timeframeTrigger()?.openMenu();
  }

  private openContextMenu(target: InvestmentItem | null, x: number, y: number): void {
    this.contextMenuTarget.set(target);
    this.menuPos.set({ x, y });
    const trigger = this.refs.contextTrigger();
    trigger?.closeMenu();
    setTimeout(() => trigger?.openMenu());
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
    void this.table.metrics.setTimeframe(tf);
  }

  openInBrowser(): void {
    const url = this.contextQuoteUrl();
    if (url) this.backend.openUrl(url).catch((err) => console.warn('[portfolio] open url failed', err));
  }
}
