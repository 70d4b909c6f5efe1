import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MatCheckboxModule } from '@angular/material/checkbox';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';

export interface InstallerLicenseDialogData {
  title: string;
  text: string;
  checkboxLabel?: string;
  declineLabel?: string;
  acceptLabel?: string;
}

// The end-user agreement at first start: closes with true only through accept (enabled while the
// box is checked), false through decline.
@Component({
  selector: 'app-installer-license-dialog',
  imports: [MatDialogModule, MatButtonModule, MatCheckboxModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h2 mat-dialog-title>{{ data.title }}</h2>
    <mat-dialog-content>
      <p>Please review the license agreement before continuing.</p>
      <pre class="agreement">{{ data.text }}</pre>
      <mat-checkbox [checked]="agreed()" (change)="agreed.set($event.checked)">
        {{ data.checkboxLabel ?? 'I have read and agree to the license terms.' }}
      </mat-checkbox>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" (click)="ref.close(false)">{{ data.declineLabel ?? 'Decline and Quit' }}</button>
      <button mat-flat-button type="button" [disabled]="!agreed()" (click)="ref.close(true)">
        {{ data.acceptLabel ?? 'Accept and Continue' }}
      </button>
    </mat-dialog-actions>
  `,
  styles: `
    .agreement {
      max-height: 50vh;
      overflow: auto;
      white-space: pre-wrap;
      background: #f6f6f6;
      padding: 8px;
      font-family: Menlo, Consolas, 'DejaVu Sans Mono', monospace;
      font-size: 0.75rem;
      user-select: text;
    }
  `,
})
export class InstallerLicenseDialogComponent {
  readonly data = inject<InstallerLicenseDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<InstallerLicenseDialogComponent, boolean>>(MatDialogRef);
  readonly agreed = signal(false);
}
