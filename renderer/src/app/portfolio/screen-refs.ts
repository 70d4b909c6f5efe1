// The parts of the portfolio screen's view the screen's services reach: the table's scroll
// viewport, the chart and the anchors of the floating menus. The component hands its view queries
// over when it is made; until the view is built each answers undefined.
import { ElementRef, Injectable } from '@angular/core';
import type { MatMenuTrigger } from '@angular/material/menu';

import type { PriceChartComponent } from '../chart/price-chart.component';
import type { PortfolioRowsComponent } from './portfolio-rows.component';

const none = () => undefined;

@Injectable()
export class PortfolioScreenRefs {
  host: ElementRef<HTMLElement> | null = null;
  viewport: () => PortfolioRowsComponent | undefined = none;
  chart: () => PriceChartComponent | undefined = none;
  contextTrigger: () => MatMenuTrigger | undefined = none;
  timeframeTrigger: () => MatMenuTrigger | undefined = none;
  searchInput: () => ElementRef<HTMLInputElement> | undefined = none;
}

// Runs after the next frame has been drawn.
export const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
