// A first view of the open portfolio: its items with their latest prices. It registers the handler
// of portfolio action errors, as the full portfolio screen will.
import { ChangeDetectionStrategy, Component, DestroyRef, computed, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { PortfolioActionErrors } from '../shell/portfolio-action-errors.service';

@Component({
  selector: 'app-portfolio',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="page">
      <h1>Portfolio</h1>
      @if (rows().length === 0) {
        <p class="empty">No items.</p>
      } @else {
        <table class="items" aria-label="Portfolio items">
          <thead><tr><th>Name</th><th>Symbol</th><th>Category</th><th class="num">Price</th></tr></thead>
          <tbody>
            @for (row of rows(); track row.id) {
              <tr><td>{{ row.name }}</td><td>{{ row.symbol }}</td><td>{{ row.category }}</td><td class="num">{{ row.price }}</td></tr>
            }
          </tbody>
        </table>
      }
    </section>
  `,
  styles: `
    .page { padding: 16px 24px; }
    h1 { font-size: 1.4rem; font-weight: 500; margin: 0 0 12px; }
    .items { border-collapse: collapse; background: #fff; min-width: 520px; }
    .items th, .items td { padding: 6px 12px; border-bottom: 1px solid #e0e0e0; text-align: left; }
    .items .num { text-align: right; font-variant-numeric: tabular-nums; }
    .empty { color: #666; }
  `,
})
export class PortfolioPageComponent {
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  readonly rows = computed(() =>
    this.portfolio.items().map((item) => {
      const price = this.quotes.priceFor(item.id);
      return {
        id: item.id,
        name: item.name,
        symbol: item.symbol,
        category: item.category,
        price: price === null ? '\u2014' : new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 }).format(price),
      };
    }),
  );

  constructor() {
    const actionErrors = inject(PortfolioActionErrors);
    const unsubscribe = inject(BACKEND).onMenuPortfolioActionError((p) => actionErrors.handle(p));
    inject(DestroyRef).onDestroy(unsubscribe);
  }
}
