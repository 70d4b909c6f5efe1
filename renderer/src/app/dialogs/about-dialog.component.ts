import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

import { BACKEND } from '../core/backend';
import { errorText } from '../logic/common/errors';
import { runRuntimeInstall, type RuntimeStatus } from '../logic/settings/runtime-flow';
import { FailuresService } from './failures.service';
import { DialogsService } from './dialogs.service';
import { LicensesDialogComponent } from './licenses-dialog.component';
import { runtimeFlowPorts } from './runtime-flow-ports';
import { DialogTitleComponent } from './dialog-title.component';

export interface AboutDialogData {
  appName: string;
  version: string;
  buildNumber: string;
  iconDataUrl: string;
  // The software-update action.
  onUpdate?: () => void;
}

@Component({
  selector: 'app-about-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title title="About" (closed)="ref.close()" />
    <mat-dialog-content class="dialog-content-selectable">
      <div class="head">
        @if (data.iconDataUrl) {
          <img class="icon" [src]="data.iconDataUrl" alt="Application icon" />
        }
        <div>
          <div class="name">{{ data.appName }}</div>
          <div>Version {{ data.version }}</div>
          <div>Build {{ data.buildNumber }}</div>
        </div>
      </div>
      <button mat-button type="button" (click)="openLicenses()">Open-Source SW Licenses</button>
      <div class="actions">
        <button mat-stroked-button type="button" (click)="data.onUpdate?.()">Software Update</button>
        @if (runtime()?.supported) {
          <button mat-stroked-button type="button" [disabled]="installing()" (click)="installRuntime()">
            {{ runtime()?.state === 'installed' ? 'Reinstall JavaScript Runtime' : 'Install JavaScript Runtime' }}
          </button>
        }
      </div>
    </mat-dialog-content>
    <mat-dialog-actions align="end"><button mat-flat-button type="button" (click)="ref.close()">Close</button></mat-dialog-actions>
  `,
  styles: `
    .head {
      display: flex;
      gap: 16px;
      align-items: center;
      margin-bottom: 12px;
    }
    .icon {
      width: 54px;
      height: 54px;
    }
    .name {
      font-size: 1.2rem;
      font-weight: 500;
    }
    .actions {
      display: flex;
      flex-direction: column;
      gap: 8px;
      margin-top: 12px;
      align-items: flex-start;
    }
  `,
})
export class AboutDialogComponent {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  readonly data = inject<AboutDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject(MatDialogRef);
  readonly runtime = signal<RuntimeStatus | null>(null);
  readonly installing = signal(false);

  constructor() {
    void this.readRuntime();
  }

  private async readRuntime(): Promise<void> {
    try {
      this.runtime.set(await this.backend.getJsRuntimeStatus());
    } catch {
      this.runtime.set(null);
    }
  }

  async openLicenses(): Promise<void> {
    const content = await this.backend.getOssLicensesText().catch((err) => errorText(err));
    this.dialogs.dialog.open(LicensesDialogComponent, { data: { content }, autoFocus: false, width: 'min(980px, 96vw)', maxWidth: '96vw' });
  }

  async installRuntime(): Promise<void> {
    const status = this.runtime();
    if (!status?.supported || this.installing()) return;
    const after = await runRuntimeInstall(
      runtimeFlowPorts(this.backend, this.dialogs, this.failures, (busy) => this.installing.set(busy)),
      status,
    );
    this.runtime.set(after);
  }
}
