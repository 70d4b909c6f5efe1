// Cut, copy and paste from the screen: the toolbar takes the single selected item, the context menu
// and the keys the item the menu was opened on; a paste selects what it made.
import { Injectable, inject } from '@angular/core';

import type { InvestmentItem } from '../logic/models';
import { ItemClipboardService } from './item-clipboard.service';
import { PortfolioContextMenu } from './portfolio-context-menu.service';
import { PortfolioRefresh } from './portfolio-refresh.service';
import { PortfolioSelection } from './portfolio-selection.service';
import { PortfolioTable } from './portfolio-table.service';
import { nextFrame } from './screen-refs';

@Injectable()
export class PortfolioClipboardActions {
  readonly clipboard = inject(ItemClipboardService);
  private readonly menu = inject(PortfolioContextMenu);
  private readonly selection = inject(PortfolioSelection);
  private readonly table = inject(PortfolioTable);
  private readonly refresh = inject(PortfolioRefresh);

  // Context menu and keys: the context target.
  cutItem(): Promise<void> {
    return this.stageItem(this.menu.contextMenuTarget(), 'cut', 'context-menu');
  }

  copyItem(): Promise<void> {
    return this.stageItem(this.menu.contextMenuTarget(), 'copy', 'context-menu');
  }

  // Toolbar: the single selected item.
  cutSelectedItem(): Promise<void> {
    return this.stageItem(this.selection.singleNonSystem(), 'cut', 'toolbar');
  }

  copySelectedItem(): Promise<void> {
    return this.stageItem(this.selection.singleNonSystem(), 'copy', 'toolbar');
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
      requestPreviousPctRefresh: (force) => this.refresh.requestPreviousPctRefresh(force),
      deselect: (id) => this.selection.deselect(id),
      rowShown: (id) => this.table.rowNavigation().index.has(id),
      flushRender: () => nextFrame(),
    });
  }
}
