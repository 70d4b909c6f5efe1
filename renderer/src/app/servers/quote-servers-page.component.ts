import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatIconModule } from '@angular/material/icon';

import { PortfolioService } from '../core/portfolio.service';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { errorText } from '../logic/common/errors';
import type { QuoteServer } from '../logic/models';
import { openServerForm } from './open-server-form';
import { kSaveFailedMessage, kSaveFailedTitle } from './server-form.component';
import { swallowed } from '../logic/common/page-log';

// The quote servers of the open portfolio: adds a server, or edits one with a symbol to test with.
@Component({
  selector: 'app-quote-servers-page',
  imports: [MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <main class="page">
      <header>
        <h1>Quote Servers</h1>
        <button mat-flat-button type="button" (click)="add()"><mat-icon>add</mat-icon>Add server</button>
      </header>
      <label class="symbol">Test symbol <input [value]="symbol()" (input)="symbol.set($any($event.target).value)" aria-label="Test symbol" /></label>
      <ul aria-label="Quote servers">
        @for (s of portfolio.servers(); track s.name) {
          <li>
            <span class="name">{{ s.name }}</span><span class="url">{{ s.url }}</span>
            <button mat-button type="button" [attr.aria-label]="'Edit server ' + s.name" (click)="edit(s)"><mat-icon>edit</mat-icon>Edit server</button>
          </li>
        }
      </ul>
    </main>
  `,
  styles: `
    .page {
      padding: 16px 24px;
      font-family: Roboto, sans-serif;
    }
    header {
      display: flex;
      align-items: center;
      gap: 16px;
    }
    h1 {
      font-size: 1.4rem;
      margin: 0;
    }
    .symbol {
      display: block;
      margin: 12px 0;
    }
    ul {
      list-style: none;
      padding: 0;
    }
    li {
      display: flex;
      align-items: center;
      gap: 12px;
      border-bottom: 1px solid #eee;
      padding: 2px 0;
    }
    .name {
      font-weight: 500;
      min-width: 12em;
    }
    .url {
      color: #666;
      flex: 1;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
  `,
})
export class QuoteServersPageComponent {
  readonly portfolio = inject(PortfolioService);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  readonly symbol = signal('');

  constructor() {
    if (this.portfolio.servers().length === 0) this.portfolio.load().catch(swallowed('servers'));
  }

  add(): Promise<void> {
    return this.open({});
  }

  edit(server: QuoteServer): Promise<void> {
    return this.open({ server, initialSymbol: this.symbol() });
  }

  private async open(data: { server?: QuoteServer; initialSymbol?: string }): Promise<void> {
    const server = await this.dialogs.closed(openServerForm(this.dialogs.dialog, data));
    if (!server) return;
    try {
      await this.portfolio.saveServer(server);
    } catch (err) {
      this.failures.show(kSaveFailedTitle, kSaveFailedMessage, errorText(err));
    }
  }
}
