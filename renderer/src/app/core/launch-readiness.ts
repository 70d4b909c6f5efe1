// The page's report that its launch is over, shared by the shell (the start-up) and the portfolio
// screen (the table's figures).
import { Injectable, inject } from '@angular/core';

import { LaunchReady } from '../logic/common/launch-ready';
import { BACKEND } from './backend';

@Injectable({ providedIn: 'root' })
export class LaunchReadiness extends LaunchReady {
  constructor() {
    const backend = inject(BACKEND);
    // A task queued from a frame's callbacks runs after that frame is painted.
    super(
      () => void backend.reportPageReady(),
      (fn) => requestAnimationFrame(() => setTimeout(fn)),
    );
  }
}
