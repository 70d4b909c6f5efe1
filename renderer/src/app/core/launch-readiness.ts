// The page's report that its launch is over, shared by the shell (the start-up) and the portfolio
// screen (the table's figures), and the chart's report of its first picture.
import { Injectable, inject, signal } from '@angular/core';

import { ChartFirstDraw, LaunchReady } from '../logic/common/launch-ready';
import { BACKEND } from './backend';

@Injectable({ providedIn: 'root' })
export class LaunchReadiness extends LaunchReady {
  // True once the start-up sequence has ended or waits for the person: what is drawn after it (the
  // chart) no longer holds up the table's first figures.
  readonly startupOver = signal(false);
  // The price chart's first picture, reported once after the paint.
  readonly chartDrawn: ChartFirstDraw;

  constructor() {
    const backend = inject(BACKEND);
    // A task queued from a frame's callbacks runs after that frame is painted.
    const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn));
    super(() => void backend.reportPageReady(), afterPaint);
    this.chartDrawn = new ChartFirstDraw(() => void backend.reportChartDrawn(), afterPaint);
  }

  override startup(withTable: boolean): void {
    this.startupOver.set(true);
    super.startup(withTable);
  }

  override waitingForUser(): void {
    this.startupOver.set(true);
    super.waitingForUser();
  }
}
