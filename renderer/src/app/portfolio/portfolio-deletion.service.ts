// Deleting the selected user items, after a confirmation that names them and the currency
// conversions that depend on them; the selection keeps what is left.
import { Injectable, computed, inject } from '@angular/core';

import { PortfolioService } from '../core/portfolio.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../core/failures.service';
import { errorText } from '../logic/common/errors';
import { deleteMessage, deleteTooltip, kDeleteFailed, kDeleteTitle } from '../logic/portfolio/portfolio-view';
import { PortfolioSelection } from './portfolio-selection.service';

@Injectable()
export class PortfolioDeletion {
  private readonly portfolio = inject(PortfolioService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly selection = inject(PortfolioSelection);

  readonly deleteTooltip = computed(() => deleteTooltip(this.selection.selectedNonSystem().length));

  confirmDelete(): void {
    const doomed = this.selection.selectedNonSystem();
    if (doomed.length === 0) return;
    const ids = doomed.map((i) => i.id);
    const dependents = this.portfolio.getCurrencyConversionDependentsForDelete(ids);
    const { ref, confirmed$ } = this.dialogs.openBlockingConfirm(kDeleteTitle, deleteMessage(doomed, dependents), {
      confirmLabel: 'Delete',
      cancelLabel: 'Cancel',
    });
    const sub = confirmed$.subscribe(async () => {
      ref.componentInstance.setLoading(true);
      try {
        await this.portfolio.deleteItemsWithCurrencyConversionCleanup(ids);
      } catch (err) {
        this.failures.show(kDeleteFailed.title, kDeleteFailed.message, errorText(err));
      } finally {
        this.selection.pruneToPortfolio();
        ref.close(true);
      }
    });
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }
}
