// The settings as the start-up read them, handed to the first screen it shows: the portfolio screen
// lays its table out from them before its first drawing instead of asking the core again after it.
import { Injectable } from '@angular/core';

import type { AppSettings } from '../logic/models';

@Injectable({ providedIn: 'root' })
export class StartupSettings {
  private settings: AppSettings | null = null;

  offer(settings: AppSettings): void {
    this.settings = settings;
  }

  // The settings offered, once; null afterwards (a later screen reads the stored settings itself).
  take(): AppSettings | null {
    const settings = this.settings;
    this.settings = null;
    return settings;
  }
}
