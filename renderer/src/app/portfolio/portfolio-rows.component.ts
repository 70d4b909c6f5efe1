// The portfolio table's rows: a scrolling list that draws only the rows in view (and a few beyond),
// in row elements it keeps. A scroll moves the drawn window and redraws only the rows that came into
// view (a jump past the drawn rows draws the rows in view alone, and the few beyond once the scrolling
// pauses); a change of the inputs (a search keystroke, a sort, new figures) rewrites only the cells whose
// text, class or tooltip changed. It takes the rows, the layout and the marks as inputs and tells
// what the person did to a row through its outputs (one listener each on the list); it reports its
// width as it changes. The DOM is written here directly, outside the framework's views: a row of ten
// cells as framework views cost more to check and move than to draw.
import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, ViewEncapsulation, effect, inject, input, output } from '@angular/core';

import type { InvestmentItem } from '../logic/models';
import { type RowWindow, rowWindow, scrollWindow, windowShift } from '../logic/portfolio/row-window';
import type { Cell, RowViews, ViewRow } from '../logic/portfolio/row-cells';
import { scrollOffsetToShow } from '../logic/portfolio/selection';
import type { ColumnId } from '../logic/portfolio/table-layout';

// A pointer event on a row, with the row's item.
export interface RowPointerEvent<E extends Event> {
  readonly event: E;
  readonly item: InvestmentItem;
}

// Rows drawn beyond each edge of the viewport, so a short scroll shows drawn rows at once.
const kOverscanRows = 4;
// A scroll that jumps past the drawn rows draws the rows in view alone; the overscan follows once no
// scroll has come for this long.
const kSettleMs = 120;

interface CellSlot {
  col: ColumnId;
  el: HTMLDivElement;
  variant: string; // the shape of the cell's content, rebuilt when it changes
  box: HTMLElement | null; // the element that carries class, tooltip and size
  text: Text | null;
  cls: string | null | undefined;
  tooltip: string | undefined;
  scale: number | undefined;
  chip: string | undefined; // the chip's colour
}

interface RowSlot {
  el: HTMLDivElement;
  cells: CellSlot[];
  view: ViewRow | null;
  drawnFor: number; // the layout generation the cells were drawn for
  selected: boolean;
  cut: boolean;
}

@Component({
  selector: 'app-portfolio-rows',
  template: '',
  styleUrl: './portfolio-rows.component.css',
  encapsulation: ViewEncapsulation.None,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'viewport' },
})
export class PortfolioRowsComponent {
  // The shown rows as drawn, the columns in order with their widths in pixels, the row height and
  // the zoom the cells' marks are sized by.
  readonly rows = input.required<RowViews>();
  readonly columnPxs = input.required<ReadonlyMap<ColumnId, number>>();
  readonly rowHeight = input.required<number>();
  readonly zoom = input(1);
  readonly selectedIds = input<ReadonlySet<string>>(new Set());
  // The item marked as cut (drawn faded), if any.
  readonly cutId = input<string | null>(null);

  // A click on a row (the item's id; the event says Shift and the toggle key).
  readonly rowClick = output<{ event: MouseEvent; id: string }>();
  // A click on a row's failed price: why its fetch failed.
  readonly priceErrorClick = output<string>();
  readonly rowDblClick = output<InvestmentItem>();
  readonly rowContextMenu = output<RowPointerEvent<MouseEvent>>();
  readonly rowTouchStart = output<RowPointerEvent<TouchEvent>>();
  // The list's width (without its scroll bar) whenever it changes, and once laid out.
  readonly widthChange = output<number>();

  private readonly elementRef = inject<ElementRef<HTMLElement>>(ElementRef);
  private readonly host = this.elementRef.nativeElement;
  private readonly sizer = document.createElement('div');
  private readonly windowEl = document.createElement('div');
  private slots: RowSlot[] = [];
  // Row elements out of the page, kept for the window to grow again.
  private spare: RowSlot[] = [];
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  private start = 0;
  private shown: RowViews | null = null;
  private columns: readonly ColumnId[] = [];
  private widths: ReadonlyMap<ColumnId, number> = new Map();
  private drawnRowHeight = 0;
  private drawnZoom = 1;
  private generation = 0;
  private selected: ReadonlySet<string> = new Set();
  private cutMark: string | null = null;
  // The scroll offset as the last scroll event left it: reading the element's offset while the page
  // has unapplied changes would force a layout in the middle of a change.
  private scrollTop = 0;
  private viewportHeight = 0;
  // False until the list first scrolls or is asked to: its offset is then 0 without reading it.
  private scrolled = false;

