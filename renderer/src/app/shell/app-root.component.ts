// The frame of the interface: the routed screen and the loading overlay. The start-up is the start-up
// service's (shell/startup.service.ts), the reload after a portfolio switch the reload service's
// (shell/portfolio-reload.service.ts), the data errors' dialogs their own service's; the frame starts
// the start-up and the dialogs' watch and shows their state.
import { ChangeDetectionStrategy, Component, OnInit, inject } from '@angular/core';
import { MatProgressSpinnerModule } from '@angular/material/progress-spinner';
import { RouterOutlet } from '@angular/router';

import { DataErrorDialogs } from './data-error-dialogs.service';
import { StartupService } from './startup.service';

@Component({
  selector: 'app-root',
  imports: [RouterOutlet, MatProgressSpinnerModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <router-outlet />
    @if (overlay()) {
      <div class="overlay" role="status" aria-live="polite" aria-label="Loading portfolio">
        <mat-spinner diameter="44" />
        @if (switching()) {
          <div class="overlay-text">Loading portfolio...</div>
        } @else {
          <div class="overlay-text">Initializing portfolio...</div>
          @if (pricesLoading()) {
            <div class="overlay-sub">Loading prices...</div>
          }
        }
      </div>
    } @else if (pricesLoading()) {
      <div class="prices" aria-label="Loading prices"><span class="dot"></span>Loading prices...</div>
    }
  `,
  styles: `
    :host {
      display: block;
      height: 100%;
    }
    /* Above the screen, below the dialog layer (the start-up asks its questions in dialogs). */
    .overlay {
      position: fixed;
      inset: 0;
      background: rgba(255, 255, 255, 0.92);
      z-index: 900;
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: 12px;
      pointer-events: all;
    }
    .overlay-text {
      font-size: 1rem;
    }
    .overlay-sub {
      font-size: 0.8rem;
      color: #555;
    }
    .prices {
      position: fixed;
      right: 16px;
      bottom: 16px;
      pointer-events: none;
      display: flex;
      align-items: center;
      gap: 8px;
      background: #fff;
      border-radius: 6px;
      padding: 6px 10px;
      box-shadow: 0 1px 4px rgba(0, 0, 0, 0.2);
      font-size: 0.8rem;
    }
    .dot {
      width: 8px;
      height: 8px;
      border-radius: 50%;
      background: #1a73e8;
      animation: pulse 2s infinite;
    }
    @keyframes pulse {
      0%,
      100% {
        opacity: 1;
      }
      50% {
        opacity: 0.2;
      }
    }
  `,
})
export class AppRootComponent implements OnInit {
  private readonly startup = inject(StartupService);

  readonly switching = this.startup.switching;
  readonly overlay = this.startup.overlay;
  readonly pricesLoading = this.startup.pricesLoading;

  constructor() {
    // Watches the failure queue for as long as the page lives.
    inject(DataErrorDialogs);
  }

  ngOnInit(): void {
    void this.startup.run();
  }
}
