// The colour picker of the item dialog: a grid of swatches, the platform's colour input and a hex
// field. Closes with the chosen colour text on OK, with nothing otherwise.
import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

import { PICKER_COLORS, customColorText, kDefaultPickerColor } from '../logic/item/item-colors';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface ColorPickerDialogData {
  current?: string | null;
}

@Component({
  selector: 'app-color-picker-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Pick a Color" (closed)="ref.close()" />
    <mat-dialog-content>
      <div class="preview">
        <span class="dot" [style.background]="selected()"></span>
        <span class="hex" data-testid="picked-color">{{ selected() }}</span>
      </div>
      <div class="grid" role="listbox" aria-label="Colors">
        @for (c of colors; track c) {
          <button
            type="button"
            class="swatch"
            role="option"
            [title]="c"
            [attr.aria-label]="c"
            [attr.aria-selected]="c === selected()"
            [class.on]="c === selected()"
            [style.background]="c"
            (click)="selected.set(c)"></button>
        }
      </div>
      <div class="custom">
        <span>Custom</span>
        <input type="color" aria-label="Custom color" [value]="selected()" (input)="selected.set($any($event.target).value)" />
        <input
          type="text"
          class="hexfield"
          aria-label="Hex color"
          placeholder="#rrggbb"
          maxlength="7"
          [value]="selected()"
          (change)="onHex($any($event.target).value)" />
      </div>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" (click)="ref.close()">Cancel</button>
      <button mat-flat-button type="button" (click)="ref.close(selected())">OK</button>
    </mat-dialog-actions>
  `,
  styles: `
    .preview {
      display: flex;
      align-items: center;
      gap: 8px;
      margin-bottom: 8px;
    }
    .dot {
      width: 24px;
      height: 24px;
      border-radius: 50%;
      border: 1px solid rgba(0, 0, 0, 0.2);
    }
    .hex {
      font-family: monospace;
    }
    .grid {
      display: grid;
      grid-template-columns: repeat(7, 28px);
      gap: 6px;
    }
    .swatch {
      width: 28px;
      height: 28px;
      border-radius: 4px;
      border: 1px solid rgba(0, 0, 0, 0.15);
      cursor: pointer;
      padding: 0;
    }
    .swatch.on {
      outline: 3px solid #000;
      outline-offset: 1px;
    }
    .custom {
      display: flex;
      align-items: center;
      gap: 8px;
      margin-top: 12px;
    }
    .hexfield {
      width: 80px;
      font-family: monospace;
    }
  `,
})
export class ColorPickerDialogComponent {
  readonly data = inject<ColorPickerDialogData | null>(MAT_DIALOG_DATA, { optional: true });
  readonly ref = inject<MatDialogRef<ColorPickerDialogComponent, string>>(MatDialogRef);
  readonly colors = PICKER_COLORS;
  readonly selected = signal(this.data?.current || kDefaultPickerColor);

  onHex(text: string): void {
    const c = customColorText(text);
    if (c !== null) this.selected.set(c);
  }
}
