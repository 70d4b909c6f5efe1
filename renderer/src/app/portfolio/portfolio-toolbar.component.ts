// The portfolio screen's toolbar: the file, quote, item, clipboard and zoom actions, the search field
// and the status (the quote update's progress or last result, the item count, the selection's sum).
// It reads the screen's store, keeps its search field's focus, and tells which action the person
// chose through its outputs; the screen carries them out. The Open and zoom buttons open the menus
// they are given.
import { ChangeDetectionStrategy, Component, ElementRef, computed, inject, input, output, viewChild } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatIconModule } from '@angular/material/icon';
import { type MatMenuPanel, MatMenuModule } from '@angular/material/menu';
import { MatTooltipModule } from '@angular/material/tooltip';

import { toolbarView } from '../logic/portfolio/toolbar';
import { PortfolioScreenStore } from './portfolio-screen.store';

@Component({
  selector: 'app-portfolio-toolbar',
  imports: [MatButtonModule, MatIconModule, MatMenuModule, MatTooltipModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './portfolio-toolbar.component.html',
  styleUrl: './portfolio-toolbar.component.css',
})
export class PortfolioToolbarComponent {
  protected readonly store = inject(PortfolioScreenStore);

  // The menus of the Open and zoom buttons, and whether an item waits to be pasted.
  readonly openMenu = input.required<MatMenuPanel>();
  readonly zoomMenu = input.required<MatMenuPanel>();
  readonly canPaste = input(false);

  readonly newPortfolio = output();
  readonly saveAs = output();
  // The update button: an update of every quote, or the cancel of the running one.
  readonly refreshAll = output();
  readonly importHistorical = output();
  readonly addItem = output();
  readonly editItem = output();
  readonly deleteItems = output();
  readonly cutItem = output();
  readonly copyItem = output();
  readonly pasteItem = output();
  readonly about = output();
  // A click on the status of an update that left issues.
  readonly showIssues = output();

  protected readonly view = computed(() =>
    toolbarView({
      refreshing: this.store.refreshing(),
      selected: this.store.selectedItems().length,
      deletable: this.store.selectedNonSystem().length,
      single: this.store.singleNonSystem() !== null,
      canPaste: this.canPaste(),
    }),
  );

  private readonly searchInput = viewChild<ElementRef<HTMLInputElement>>('searchInput');

  protected openSearch(): void {
    this.store.openSearch();
    requestAnimationFrame(() => setTimeout(() => this.searchInput()?.nativeElement.focus()));
  }

  protected clearSearch(ev: Event): void {
    ev.preventDefault();
    this.store.clearSearch();
  }
}
