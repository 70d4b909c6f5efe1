// Deleting the selected user items, after a confirmation that names them and the currency
// conversions that depend on them; the selection keeps what is left.
import { Injectable, inject } from '@angular/core';

import { PortfolioService } from '../core/portfolio.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { detached } from '../logic/common/detached';
import { errorText } from '../logic/common/errors';
import { type DeleteEffect, deleteEffect, deleteMessage, kDeleteFailed, kDeleteTitle } from '../logic/portfolio/portfolio-view';
import type { InvestmentItem } from '../logic/models';
import { kCashItemId } from '../logic/quotes/quote-entries';
import { LocaleService } from '../core/locale.service';
import { PortfolioScreenStore } from './portfolio-screen.store';
import { PortfolioSelection } from './portfolio-selection.service';

@Injectable()
export class PortfolioDeletion {
  private readonly portfolio = inject(PortfolioService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private readonly store = inject(PortfolioScreenStore);
  private readonly selection = inject(PortfolioSelection);
  private readonly locale = inject(LocaleService);

  confirmDelete(): void {
    void this.confirmDeleteOf(this.store.selectedNonSystem());
  }

  // The confirmation names the transactions that go with the items and the change of the clearing
  // account their cash mirrors make; without the lists (a read failed) it names the items alone.
  private async confirmDeleteOf(doomed: readonly InvestmentItem[]): Promise<void> {
    if (doomed.length === 0) return;
    const ids = doomed.map((i) => i.id);
    const dependents = this.portfolio.getCurrencyConversionDependentsForDelete(ids);
    let effect: DeleteEffect | null = null;
    try {
      const [cash, ...lists] = await Promise.all([kCashItemId, ...ids].map((id) => this.portfolio.transactionsOf(id)));
      effect = deleteEffect(lists.flat(), cash);
    } catch (err) {
      console.warn('[portfolio] delete: transactions not read', err);
    }
    const message = deleteMessage(doomed, dependents, effect, this.locale.current());
    const { ref, confirmed$ } = this.dialogs.openBlockingConfirm(kDeleteTitle, message, { confirmLabel: 'Delete', cancelLabel: 'Cancel' });
    const sub = confirmed$.subscribe(
      detached(async () => {
        ref.componentInstance.setLoading(true);
        try {
          await this.portfolio.deleteItemsWithCurrencyConversionCleanup(ids);
        } catch (err) {
          this.failures.show(kDeleteFailed.title, kDeleteFailed.message, errorText(err));
        } finally {
          this.selection.pruneToPortfolio();
          ref.close(true);
        }
      }),
    );
    ref.afterClosed().subscribe(() => sub.unsubscribe());
  }
}
