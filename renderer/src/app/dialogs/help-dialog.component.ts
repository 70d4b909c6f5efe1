import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';
import DOMPurify from 'dompurify';

import { BACKEND } from '../core/backend';
import { helpLinkAction, renderHelpHtml } from '../logic/common/markdown';
import { DialogTitleComponent } from './dialog-title.component';

// The help text, rendered from Markdown and sanitised. Links never navigate the page: http(s)
// links open in the default browser, others do nothing.
@Component({
  selector: 'app-help-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Help" (closed)="ref.close()" />
    <mat-dialog-content>
      <div class="help-body" aria-label="Application help" [innerHTML]="html()" (click)="onClick($event)"></div>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-flat-button type="button" (click)="ref.close()">Close</button>
    </mat-dialog-actions>
  `,
  styles: `
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
    }
    mat-dialog-content {
      flex: 1;
      max-height: none;
    }
    .help-body {
      user-select: text;
      overflow: auto;
    }
    .help-body :is(pre, code) {
      font-family: Menlo, Consolas, 'DejaVu Sans Mono', monospace;
    }
    .help-body img {
      max-width: 100%;
    }
  `,
})
export class HelpDialogComponent {
  private readonly backend = inject(BACKEND);
  readonly data = inject<{ content: string }>(MAT_DIALOG_DATA);
  readonly ref = inject(MatDialogRef);
  readonly html = computed(() => renderHelpHtml(this.data.content, DOMPurify));

  onClick(event: MouseEvent): void {
    const anchor = (event.target as Element | null)?.closest?.('a');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href');
    if (helpLinkAction(href) === 'open') {
      this.backend.openUrl(href!.trim()).catch((err) => console.warn('open_url failed', err));
    }
  }
}
