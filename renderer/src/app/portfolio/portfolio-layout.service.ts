// The table's layout: column order and widths (dragged and resized), the sort, the splitter between
// table and chart and the zoom, taken from the settings the start-up read (else read after the first
// render) and stored when the user changes them.
import type { CdkDragDrop } from '@angular/cdk/drag-drop';
import { moveItemInArray } from '@angular/cdk/drag-drop';
import { DestroyRef, Injectable, computed, inject, signal } from '@angular/core';

import { BACKEND } from '../core/backend';
import { StartupSettings } from '../core/startup-settings';
import {
  type ColumnId,
  type ColumnWidths,
  type SortDir,
  ColumnResizeDrag,
  DEFAULT_COLUMN_ORDER,
  DEFAULT_COLUMN_WIDTHS,
  clampSplit,
  columnPx,
  kDefaultSplitPct,
  normalizeColumnWidths,
  readTableLayout,
  readZoomPct,
  resizeColumnWidths,
  tableLayoutPatch,
} from '../logic/portfolio/table-layout';
import type { AppSettings } from '../logic/models';
import { nextSort } from '../logic/portfolio/portfolio-view';
import { PortfolioScreenRefs } from './screen-refs';

export const kRowHeightPx = 28;
export const kHeaderHeightPx = 24;
const kDragClickGuardMs = 250;

@Injectable()
export class PortfolioLayout {
  private readonly backend = inject(BACKEND);
  private readonly refs = inject(PortfolioScreenRefs);

  readonly displayedColumns = signal<ColumnId[]>([...DEFAULT_COLUMN_ORDER]);
  readonly columnWidths = signal<ColumnWidths>({ ...DEFAULT_COLUMN_WIDTHS });
  readonly tableWidthPx = signal(1200);
  readonly upperPct = signal(kDefaultSplitPct);
  readonly portfolioZoomPct = signal(100);
  readonly sortCol = signal<ColumnId | null>(null);
  readonly sortDir = signal<SortDir>('asc');
  readonly zoomScale = computed(() => this.portfolioZoomPct() / 100);
  readonly rowHeight = computed(() => kRowHeightPx * this.zoomScale());
  readonly headerHeight = computed(() => kHeaderHeightPx * this.zoomScale());
  readonly tableFontPx = computed(() => Math.round(14 * this.zoomScale()));
  readonly tableFont = computed(() => `${this.tableFontPx()}px Roboto, sans-serif`);

  private layoutLoaded = false;
  private swallowNextSortClick = false;
  private columnDragEndedAt = -Infinity;
  private readonly columnResize = new ColumnResizeDrag<ColumnId>(
    (base, col, requested) => resizeColumnWidths(base, col, requested),
    (widths) => this.columnWidths.set(widths),
    (moved) => {
      if (!moved) return;
      this.swallowNextSortClick = true;
      this.queuePersistTableLayout();
    },
  );
  private splitterDrag: { startPct: number } | null = null;
  private resizeObserver: ResizeObserver | null = null;

  constructor() {
    // The launch's screen is laid out before its first drawing, so its rows are drawn once.
    const startup = inject(StartupSettings).take();
    if (startup) this.applyLayout(startup);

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
      this.resizeObserver?.disconnect();
      this.columnResize.end();
      this.splitterDrag = null;
      document.removeEventListener('mousemove', onMouseMove);
      document.removeEventListener('mouseup', onMouseUp);
    });
  }

  colPx(col: ColumnId): number {
    return columnPx(this.tableWidthPx(), this.columnWidths(), col);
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
    const next = nextSort(this.sortCol(), this.sortDir(), col);
    this.sortCol.set(next.sortCol);
    this.sortDir.set(next.sortDir);
    this.queuePersistTableLayout();
  }

  startColumnResize(ev: MouseEvent, col: ColumnId): void {
    ev.preventDefault();
    ev.stopPropagation();
    this.columnResize.start(ev.clientX, col, Math.max(1, this.tableWidthPx()), normalizeColumnWidths(this.columnWidths()));
  }

  dropColumn(ev: CdkDragDrop<ColumnId[]>): void {
    if (ev.previousIndex === ev.currentIndex) return;
    const order = [...this.displayedColumns()];
    moveItemInArray(order, ev.previousIndex, ev.currentIndex);
    this.displayedColumns.set(order);
    this.queuePersistTableLayout();
  }

  startSplitter(ev: MouseEvent): void {
    ev.preventDefault();
    this.endSplitter();
    this.splitterDrag = { startPct: this.upperPct() };
  }

  private moveSplitter(ev: MouseEvent): void {
    if (!this.splitterDrag || !this.refs.host) return;
    const rect = this.refs.host.nativeElement.getBoundingClientRect();
    if (rect.height <= 0) return;
    this.upperPct.set(clampSplit(((ev.clientY - rect.top) / rect.height) * 100));
  }

  private endSplitter(): void {
    const drag = this.splitterDrag;
    this.splitterDrag = null;
    if (drag && drag.startPct !== this.upperPct()) this.queuePersistTableLayout();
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
    this.upperPct.set(layout.splitPct);
    this.portfolioZoomPct.set(layout.zoomPct);
    this.displayedColumns.set([...layout.order]);
    this.columnWidths.set(layout.widths);
    this.sortCol.set(layout.sortCol);
    this.sortDir.set(layout.sortDir);
    this.layoutLoaded = true;
  }

  queuePersistTableLayout(): void {
    if (!this.layoutLoaded) return;
    const patch = tableLayoutPatch({
      order: this.displayedColumns(),
      widths: this.columnWidths(),
      sortCol: this.sortCol(),
      sortDir: this.sortDir(),
      splitPct: this.upperPct(),
    });
    this.backend.updateSettings(patch).catch((err) => console.warn('[portfolio] table layout save failed', err));
  }

  async setPortfolioZoomPct(pct: number): Promise<void> {
    const value = readZoomPct(pct);
    if (value === this.portfolioZoomPct()) return;
    this.portfolioZoomPct.set(value);
    try {
      const stored = await this.backend.getSettings();
      if (readZoomPct(stored.portfolioZoomPct) === value) return;
      await this.backend.updateSettings({ portfolioZoomPct: value });
    } catch (err) {
      console.warn('[portfolio] zoom save failed', err);
    }
  }

  followTableWidth(): void {
    const el = this.refs.viewport()?.elementRef.nativeElement;
    if (!el || typeof ResizeObserver === 'undefined') return;
    this.resizeObserver = new ResizeObserver(() => {
      this.refs.viewport()?.checkViewportSize();
      this.readTableWidth();
    });
    this.resizeObserver.observe(el);
  }

  private readTableWidth(): void {
    if (!this.layoutLoaded || this.columnResize.active) return;
    const width = this.refs.viewport()?.elementRef.nativeElement.clientWidth ?? 0;
    if (width > 0 && width !== this.tableWidthPx()) this.tableWidthPx.set(width);
  }
}
