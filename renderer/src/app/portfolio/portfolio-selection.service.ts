// The table's selection: clicks, arrow keys (one step per frame), asking the view to scroll the
// chosen row into view, the items the chart draws (following a pointer selection after a short pause), the sum line
// of several selected rows, and the log line of each newly selected item.
import { DestroyRef, Injectable, effect, inject, untracked } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { OncePerFrame } from '../logic/common/once-per-frame';
import { swallowed } from '../logic/common/page-log';
import { selectionLogLine } from '../logic/portfolio/portfolio-format';
import { pruneSelection, withoutItem } from '../logic/portfolio/screen';
import { type SelectionState, emptySelection, isToggleKey, moveSelection, reconcileSelection, sameSelection, selectRow } from '../logic/portfolio/selection';
import { PortfolioScreenStore } from './portfolio-screen.store';

const kChartCommitMs = 120;
const kSlowHighlightMs = 80;

@Injectable()
export class PortfolioSelection {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly store = inject(PortfolioScreenStore);

  private readonly selection = this.store.selection;
  private readonly chartSelectedIds = this.store.chartSelectedIds;
  readonly selectedIds = this.store.selectedIds;

  private chartCommitTimer: ReturnType<typeof setTimeout> | null = null;
  // Counts the selection changes: a chart update waiting for a paint is dropped after a later change.
  private chartCommits = 0;
  // Arrow keys step the selection at most once per display frame.
  private readonly keySteps = new OncePerFrame<{ key: string; shift: boolean }>(
    (key) => this.stepSelection(key),
    (cb) => requestAnimationFrame(cb),
    (handle) => cancelAnimationFrame(handle),
  );
  private readonly quoteCountCache = new Map<string, number>();

  constructor() {
    // Keeps a valid selection whenever the shown rows change.
    effect(() => {
      const shown = this.store.sortedRows();
      untracked(() => {
        const result = reconcileSelection(
          this.selection(),
          shown.map((r) => ({ id: r.item.id, isSystem: r.item.isSystem })),
        );
        // A first selection (at launch, after a switch) reaches the chart at once.
        const how = this.selection().selected.size > 0 ? 'shown' : 'direct';
        if (result.state !== this.selection()) this.applySelection(result.state, how);
        if (result.scrollTo) this.scrollRowIntoView(result.scrollTo);
      });
    });
    inject(DestroyRef).onDestroy(() => {
      this.keySteps.stop();
      if (this.chartCommitTimer !== null) clearTimeout(this.chartCommitTimer);
    });
  }

  // A portfolio switch: nothing is selected and no quote count is remembered.
  reset(): void {
    this.applySelection(emptySelection, 'direct');
    this.quoteCountCache.clear();
  }

  // `how`: by pointer or keyboard (the chart follows after a pause), or by the program ("direct": the
  // chart follows at once; "shown": the shown rows changed under the selection, as by a search
  // keystroke, and the chart follows once the rows are on screen, so that its redrawing does not hold
  // up the rows').
  applySelection(next: SelectionState, how: 'pointer' | 'direct' | 'shown'): void {
    const current = this.selection();
    if (sameSelection(current.selected, next.selected)) {
      if (current.anchor !== next.anchor) this.selection.set({ selected: current.selected, anchor: next.anchor });
      return;
    }
    const started = performance.now();
    this.selection.set(next);
    requestAnimationFrame(() => {
      const took = performance.now() - started;
      if (took >= kSlowHighlightMs) console.warn(`[portfolio] selection highlight took ${Math.round(took)} ms`);
    });
    if (this.chartCommitTimer !== null) clearTimeout(this.chartCommitTimer);
    this.chartCommitTimer = null;
    const commit = ++this.chartCommits;
    if (how === 'pointer') {
      this.chartCommitTimer = setTimeout(() => {
        this.chartCommitTimer = null;
        this.chartSelectedIds.set(new Set(this.selection().selected));
      }, kChartCommitMs);
      return;
    }
    if (how === 'shown') {
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (commit === this.chartCommits) this.chartSelectedIds.set(new Set(this.selection().selected));
        }),
      );
    } else {
      this.chartSelectedIds.set(new Set(next.selected));
    }
    // The log lines are written once the new highlight is drawn: a line costs a request, which the
    // highlight and the rows (a search keystroke) need not wait for.
    const added = [...next.selected].filter((id) => !current.selected.has(id));
    if (added.length > 0) requestAnimationFrame(() => setTimeout(() => added.forEach((id) => void this.logSelected(id))));
  }

  // Selects one item alone.
  selectOnly(id: string): void {
    this.applySelection({ selected: new Set([id]), anchor: id }, 'direct');
  }

  // Selects one item alone unless it is already part of the selection (a context menu on it).
  selectUnlessSelected(id: string): void {
    if (!this.selectedIds().has(id)) this.selectOnly(id);
  }

  // Drops items that are no longer in the portfolio from the selection.
  pruneToPortfolio(): void {
    const next = pruneSelection(this.selection(), new Set(this.portfolio.items().map((i) => i.id)));
    if (next) this.applySelection(next, 'direct');
  }

  deselect(id: string): void {
    const next = withoutItem(this.selection(), id);
    if (next) this.applySelection(next, 'direct');
  }

  ensureItemVisibleAndSelected(id: string): void {
    if (!this.store.rowNavigation().index.has(id)) this.store.searchQuery.set('');
    this.selectOnly(id);
    this.scrollRowIntoView(id, true);
  }

  private async logSelected(id: string): Promise<void> {
    const row = this.store.rows().find((r) => r.item.id === id);
    if (!row) return;
    let count: number | null = this.store.metrics.quoteCount().get(id) ?? this.quoteCountCache.get(id) ?? null;
    if (count === null && this.store.metrics.applied() === 0) {
      // The launch's first selection: the metrics on their way count the quotes too.
      await this.store.metrics.whenApplied();
      count = this.store.metrics.quoteCount().get(id) ?? null;
    }
    if (count === null) {
      try {
        count = (await this.portfolio.listAllQuotes(id)).length;
        this.quoteCountCache.set(id, count);
      } catch (err) {
        swallowed('portfolio')(err);
        count = null;
      }
    }
    const txCount = this.portfolio.derived().get(id)?.transactionCount ?? 0;
    const line = selectionLogLine(row.item, row.price, row.investedValue, count, txCount, this.store.locale());
    this.backend.logInfo(line).catch(swallowed('portfolio'));
  }

  onRowClick(ev: MouseEvent, id: string): void {
    const next = selectRow(this.selection(), this.store.rowNavigation().ids, id, { shift: ev.shiftKey, toggle: isToggleKey(ev) });
    if (next !== this.selection()) this.applySelection(next, 'pointer');
  }

  onTableKeydown(ev: KeyboardEvent): void {
    if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
    ev.preventDefault();
    this.keySteps.push({ key: ev.key, shift: ev.shiftKey });
  }

  private stepSelection(key: { key: string; shift: boolean }): void {
    const step = moveSelection(this.selection(), this.store.rowNavigation().ids, key.key, key.shift);
    if (!step) return;
    if (step.state !== this.selection()) this.applySelection(step.state, 'pointer');
    this.scrollRowIntoView(step.target);
  }

  // Asks the view to bring the row into view, once the rows it shows now are drawn.
  scrollRowIntoView(id: string, smooth = false): void {
    this.store.requestScroll(id, smooth);
  }
}
