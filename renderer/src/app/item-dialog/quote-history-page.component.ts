import { ChangeDetectionStrategy, Component, computed, effect, inject, untracked } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { ActivatedRoute } from '@angular/router';
import { map } from 'rxjs';

import { PortfolioService } from '../core/portfolio.service';
import { QuotesTabComponent } from './quotes-tab.component';
import { swallowed } from '../logic/common/page-log';

// One item's quote history on a page of its own (route "quote-history/:id").
@Component({
  selector: 'app-quote-history-page',
  imports: [QuotesTabComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <main class="page">
      @if (item(); as it) {
        <h1>{{ it.name }}</h1>
        <app-item-quotes-tab [item]="it" [currencyItem]="currencyItem()" />
      } @else {
        <p>Loading…</p>
      }
    </main>
  `,
  styles: `
    .page {
      padding: 16px 24px;
      height: 100vh;
      box-sizing: border-box;
      display: flex;
      flex-direction: column;
      font-family: Roboto, sans-serif;
    }
    h1 {
      font-size: 1.3rem;
      margin: 0 0 8px;
    }
    app-item-quotes-tab {
      flex: 1;
      min-height: 0;
    }
  `,
})
export class QuoteHistoryPageComponent {
  private readonly portfolio = inject(PortfolioService);
  readonly id = toSignal(inject(ActivatedRoute).paramMap.pipe(map((p) => p.get('id') ?? '')), { initialValue: '' });
  readonly item = computed(() => this.portfolio.items().find((i) => i.id === this.id()) ?? null);
  // The item's saved currency item while its conversion is on.
  readonly currencyItem = computed(() => {
    const it = this.item();
    if (!it?.currencyConversionEnabled || !it.currencyConversionItemId) return null;
    const c = this.portfolio.items().find((i) => i.id === it.currencyConversionItemId);
    return c ? { id: c.id, name: c.name, symbol: c.symbol } : null;
  });

  // The portfolio is read again once when the item is not among the items known yet.
  private reloaded = false;

  constructor() {
    effect(() => {
      const id = this.id();
      if (id === '' || this.item() || this.reloaded) return;
      this.reloaded = true;
      void untracked(() => this.portfolio.load().catch(swallowed('quote-history')));
    });
  }
}
