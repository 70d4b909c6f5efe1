import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatFormFieldModule } from '@angular/material/form-field';
import { MatIconModule } from '@angular/material/icon';
import { MatInputModule } from '@angular/material/input';

import { copyNameError } from '../logic/quotes/live-evaluation';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface ServerCopyNameData {
  suggestion: string;
  existing: readonly string[];
}

// Asks for the name of a server copy; closes with the trimmed name, or nothing.
@Component({
  selector: 'app-server-copy-name-dialog',
  imports: [DialogTitleComponent, FormsModule, MatDialogModule, MatButtonModule, MatFormFieldModule, MatInputModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="Save Server Copy" (closed)="ref.close()" />
    <form (ngSubmit)="submit()">
      <mat-dialog-content>
        <mat-form-field class="full">
          <mat-label>Server copy name</mat-label>
          <input matInput name="copyName" cdkFocusInitial [ngModel]="name()" (ngModelChange)="edit($event)" />
          @if (error(); as e) {
            <mat-hint class="error" role="alert">{{ e }}</mat-hint>
          }
        </mat-form-field>
      </mat-dialog-content>
      <mat-dialog-actions align="end">
        <button mat-button type="button" (click)="ref.close()">Cancel</button>
        <button mat-flat-button type="submit">Save Copy</button>
      </mat-dialog-actions>
    </form>
  `,
  styles: `
    .full {
      width: 100%;
    }
    .error {
      color: #b3261e;
    }
  `,
})
export class ServerCopyNameDialogComponent {
  readonly data = inject<ServerCopyNameData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<ServerCopyNameDialogComponent, string>>(MatDialogRef);
  readonly name = signal(this.data.suggestion);
  readonly error = signal<string | null>(null);

  edit(value: string): void {
    this.name.set(value);
    this.error.set(null);
  }

  submit(): void {
    const error = copyNameError(this.name(), this.data.existing);
    if (error) {
      this.error.set(error);
      return;
    }
    this.ref.close(this.name().trim());
  }
}
