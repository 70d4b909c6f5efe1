import { ApplicationConfig, provideBrowserGlobalErrorListeners, provideZonelessChangeDetection } from '@angular/core';
import { DateAdapter, MAT_DATE_FORMATS } from '@angular/material/core';
import { provideRouter, withDisabledInitialNavigation, withHashLocation } from '@angular/router';

import { routes } from './app.routes';
import { FAILURE_QUEUE } from './core/failure-queue';
import { FailuresService } from './dialogs/failures.service';
import { ISO_DATE_FORMATS, IsoDateAdapter } from './core/iso-date-adapter';

export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    provideZonelessChangeDetection(),
    // The shell starts the first navigation once the start-up has asked the core for its portfolio, so
    // that the screen's code and first drawing run while the core opens the file, not before it.
    provideRouter(routes, withHashLocation(), withDisabledInitialNavigation()),
    { provide: DateAdapter, useClass: IsoDateAdapter },
    { provide: MAT_DATE_FORMATS, useValue: ISO_DATE_FORMATS },
    { provide: FAILURE_QUEUE, useExisting: FailuresService },
  ],
};
