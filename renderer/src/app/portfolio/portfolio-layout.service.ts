// The table's layout as the user changes it: column order and widths (dragged and resized), the
// sort, the splitter between table and chart and the zoom, taken from the settings the start-up read
// (else read after the first render) and stored when the user changes them.
import type { CdkDragDrop } from '@angular/cdk/drag-drop';
import { moveItemInArray } from '@angular/cdk/drag-drop';
import { DestroyRef, Injectable, effect, inject, untracked } from '@angular/core';

import { BACKEND } from '../core/backend';
import { StartupSettings } from '../core/startup-settings';
import type { AppSettings } from '../logic/models';
import { nextSort } from '../logic/portfolio/portfolio-view';
import {
  type ColumnId,
  ColumnResizeDrag,
  clampSplit,
  normalizeColumnWidths,
  readTableLayout,
  readZoomPct,
  resizeColumnWidths,
  tableLayoutPatch,
} from '../logic/portfolio/table-layout';
import { PortfolioScreenStore } from './portfolio-screen.store';

const kDragClickGuardMs = 250;

// The screen's box while the splitter is dragged: where the pointer's height is measured from.
export interface SplitterBox {
  readonly top: number;
  readonly height: number;
}

@Injectable()
export class PortfolioLayout {
  private readonly backend = inject(BACKEND);
  private readonly store = inject(PortfolioScreenStore);

  private layoutLoaded = false;
  private swallowNextSortClick = false;
  private columnDragEndedAt = -Infinity;
  private readonly columnResize = new ColumnResizeDrag<ColumnId>(
    (base, col, requested) => resizeColumnWidths(base, col, requested),
    (widths) => this.store.columnWidths.set(widths),
    (moved) => {
      if (!moved) return;
      this.swallowNextSortClick = true;
      this.queuePersistTableLayout();
    },
  );
  private splitterDrag: { startPct: number; box: SplitterBox } | null = null;

  constructor() {
    // The launch's screen is laid out before its first drawing, so its rows are drawn once.
    const startup = inject(StartupSettings).take();
    if (startup) this.applyLayout(startup);

    // The table follows the width of its scrolling list.
    effect(() => {
      this.store.viewportWidthPx();
      untracked(() => this.readTableWidth());
    });

    const onMouseMove = (ev: MouseEvent) => {
      this.columnResize.move(ev.clientX);
      this.moveSplitter(ev);
    };
    const onMouseUp = () => {
      this.columnResize.end();
      this.endSplitter();
    };
    document.addEventListener('mousemove', onMouseMove);
    document.addEventListener('mouseup', onMouseUp);
    inject(DestroyRef).onDestroy(() => {
      this.columnResize.end();
      this.splitterDrag = null;
      document.removeEventListener('mousemove', onMouseMove);
      document.removeEventListener('mouseup', onMouseUp);
    });
  }

  onColumnDragEnded(): void {
    this.columnDragEndedAt = performance.now();
  }

  onHeaderClick(col: ColumnId): void {
    // The click that may follow the release of a column move is no sort.
    if (performance.now() - this.columnDragEndedAt < kDragClickGuardMs) return;
    if (this.swallowNextSortClick) {
      this.swallowNextSortClick = false;
      return;
    }
    const next = nextSort(this.store.sortCol(), this.store.sortDir(), col);
    this.store.sortCol.set(next.sortCol);
    this.store.sortDir.set(next.sortDir);
    this.queuePersistTableLayout();
  }

  startColumnResize(ev: MouseEvent, col: ColumnId): void {
    ev.preventDefault();
    ev.stopPropagation();
    this.columnResize.start(ev.clientX, col, Math.max(1, this.store.tableWidthPx()), normalizeColumnWidths(this.store.columnWidths()));
  }

  dropColumn(ev: CdkDragDrop<ColumnId[]>): void {
    if (ev.previousIndex === ev.currentIndex) return;
    const order = [...this.store.displayedColumns()];
    moveItemInArray(order, ev.previousIndex, ev.currentIndex);
    this.store.displayedColumns.set(order);
    this.queuePersistTableLayout();
  }

  // `box`: the screen's box at the press (the screen does not move while the splitter is dragged).
  startSplitter(ev: MouseEvent, box: SplitterBox): void {
    ev.preventDefault();
    this.endSplitter();
    this.splitterDrag = { startPct: this.store.upperPct(), box };
  }

  private moveSplitter(ev: MouseEvent): void {
    const drag = this.splitterDrag;
    if (!drag || drag.box.height <= 0) return;
    this.store.upperPct.set(clampSplit(((ev.clientY - drag.box.top) / drag.box.height) * 100));
  }

  private endSplitter(): void {
    const drag = this.splitterDrag;
    this.splitterDrag = null;
    if (drag && drag.startPct !== this.store.upperPct()) this.queuePersistTableLayout();
  }

  // Reads the layout from the settings, unless it was taken from the start-up's read.
  async loadTableLayoutSettings(): Promise<void> {
    if (!this.layoutLoaded) {
      try {
        this.applyLayout(await this.backend.getSettings());
      } catch (err) {
        console.warn('[portfolio] table layout could not be read', err);
      }
      this.layoutLoaded = true;
    }
    requestAnimationFrame(() => this.readTableWidth());
  }

  private applyLayout(settings: AppSettings): void {
    const layout = readTableLayout(settings);
    this.store.upperPct.set(layout.splitPct);
    this.store.portfolioZoomPct.set(layout.zoomPct);
    this.store.displayedColumns.set([...layout.order]);
    this.store.columnWidths.set(layout.widths);
    this.store.sortCol.set(layout.sortCol);
    this.store.sortDir.set(layout.sortDir);
    this.layoutLoaded = true;
  }

  queuePersistTableLayout(): void {
    if (!this.layoutLoaded) return;
    const patch = tableLayoutPatch({
      order: this.store.displayedColumns(),
      widths: this.store.columnWidths(),
      sortCol: this.store.sortCol(),
      sortDir: this.store.sortDir(),
      splitPct: this.store.upperPct(),
    });
    this.backend.updateSettings(patch).catch((err) => console.warn('[portfolio] table layout save failed', err));
  }

  async setPortfolioZoomPct(pct: number): Promise<void> {
    const value = readZoomPct(pct);
    if (value === this.store.portfolioZoomPct()) return;
    this.store.portfolioZoomPct.set(value);
    try {
      const stored = await this.backend.getSettings();
      if (readZoomPct(stored.portfolioZoomPct) === value) return;
      await this.backend.updateSettings({ portfolioZoomPct: value });
    } catch (err) {
      console.warn('[portfolio] zoom save failed', err);
    }
  }

  private readTableWidth(): void {
    if (!this.layoutLoaded || this.columnResize.active) return;
    const width = this.store.viewportWidthPx();
    if (width > 0 && width !== this.store.tableWidthPx()) this.store.tableWidthPx.set(width);
  }
}
