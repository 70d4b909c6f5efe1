// The door the data services report a failure of the portfolio's data through. The application
// provides it as `FailuresService` (app.config.ts), which queues the failure for the frame to show;
// the data services name only this token, so they load without the dialogs.
import { InjectionToken } from '@angular/core';

// Queues a failure of the portfolio's data; the error keeps its kind and the file it names.
export interface ErrorReporter {
  report(title: string, error: unknown): void;
}

export const FAILURE_QUEUE = new InjectionToken<ErrorReporter>('failure queue');
