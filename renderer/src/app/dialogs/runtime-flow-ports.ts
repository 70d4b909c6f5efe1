// The page side of the runtime flow: the core's runtime commands and the shared dialogs.
import type { Backend } from '../core/backend';
import type { FailuresService } from './failures.service';
import type { RuntimeConfirmData, RuntimeFlowPorts } from '../logic/settings/runtime-flow';
import { kFailureHeadlines, kRuntimeInfoTitle } from '../logic/settings/runtime-flow';
import type { DialogsService } from './dialogs.service';
import { ProgressDialogComponent } from './progress-dialog.component';
import { RuntimeDownloadConfirmDialogComponent } from './runtime-download-confirm-dialog.component';

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function runtimeFlowPorts(backend: Backend, dialogs: DialogsService, failures: FailuresService, setBusy: (busy: boolean) => void): RuntimeFlowPorts {
  return {
    getStatus: () => backend.getJsRuntimeStatus(),
    getPlan: (request) => backend.getJsRuntimeDownloadPlan(request),
    install: (request) => backend.installJsRuntime(request),
    uninstall: () => backend.uninstallJsRuntime(),
    subscribe: (callback) => backend.onJsRuntimeProgressAsync(callback),
    confirm: async (data: RuntimeConfirmData) => {
      const ref = dialogs.dialog.open(RuntimeDownloadConfirmDialogComponent, { width: '560px', maxWidth: '95vw', disableClose: true, data });
      return (await dialogs.closed(ref)) === true;
    },
    openProgress: (title) => {
      const ref = dialogs.dialog.open(ProgressDialogComponent, { width: '480px', maxWidth: '95vw', disableClose: true, data: { title } });
      return {
        setIndeterminate: (t, m) => ref.componentInstance.setIndeterminate(t, m),
        setProgress: (p, t, m) => ref.componentInstance.setProgress(p, t, m),
        close: () => ref.close(),
      };
    },
    info: (message, details) => {
      const options = { width: '560px', maxWidth: '95vw', closeLabel: 'Close' };
      // A plan that could not be read, an install that failed outright and a failed uninstall are failures.
      if (kFailureHeadlines.has(message)) failures.show(kRuntimeInfoTitle, message, details, options);
      else dialogs.openInfoDialog(kRuntimeInfoTitle, message, details, options);
    },
    frames: async () => {
      await nextFrame();
      await nextFrame();
    },
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => performance.now(),
    setBusy,
  };
}
