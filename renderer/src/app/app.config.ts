import { ApplicationConfig, provideBrowserGlobalErrorListeners, provideZonelessChangeDetection } from '@angular/core';
import { DateAdapter, MAT_DATE_FORMATS } from '@angular/material/core';
import { provideRouter, withHashLocation } from '@angular/router';

import { routes } from './app.routes';
import { FAILURE_QUEUE } from './core/failure-queue';
import { FailuresService } from './core/failures.service';
import { ISO_DATE_FORMATS, IsoDateAdapter } from './core/iso-date-adapter';

export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    provideZonelessChangeDetection(),
    provideRouter(routes, withHashLocation()),
    { provide: DateAdapter, useClass: IsoDateAdapter },
    { provide: MAT_DATE_FORMATS, useValue: ISO_DATE_FORMATS },
    { provide: FAILURE_QUEUE, useExisting: FailuresService },
  ],
};
