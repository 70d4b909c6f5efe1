// The portfolio table's header row: one cell per shown column, in the store's order and widths, with
// the sort arrow, a drag to reorder and a handle to resize. It reads the layout from the screen's
// store and tells what the person did through its outputs; the screen's layout and menus act on it.
import { type CdkDragDrop, DragDropModule } from '@angular/cdk/drag-drop';
import { ChangeDetectionStrategy, Component, computed, inject, output, signal } from '@angular/core';
import { MatIconModule } from '@angular/material/icon';

import { TextMeasurer } from '../logic/portfolio/portfolio-format';
import { headerCells } from '../logic/portfolio/screen';
import type { ColumnId } from '../logic/portfolio/table-layout';
import { PortfolioScreenStore } from './portfolio-screen.store';

// A pointer event on a column's header cell, with the column.
export interface ColumnPointerEvent {
  readonly event: MouseEvent;
  readonly col: ColumnId;
}

@Component({
  selector: 'app-portfolio-header',
  imports: [DragDropModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './portfolio-header.component.html',
  styleUrl: './portfolio-header.component.css',
})
export class PortfolioHeaderComponent {
  protected readonly store = inject(PortfolioScreenStore);
  // Header texts are measured in the header's font (the table's, weight 500), again once the page's
  // fonts have loaded: a face still loading measures as its fallback.
  private readonly canvas = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  private readonly fontsLoaded = signal(0);
  protected readonly cells = computed(() => {
    this.fontsLoaded();
    const measurer = new TextMeasurer(this.canvas);
    const zoom = this.store.zoomScale();
    const font = `500 ${this.store.tableFont()}`;
    return headerCells(
      this.store.displayedColumns(),
      this.store.columnPxs(),
      { col: this.store.sortCol(), dir: this.store.sortDir() },
      this.store.metrics.timeframe(),
      { text: (t) => measurer.measure(t, font), paddingPx: 12, arrowPx: 14 * zoom },
    );
  });

  // A click on a column's cell (a sort, unless it ends a move or a resize).
  readonly sortClick = output<ColumnId>();
  // A column dropped at a new place, and the end of any column drag.
  readonly columnDrop = output<CdkDragDrop<ColumnId[]>>();
  readonly columnDragEnded = output();
  // A press on a column's resize handle.
  readonly resizeStart = output<ColumnPointerEvent>();
  readonly headerContextMenu = output<ColumnPointerEvent>();

  constructor() {
    if (typeof document !== 'undefined') void document.fonts?.ready.then(() => this.fontsLoaded.update((n) => n + 1));
  }
}
