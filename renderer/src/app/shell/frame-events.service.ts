// The frame's events from the core (a portfolio switched or to be reloaded, the servers to reload,
// the About and Help menus), held while the start-up runs and handled as they come once it has gone
// live (logic/portfolio/startup-events.ts). The start-up gives the handler.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import type { Events } from '../logic/contract.generated';
import { swallowed } from '../logic/common/page-log';
import { StartupEventGate } from '../logic/portfolio/startup-events';

type FrameEventName = 'menu:portfolio-changed' | 'menu:portfolio-reload' | 'menu:servers-reload' | 'menu:about' | 'menu:help';
// An event the frame handles, with its payload as the contract declares it.
export type FrameEvent = { [K in FrameEventName]: { name: K; payload: Events[K] } }[FrameEventName];

// Events a held start-up lets through when it goes live: they need no portfolio.
const passesStartup = (e: FrameEvent) => e.name === 'menu:about' || e.name === 'menu:help';

@Injectable({ providedIn: 'root' })
export class FrameEventsService {
  private readonly backend = inject(BACKEND);
  private handler: (event: FrameEvent) => void = () => undefined;
  private readonly gate = new StartupEventGate<FrameEvent>((e) => this.handler(e));

  // True once the start-up has ended and events are handled as they come.
  get live(): boolean {
    return this.gate.live;
  }

  // Subscribes to the frame's events, handled by `handle` once live; answers the unsubscribe.
  listen(handle: (event: FrameEvent) => void): () => void {
    this.handler = handle;
    const route = (event: FrameEvent) => this.gate.route(event);
    const unsubscribers = [
      this.backend.onPortfolioChanged(() => route({ name: 'menu:portfolio-changed', payload: null })),
      this.backend.onPortfolioReload(() => route({ name: 'menu:portfolio-reload', payload: null })),
      this.backend.onServersReload(() => route({ name: 'menu:servers-reload', payload: null })),
      this.backend.onMenuAbout((payload) => route({ name: 'menu:about', payload })),
      this.backend.onMenuHelp((payload) => route({ name: 'menu:help', payload })),
    ];
    return () => unsubscribers.splice(0).forEach((u) => u());
  }

  // A portfolio the start-up itself made active (its event calls for no reload).
  noteStartupSwitch(): void {
    this.gate.noteOwnSwitch();
  }

  // From now on every event is handled as it comes; those that came during the start-up are
  // handled now, answering whether they call for one reload of the portfolio (`pathLoaded`: the file
  // the start-up loaded).
  async goLive(pathLoaded: string | null): Promise<boolean> {
    const pathNow = await this.backend.getPortfolioPath().catch(swallowed('app', null));
    return this.gate.open(passesStartup, pathLoaded, pathNow);
  }
}
