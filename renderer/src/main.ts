import { bootstrapApplication } from '@angular/platform-browser';
import { appConfig } from './app/app.config';
import { Backend, BACKEND } from './app/core/backend';
import { chooseTransport } from './app/core/transport';
import { installPageLog } from './app/logic/common/page-log';
import { AppRootComponent } from './app/shell/app-root.component';

// The page's warnings and errors go to the application log from the first line on, start-up
// failures included; the same backend then serves the whole page.
const backend = new Backend(chooseTransport());
installPageLog(globalThis, (level, message) => backend.logPage(level, message));

bootstrapApplication(AppRootComponent, { ...appConfig, providers: [...appConfig.providers, { provide: BACKEND, useValue: backend }] }).catch((err) =>
  console.error(err),
);
