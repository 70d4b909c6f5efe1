// Cut, copy and paste from the screen: the toolbar takes the single selected item, the context menu
// and the keys the item the menu was opened on; a paste selects what it made.
import { Injectable, inject } from '@angular/core';

import type { InvestmentItem } from '../logic/models';
import { nextFrame } from '../core/next-frame';
import { ItemClipboardService } from './item-clipboard.service';
import { PortfolioScreenStore } from './portfolio-screen.store';
import { PortfolioSelection } from './portfolio-selection.service';

@Injectable()
export class PortfolioClipboardActions {
  readonly clipboard = inject(ItemClipboardService);
  private readonly store = inject(PortfolioScreenStore);
  private readonly selection = inject(PortfolioSelection);

  // Context menu and keys: the context target.
  cutItem(): Promise<void> {
    return this.stageItem(this.store.contextMenuTarget(), 'cut', 'context-menu');
  }

  copyItem(): Promise<void> {
    return this.stageItem(this.store.contextMenuTarget(), 'copy', 'context-menu');
  }

  // Toolbar: the single selected item.
  cutSelectedItem(): Promise<void> {
    return this.stageItem(this.store.singleNonSystem(), 'cut', 'toolbar');
  }

  copySelectedItem(): Promise<void> {
    return this.stageItem(this.store.singleNonSystem(), 'copy', 'toolbar');
  }

  private async stageItem(item: InvestmentItem | null | undefined, mode: 'cut' | 'copy', source: string): Promise<void> {
    try {
      await this.clipboard.stage(item, mode, source);
    } catch (err) {
      console.error(`[portfolio] ${mode} failed`, err);
    }
  }

  pasteItem(): Promise<void> {
    return this.clipboard.paste({
      ensureItemVisibleAndSelected: (id) => this.selection.ensureItemVisibleAndSelected(id),
      requestPreviousPctRefresh: (force) => this.store.metrics.requestPreviousPctRefresh(force),
      deselect: (id) => this.selection.deselect(id),
      rowShown: (id) => this.store.rowNavigation().index.has(id),
      flushRender: () => nextFrame(),
    });
  }
}