  constructor() {
    this.sizer.className = 'rows-sizer';
    this.windowEl.className = 'rows-window';
    this.host.append(this.sizer, this.windowEl);

    effect(() => {
      const widths = this.columnPxs();
      this.setLayout([...widths.keys()], widths, this.rowHeight(), this.zoom());
      this.selected = this.selectedIds();
      this.cutMark = this.cutId();
      this.shown = this.rows();
      this.render();
    });

    const onScroll = () => {
      this.scrolled = true;
      this.scrollTop = this.host.scrollTop;
      const drawn = { start: this.start, end: this.start + this.slots.length };
      const w = scrollWindow(drawn, this.scrollTop, this.viewportHeight, this.drawnRowHeight, this.shown?.length ?? 0, kOverscanRows);
      if (this.settleTimer !== null) clearTimeout(this.settleTimer);
      this.settleTimer = w.settle ? setTimeout(() => ((this.settleTimer = null), this.render()), kSettleMs) : null;
      this.render(w);
    };
    const onClick = (ev: MouseEvent) => {
      const slot = this.slotOf(ev.target);
      if (!slot?.view) return;
      if ((ev.target as Element).closest('.price-error')) {
        ev.stopPropagation();
        this.priceErrorClick.emit(slot.view.id);
        return;
      }
      this.rowClick.emit({ event: ev, id: slot.view.id });
    };
    // A Shift-click extends the row selection only: the browser would also extend a text selection
    // from the last click. The press still clears a text selection and focuses the table, as a plain
    // press does; a drag without Shift selects cell text as before.
    const onMouseDown = (ev: MouseEvent) => {
      if (!ev.shiftKey || ev.button !== 0 || !this.slotOf(ev.target)?.view) return;
      ev.preventDefault();
      document.getSelection()?.removeAllRanges();
      this.host.closest<HTMLElement>('[tabindex]')?.focus({ preventScroll: true });
    };
    const onDblClick = (ev: MouseEvent) => {
      const view = this.slotOf(ev.target)?.view;
      if (view) this.rowDblClick.emit(view.row.item);
    };
    const onContextMenu = (ev: MouseEvent) => {
      const view = this.slotOf(ev.target)?.view;
      if (view) this.rowContextMenu.emit({ event: ev, item: view.row.item });
    };
    const onTouchStart = (ev: TouchEvent) => {
      const view = this.slotOf(ev.target)?.view;
      if (!view) return;
      ev.stopPropagation();
      this.rowTouchStart.emit({ event: ev, item: view.row.item });
    };
    this.host.addEventListener('scroll', onScroll, { passive: true });
    this.host.addEventListener('mousedown', onMouseDown);
    this.host.addEventListener('click', onClick);
    this.host.addEventListener('dblclick', onDblClick);
    this.host.addEventListener('contextmenu', onContextMenu);
    this.host.addEventListener('touchstart', onTouchStart, { passive: true });
    const resizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => this.onResize());
    resizes?.observe(this.host);
    inject(DestroyRef).onDestroy(() => {
      if (this.settleTimer !== null) clearTimeout(this.settleTimer);
      resizes?.disconnect();
      this.host.removeEventListener('scroll', onScroll);
      this.host.removeEventListener('mousedown', onMouseDown);
      this.host.removeEventListener('click', onClick);
      this.host.removeEventListener('dblclick', onDblClick);
      this.host.removeEventListener('contextmenu', onContextMenu);
      this.host.removeEventListener('touchstart', onTouchStart);
    });
  }

  // ---- the scrolling area

  // Scrolls the least that shows the row at `index` of the shown rows whole; nothing when it is.
  // A list that never scrolled, whose size is known, answers without reading the element: reading it
  // while the page has unapplied changes (the launch's first selection, asked for in the frame that
  // draws the first rows) would force a layout that the frame then does again.
  scrollRowIntoView(index: number, smooth: boolean): void {
    if (!this.scrolled && this.viewportHeight > 0 && scrollOffsetToShow(index, this.drawnRowHeight, 0, this.viewportHeight) === null) return;
    this.scrollTop = this.host.scrollTop;
    const offset = scrollOffsetToShow(index, this.drawnRowHeight, this.scrollTop, this.host.clientHeight);
    if (offset === null) return;
    this.scrolled = true;
    this.host.scrollTo({ top: offset, behavior: smooth ? 'smooth' : undefined });
  }

  // The viewport's size is read again (after a resize) and the window drawn for it.
  private onResize(): void {
    this.viewportHeight = this.host.clientHeight;
    this.scrollTop = this.host.scrollTop;
    this.render();
    this.widthChange.emit(this.host.clientWidth);
  }

  // ---- drawing

  private setLayout(columns: readonly ColumnId[], widths: ReadonlyMap<ColumnId, number>, rowHeight: number, zoom: number): void {
    const sameColumns = columns.length === this.columns.length && columns.every((c, i) => c === this.columns[i]);
    const sameWidths = sameColumns && columns.every((c) => widths.get(c) === this.widths.get(c));
    if (sameWidths && rowHeight === this.drawnRowHeight && zoom === this.drawnZoom) return;
    if (!sameColumns) {
      // Another column order: every row element is built again.
      for (const s of this.slots) s.el.remove();
      this.slots = [];
      this.spare = [];
    }
    this.columns = columns;
    this.widths = widths;
    this.drawnRowHeight = rowHeight;
    this.drawnZoom = zoom;
    this.generation += 1;
    if (this.viewportHeight === 0) this.viewportHeight = this.host.clientHeight;
  }

  // Draws the rows of `window` (by default the rows in view with the overscan).
  private render(window?: RowWindow): void {
    const h = this.drawnRowHeight;
    const count = this.shown?.length ?? 0;
    const total = `${count * h}px`;
    if (this.sizer.style.height !== total) this.sizer.style.height = total;
    const { start, end } = window ?? rowWindow(this.scrollTop, this.viewportHeight, h, count, kOverscanRows);
    const size = end - start;

    const { moveToEnd, moveToFront, addToFront } = windowShift(this.start, start, this.slots.length, size);
    if (addToFront > 0) {
      const added = Array.from({ length: addToFront }, () => this.takeSlot());
      this.windowEl.prepend(...added.map((s) => s.el));
      this.slots.unshift(...added);
    } else if (moveToEnd > 0) {
      const moved = this.slots.splice(0, moveToEnd);
      for (const s of moved) this.windowEl.append(s.el);
      this.slots.push(...moved);
    } else if (moveToFront > 0) {
      const moved = this.slots.splice(this.slots.length - moveToFront, moveToFront);
      this.windowEl.prepend(...moved.map((s) => s.el));
      this.slots.unshift(...moved);
    }
    while (this.slots.length > size) {
      const slot = this.slots.pop()!;
      slot.el.remove();
      this.spare.push(slot);
    }
    while (this.slots.length < size) {
      const slot = this.takeSlot();
      this.windowEl.append(slot.el);
      this.slots.push(slot);
    }
    this.start = start;
    const shift = `translateY(${start * h}px)`;
    if (this.windowEl.style.transform !== shift) this.windowEl.style.transform = shift;

    const rows = this.shown!;
    for (let k = 0; k < size; k++) this.drawRow(this.slots[k], rows.at(start + k));
  }

  private takeSlot(): RowSlot {
    return this.spare.pop() ?? this.newSlot();
  }

  private newSlot(): RowSlot {
    const el = document.createElement('div');
    el.className = 'row';
    el.setAttribute('role', 'row');
    const cells = this.columns.map((col): CellSlot => {
      const cell = document.createElement('div');
      cell.className = col === 'name' || col === 'category' ? 'cell' : 'cell num';
      cell.setAttribute('role', 'cell');
      el.append(cell);
      return { col, el: cell, variant: '', box: null, text: null, cls: undefined, tooltip: undefined, scale: undefined, chip: undefined };
    });
    return { el, cells, view: null, drawnFor: 0, selected: false, cut: false };
  }

  private drawRow(slot: RowSlot, view: ViewRow): void {
    if (slot.drawnFor !== this.generation) {
      const height = `${this.drawnRowHeight}px`;
      slot.el.style.height = height;
      for (const c of slot.cells) {
        const px = `${this.widths.get(c.col) ?? 0}px`;
        c.el.style.width = px;
        c.el.style.minWidth = px;
        c.el.style.flex = `1 0 ${px}`;
        c.variant = '';
      }
      slot.view = null;
      slot.drawnFor = this.generation;
    }
    if (slot.view !== view) {
      slot.view = view;
      for (const c of slot.cells) this.drawCell(c, view);
    }
    const selected = this.selected.has(view.id);
    if (selected !== slot.selected) {
      slot.selected = selected;
      slot.el.classList.toggle('selected', selected);
    }
    const cut = this.cutMark === view.id;
    if (cut !== slot.cut) {
      slot.cut = cut;
      slot.el.classList.toggle('cut', cut);
    }
  }

  private drawCell(c: CellSlot, v: ViewRow): void {
    switch (c.col) {
      case 'name': {
        const loading = !!v.row.loading;
        if (this.reshape(c, loading ? 'name-loading' : 'name')) {
          const box = span('name');
          if (loading) {
            const spinner = span('spinner row-spinner');
            spinner.setAttribute('role', 'progressbar');
            spinner.style.width = spinner.style.height = `${16 * this.drawnZoom}px`;
            box.append(spinner, '\u00a0');
          }
          this.fill(c, box, box, span('fit'));
        }
        this.setBox(c, v.cells.name, 'name');
        break;
      }
      case 'category': {
        const { label, icon, color } = v.chip;
        if (this.reshape(c, 'chip')) {
          const chip = span('chip');
          chip.append(iconEl('chip-icon', ''));
          this.fill(c, chip, chip, chip);
        }
        if (c.chip !== color) {
          c.chip = color;
          c.box!.style.color = color;
          c.box!.style.borderColor = color;
        }
        const glyph = c.box!.firstChild!;
        if (glyph.textContent !== icon) glyph.textContent = icon;
        this.setText(c, label);
        break;
      }
      case 'timestamp': {
        const failed = !!v.row.updatedError;
        if (this.reshape(c, failed ? 'stamp-failed' : 'stamp')) {
          const box = span('stamp');
          if (failed) box.append(iconEl('small-icon updated-error', 'priority_high'));
          this.fill(c, box, box, span('fit'));
        }
        this.setBox(c, v.cells.timestamp, 'stamp');
        this.setScale(c, v.cells.timestamp);
        break;
      }
      case 'price':
        if (v.row.error !== undefined) {
          if (this.reshape(c, 'price-error')) {
            const button = document.createElement('button');
            button.type = 'button';
            button.className = 'price-error';
            button.append(iconEl('small-icon', 'error_outline'));
            this.fill(c, button, button, button);
          }
          this.setText(c, v.cells.price.text);
          this.setTooltip(c, v.cells.price.tooltip);
          break;
        }
        this.drawFigure(c, v.cells.price);
        break;
      default:
        this.drawFigure(c, v.cells[c.col]);
    }
  }

  private drawFigure(c: CellSlot, cell: Cell): void {
    if (this.reshape(c, 'figure')) {
      const box = span('');
      this.fill(c, box, box, box);
    }
    this.setBox(c, cell, '');
    this.setScale(c, cell);
  }

  private setScale(c: CellSlot, cell: Cell): void {
    if (c.scale === cell.scale) return;
    c.scale = cell.scale;
    c.box!.style.fontSize = cell.scale === undefined ? '' : `${cell.scale}em`;
  }

  // Whether the cell's content must be built again for another shape; when so, forgets what was
  // drawn in it.
  private reshape(c: CellSlot, variant: string): boolean {
    if (c.variant === variant) return false;
    c.variant = variant;
    c.cls = c.tooltip = c.scale = c.chip = undefined;
    return true;
  }

  // Puts `content` in the cell; `box` carries the class and tooltip, the text goes into `textParent`.
  private fill(c: CellSlot, content: HTMLElement, box: HTMLElement | null, textParent: HTMLElement | null): void {
    c.box = box;
    c.text = null;
    if (textParent) {
      c.text = document.createTextNode('');
      textParent.append(c.text);
    }
    if (textParent && textParent !== content && !content.contains(textParent)) content.append(textParent);
    c.el.replaceChildren(content);
  }

  private setBox(c: CellSlot, cell: Cell, base: string): void {
    if (c.cls !== cell.cls) {
      c.cls = cell.cls;
      c.box!.className = [base, cell.cls ?? ''].filter((s) => s !== '').join(' ');
    }
    this.setTooltip(c, cell.tooltip);
    this.setText(c, cell.text);
  }

  private setTooltip(c: CellSlot, tooltip: string): void {
    if (c.tooltip === tooltip) return;
    c.tooltip = tooltip;
    if (tooltip) c.box!.setAttribute('title', tooltip);
    else c.box!.removeAttribute('title');
  }

  private setText(c: CellSlot, text: string): void {
    if (c.text && c.text.data !== text) c.text.data = text;
  }

  private slotOf(target: EventTarget | null): RowSlot | undefined {
    const row = target instanceof Element ? target.closest('.row') : null;
    return row ? this.slots.find((s) => s.el === row) : undefined;
  }
}

function span(className: string): HTMLSpanElement {
  const el = document.createElement('span');
  if (className) el.className = className;
  return el;
}

// An icon of the icon font, as the icon component draws it.
function iconEl(className: string, name: string): HTMLElement {
  const el = document.createElement('mat-icon');
  el.className = `mat-icon notranslate material-icons mat-ligature-font mat-icon-no-color ${className}`;
  el.setAttribute('role', 'img');
  el.setAttribute('aria-hidden', 'true');
  el.setAttribute('data-mat-icon-type', 'font');
  el.textContent = name;
  return el;
}
