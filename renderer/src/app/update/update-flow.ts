// The software update started from the About dialog: check, confirm, download and install.
import { Injectable, inject } from '@angular/core';

import { BACKEND } from '../core/backend';
import { DialogsService } from '../dialogs/dialogs.service';
import { FailuresService } from '../dialogs/failures.service';
import { ProgressDialogComponent } from '../dialogs/progress-dialog.component';
import { errorText } from '../logic/common/errors';
import {
  DownloadProgress,
  isNewerBuild,
  kDownloadPageUrl,
  latestVersionDetails,
  newerBuildMessage,
  notOwnedMessage,
  updateConfirmMessage,
} from '../logic/settings/update-texts';
import { usableByteCount } from '../logic/settings/update-plan';
import { swallowed } from '../logic/common/page-log';

const kWidth = 'min(620px, 95vw)';

@Injectable({ providedIn: 'root' })
export class UpdateFlowService {
  private readonly backend = inject(BACKEND);
  private readonly dialogs = inject(DialogsService);
  private readonly failures = inject(FailuresService);
  private running = false;

  // One flow at a time: a request while one runs is ignored.
  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await this.run();
    } catch (err) {
      this.failures.show('Update Check Failed', 'Could not check for updates right now.', errorText(err));
    } finally {
      this.running = false;
    }
  }

  private openProgress(title: string, label: string, message: string) {
    const ref = this.dialogs.dialog.open(ProgressDialogComponent, { width: '480px', maxWidth: '95vw', disableClose: true, data: { title } });
    ref.componentInstance.setIndeterminate(label, message);
    return ref;
  }

  private async run(): Promise<void> {
    const checking = this.openProgress('Software Update', 'Checking for updates...', 'Contacting update service.');
    let update;
    try {
      update = await this.backend.checkForUpdates();
    } finally {
      checking.close();
    }
    if (!update) {
      await this.noUpdate();
      return;
    }
    const plan = this.backend.getUpdaterDownloadPlan(update);
    if (plan.downloadUrl !== null && plan.downloadBytes === null) {
      // A probe that fails leaves the size unknown; it does not end the update.
      const probed = await this.backend.getUrlContentLengthHead(plan.downloadUrl).catch(swallowed('update', null));
      plan.downloadBytes = usableByteCount(probed);
    }
    if (update.selfUpdatable === false) {
      const { message, details } = notOwnedMessage(plan);
      await this.dialogs.closed(this.dialogs.openInfoDialog('Update Available', message, details, { width: kWidth }));
      return;
    }
    const confirm = this.dialogs.openConfirm(
      { title: 'Update Available', message: updateConfirmMessage(plan), confirmLabel: 'Download and Install', cancelLabel: 'Cancel' },
      { autoFocus: false, disableClose: true, width: kWidth, maxWidth: '95vw' },
    );
    if (!(await this.dialogs.closed(confirm))) return;

    const progress = this.openProgress('Application Update', 'Preparing update download...', 'Waiting for updater progress.');
    const tracker = new DownloadProgress();
    try {
      await this.backend.downloadAndInstallUpdate(update.rid, (e) => {
        const view = tracker.view(e.event, e.data);
        const dialog = progress.componentInstance;
        if (view.kind === 'percent') dialog.setProgress(view.percent, view.title, view.message);
        else if (view.kind === 'indeterminate') dialog.setIndeterminate(view.title, view.message);
        else dialog.progressTitle.set(view.title);
      });
    } finally {
      progress.close();
    }
  }

  private async noUpdate(): Promise<void> {
    const [version, build, feed] = await Promise.all([
      this.backend.getAppVersion(),
      this.backend.getBuildNumber(),
      this.backend.getReleaseFeedMetadata().catch(swallowed('update', null)),
    ]);
    if (feed && isNewerBuild(version, build, feed)) {
      const prompt = this.dialogs.openConfirm(
        { title: 'Update Available', message: newerBuildMessage(version, build, feed), confirmLabel: 'Open Download Page', cancelLabel: 'Cancel' },
        { autoFocus: false, width: kWidth, maxWidth: '95vw' },
      );
      if (await this.dialogs.closed(prompt)) await this.backend.openUrl(kDownloadPageUrl);
      return;
    }
    this.dialogs.openInfoDialog('Update Check', 'You are already running the latest version.', latestVersionDetails(version, build));
  }
}
