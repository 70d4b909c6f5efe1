import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

import { BACKEND } from '../core/backend';
import { megabytes, runtimePhaseLabel } from '../logic/dialog-texts';
import { errorText } from '../logic/errors';
import { DialogsService } from './dialogs.service';
import { LicensesDialogComponent } from './licenses-dialog.component';
import { ProgressDialogComponent } from './progress-dialog.component';
import { RuntimeDownloadConfirmDialogComponent } from './runtime-download-confirm-dialog.component';

export interface AboutDialogData {
  appName: string;
  version: string;
  buildNumber: string;
  iconDataUrl: string;
  // The software-update action; does nothing until the update flow exists.
  onUpdate?: () => void;
}

interface RuntimeStatus {
  supported?: boolean;
  state?: string;
  platform?: string;
  source?: string;
}

@Component({
  selector: 'app-about-dialog',
  imports: [MatDialogModule, MatButtonModule, MatIconModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="title-row">
      <h2 mat-dialog-title>About</h2>
      <button mat-icon-button type="button" aria-label="Close dialog" (click)="ref.close()"><mat-icon>close</mat-icon></button>
    </div>
    <mat-dialog-content class="dialog-content-selectable">
      <div class="head">
        @if (data.iconDataUrl) {<img class="icon" [src]="data.iconDataUrl" alt="Application icon" />}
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
    .title-row { display: flex; align-items: center; justify-content: space-between; padding-right: 8px; }
    .head { display: flex; gap: 16px; align-items: center; margin-bottom: 12px; }
    .icon { width: 54px; height: 54px; }
    .name { font-size: 1.2rem; font-weight: 500; }
    .actions { display: flex; flex-direction: column; gap: 8px; margin-top: 12px; align-items: flex-start; }
  `,
})
export class AboutDialogComponent {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  readonly data = inject<AboutDialogData>(MAT_DIALOG_DATA);
  readonly ref = inject(MatDialogRef);
  readonly runtime = signal<RuntimeStatus | null>(null);
  readonly installing = signal(false);

  constructor() {
    void this.readRuntime();
  }

  private async readRuntime(): Promise<void> {
    try {
      this.runtime.set((await this.backend.getJsRuntimeStatus()) as RuntimeStatus);
    } catch {
      this.runtime.set(null);
    }
  }

  async openLicenses(): Promise<void> {
    const content = await this.backend.getOssLicensesText().catch((err) => errorText(err));
    this.dialogs.dialog.open(LicensesDialogComponent, { data: { content }, autoFocus: false, width: 'min(980px, 96vw)', maxWidth: '96vw' });
  }

  private info(message: string, details: string): void {
    this.dialogs.openInfoDialog('JavaScript Runtime', message, details, { width: '560px', maxWidth: '95vw' });
  }

  async installRuntime(): Promise<void> {
    const status = this.runtime();
    if (!status?.supported || this.installing()) return;
    const forceReinstall = status.state === 'installed';
    let plan: { runtimeVersion: string; platform: string; totalDownloadBytes: number; components: { name: string; downloadBytes: number }[] };
    try {
      plan = (await this.backend.getJsRuntimeDownloadPlan({ forceReinstall })) as typeof plan;
    } catch (err) {
      this.info('Failed to load runtime download plan from manifest.', errorText(err));
      return;
    }
    const confirm = this.dialogs.dialog.open(RuntimeDownloadConfirmDialogComponent, {
      width: '560px',
      maxWidth: '95vw',
      disableClose: true,
      data: {
        title: forceReinstall ? 'Confirm Runtime Reinstall' : 'Confirm Runtime Install',
        message: forceReinstall
          ? 'Reinstallation will download the following components:'
          : 'Installation will download the following components:',
        components: plan.components.map((c) => ({ name: c.name, sizeLabel: megabytes(c.downloadBytes) })),
        totalLabel: megabytes(plan.totalDownloadBytes),
        runtimeVersion: plan.runtimeVersion,
        platform: plan.platform,
      },
    });
    if (!(await this.dialogs.closed(confirm))) return;

    const progress = this.dialogs.dialog.open(ProgressDialogComponent, {
      width: '480px',
      disableClose: true,
      data: { title: 'Installing JavaScript Runtime' },
    });
    progress.componentInstance.setIndeterminate(
      forceReinstall ? 'Preparing runtime reinstallation...' : 'Preparing runtime installation...',
      'Waiting for progress updates from backend.',
    );
    this.installing.set(true);
    let unsubscribe: () => void = () => undefined;
    let result: Record<string, unknown>;
    try {
      unsubscribe = await this.backend.onJsRuntimeProgressAsync((p) => {
        const label = runtimePhaseLabel(String(p['phase'] ?? ''));
        const message = String(p['message'] ?? '');
        if (typeof p['percent'] === 'number') progress.componentInstance.setProgress(p['percent'], label, message);
        else progress.componentInstance.setIndeterminate(label, message);
      });
      result = await this.backend.installJsRuntime({ forceReinstall });
    } catch (err) {
      this.info('Runtime installation failed.', errorText(err));
      return;
    } finally {
      unsubscribe();
      progress.close();
      this.installing.set(false);
    }
    await this.readRuntime();
    const now = this.runtime() ?? {};
    this.info(
      'Runtime install/reinstall command completed. See details below.',
      [
        `Runtime state: ${now.state ?? ''}`,
        `Platform: ${now.platform ?? ''}`,
        `Resolution source: ${now.source ?? ''}`,
        `Install status: ${String(result['status'] ?? '')}`,
        `Operation ID: ${String(result['operationId'] ?? '')}`,
        `Error: ${result['errorMessage'] ? String(result['errorMessage']) : 'n/a'}`,
      ].join('\n'),
    );
  }
}
