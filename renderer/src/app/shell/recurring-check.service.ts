// The hourly check for due recurring transactions while a portfolio with items is open: on a timer,
// and when the window gains focus or becomes visible, at most once an hour (recurringCheckDue), never
// during a load and never two at once. What it creates is shown and the views reload.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { PortfolioService } from '../core/portfolio.service';
import { QuotesService } from '../core/quotes.service';
import { errorText } from '../logic/common/errors';
import { swallowed } from '../logic/common/page-log';
import { kRecurringIntervalMs, recurringCheckDue } from '../logic/portfolio/shell-texts';
import { PortfolioNoticesService } from './portfolio-notices.service';

@Injectable({ providedIn: 'root' })
export class RecurringCheckService {
  private readonly backend = inject(BACKEND);
  private readonly portfolio = inject(PortfolioService);
  private readonly quotes = inject(QuotesService);
  private readonly notices = inject(PortfolioNoticesService);

  private lastCheck = 0;
  private running = false;

  // Starts the checks; `loading` tells whether a portfolio is being loaded. Answers the stop.
  start(loading: () => boolean): () => void {
    this.lastCheck = Date.now();
    const timer = setInterval(() => void this.check('timer', loading), kRecurringIntervalMs);
    const onFocus = () => void this.check('focus', loading);
    const onVisible = () => void this.check('visibility', loading);
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }

  private async check(trigger: 'timer' | 'focus' | 'visibility', loading: () => boolean): Promise<void> {
    const due = recurringCheckDue({
      visible: document.visibilityState === 'visible',
      focused: document.hasFocus(),
      loading: loading(),
      running: this.running,
      now: Date.now(),
      lastCheck: this.lastCheck,
    });
    if (!due) return;
    this.running = true;
    this.lastCheck = Date.now();
    try {
      const generated = await this.portfolio.checkAndGenerateRecurringDueInstances();
      if (generated.length > 0) {
        this.quotes.mark([], 0);
        this.notices.showGenerated(generated);
      }
    } catch (err) {
      await this.backend.logInfo(`recurring foreground check failed (${trigger}): ${errorText(err)}`).catch(swallowed('app'));
    } finally {
      this.running = false;
    }
  }
}
