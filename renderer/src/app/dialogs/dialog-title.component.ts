// The title row of a dialog: its heading (which names the dialog for assistive technology) and the
// close button ("Close dialog"). The button only reports the click through `closed`: each dialog
// decides what closing means (a result, a cancel that a busy state refuses). Without `closable` the
// row shows the heading alone.
import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatDialogModule } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

@Component({
  selector: 'app-dialog-title',
  imports: [MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ title() }}</h2>
    @if (closable()) {
      <button mat-icon-button type="button" aria-label="Close dialog" [disabled]="closeDisabled()" (click)="closed.emit()"><mat-icon>close</mat-icon></button>
    }
  `,
  styles: `
    :host {
      display: flex;
      align-items: center;
      justify-content: space-between;
      padding-right: 8px;
    }
  `,
})
export class DialogTitleComponent {
  readonly title = input('');
  readonly closable = input(true);
  readonly closeDisabled = input(false);
  readonly closed = output<void>();
}
