// Stands where the price chart goes: takes the chart's inputs and answers its calls.
import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';

import type { InvestmentItem } from '../logic/models';

export interface ChartItemDblClick {
  item: InvestmentItem;
  kind: 'item' | 'quote' | 'transaction';
  at: string | null;
}

@Component({
  selector: 'app-price-chart',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="chart-placeholder" [style.font-size.px]="12 * zoomScale()">
      @if (selectedItems().length === 0) {
        <span>No item selected</span>
      } @else {
        <span>{{ selectedItems().length === 1 ? selectedItems()[0].name : selectedItems().length + ' items' }}</span>
      }
    </div>
  `,
  styles: `
    :host { display: block; height: 100%; }
    .chart-placeholder { height: 100%; display: flex; align-items: center; justify-content: center; color: #78909c; }
  `,
})
export class PriceChartPlaceholderComponent {
  readonly selectedItems = input<readonly InvestmentItem[]>([]);
  readonly zoomScale = input(1);
  readonly itemDblClick = output<ChartItemDblClick>();

  forceRefreshAfterItemUpdate(): void {
    console.log('[portfolio] forceRefreshAfterItemUpdate not built yet');
  }
}
