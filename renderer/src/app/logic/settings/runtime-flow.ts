// The JavaScript runtime's install, reinstall and uninstall as the About and Settings dialogs run
// them: the status texts, the confirmation, the progress dialog and its waits, the closing details.
import { megabytes, runtimePhaseLabel } from '../common/dialog-texts';
import { errorText } from '../common/errors';
import { swallowed } from '../common/page-log';
import type { JsRuntimeDownloadPlan, JsRuntimeOperationResult, JsRuntimeProgressOut, JsRuntimeStatus } from '../contract.generated';

// What the flow reads of the core's records (any key may be missing).
export type RuntimeStatus = Partial<JsRuntimeStatus>;
export type RuntimePlan = Pick<JsRuntimeDownloadPlan, 'platform' | 'runtimeVersion' | 'totalDownloadBytes' | 'components'>;
export type RuntimeOperationResult = Partial<Omit<JsRuntimeOperationResult, 'runtimeVersion'>>;
export type RuntimeProgress = Partial<JsRuntimeProgressOut>;

export interface RuntimeConfirmData {
  title: string;
  message: string;
  components: { name: string; sizeLabel: string }[];
  totalLabel: string;
  runtimeVersion: string;
  platform: string;
}

export interface ProgressPort {
  setIndeterminate(title: string, message: string): void;
  setProgress(percent: number, title: string, message: string): void;
  close(): void;
}

// What the flow needs from the page; each dialog opener resolves when its dialog closes.
export interface RuntimeFlowPorts {
  getStatus(): Promise<RuntimeStatus>;
  getPlan(request: { forceReinstall: boolean }): Promise<RuntimePlan>;
  install(request: { forceReinstall: boolean }): Promise<RuntimeOperationResult>;
  uninstall(): Promise<RuntimeOperationResult>;
  // Resolves with the unsubscribe function once the subscription is in place.
  subscribe(onProgress: (event: RuntimeProgress) => void): Promise<() => void>;
  confirm(data: RuntimeConfirmData): Promise<boolean>;
  openProgress(title: string): ProgressPort;
  info(message: string, details: string): void;
  // Two display frames.
  frames(): Promise<void>;
  sleep(ms: number): Promise<void>;
  now(): number;
  setBusy(busy: boolean): void;
}

export const kRuntimeInfoTitle = 'JavaScript Runtime';
export const kPlanFailed = 'Failed to load runtime download plan from manifest.';
export const kInstallDone = 'Runtime install/reinstall command completed. See details below.';
export const kInstallFailed = 'Runtime installation failed.';
export const kUninstallDone = 'Runtime uninstall command completed. See details below.';
export const kUninstallFailed = 'Runtime uninstall failed. See details below.';
// The headlines the page shows as failures (through its one failure path).
export const kFailureHeadlines: ReadonlySet<string> = new Set([kPlanFailed, kInstallFailed, kUninstallFailed]);
const kWaiting = 'Waiting for progress updates from backend.';
// The wait after the progress dialog appears, and the least time it stays on screen.
export const kSettleMs = 180;
export const kMinimumShownMs = 300;

export const isInstalled = (s: RuntimeStatus | null | undefined): boolean => s?.state === 'installed';

export function runtimeSummary(s: RuntimeStatus | null | undefined): string {
  if (!s) return 'Unknown';
  if (s.supported === false) return 'Not supported on this runtime';
  if (isInstalled(s)) return `Installed via ${s.source ?? ''}`;
  return 'Not installed';
}

// What the sidecar runs with when no runtime is installed: the system's Node.js and browser, or
// why they cannot serve. Null while a runtime folder is in use (its paths are shown instead) or
// when the core reported nothing about the system.
export function runtimeInUse(s: RuntimeStatus | null | undefined): string | null {
  const sys = s?.systemRuntime;
  if (!sys || isInstalled(s)) return null;
  if (sys.usable) return `System Node.js ${sys.nodeVersion ?? ''} (${sys.nodePath ?? ''}) with ${sys.browserPath ?? ''}`;
  const reasons: string[] = [];
  if (!sys.nodePath) reasons.push('no Node.js found on the search path');
  else if (!sys.nodeVersion) reasons.push(`${sys.nodePath} did not report a Node.js version`);
  else if (!sys.nodeRecentEnough) reasons.push(`Node.js ${sys.nodeVersion} (${sys.nodePath}) is older than ${sys.lowestNodeVersion ?? ''}`);
  if (!sys.browserFound) reasons.push(`no Chromium at ${sys.browserPath ?? ''}`);
  return `None usable: ${reasons.join('; ')}`;
}

// The rows beside the status when an install path is known.
export function runtimePathRows(installPath: string | null | undefined): { label: string; value: string }[] {
  if (!installPath) return [];
  const sep = installPath.includes('\\') ? '\\' : '/';
  const cut = installPath.lastIndexOf(sep);
  const folder = cut >= 0 ? installPath.slice(0, cut) : '';
  return [
    { label: 'NodeJs', value: installPath },
    { label: 'Chromium Headless', value: `${folder}${sep}chromium` },
    { label: 'Playwright', value: `${folder}${sep}node_modules` },
  ];
}

// A build whose runtime install has no download server to ask (the core's status says so): the
// system's Node.js and Chromium packages serve script-rendered servers instead.
export const kNoDownloadServer = 'No download server is configured for the JavaScript runtime in this build.';
export const kUseSystemPackages =
  "Install the nodejs package instead (sudo apt install nodejs chromium): script-rendered servers then run with the system's Node.js and Chromium.";
export const kNoDownloadServerText = `${kNoDownloadServer} ${kUseSystemPackages}`;
export const hasDownloadServer = (s: RuntimeStatus | null | undefined): boolean => s?.downloadServerConfigured !== false;

export const installButtonLabel = (s: RuntimeStatus | null | undefined): string =>
  isInstalled(s) ? 'Reinstall JavaScript Runtime' : 'Install JavaScript Runtime';

export function canInstall(s: RuntimeStatus | null | undefined, busy: boolean): boolean {
  return !busy && !!s && s.supported !== false && hasDownloadServer(s);
}

// Only a runtime this program installed into its own data folder can be removed here.
export function canUninstall(s: RuntimeStatus | null | undefined, busy: boolean): boolean {
  return !busy && !!s && s.supported !== false && isInstalled(s) && s.source === 'userData';
}

export function confirmData(plan: RuntimePlan, reinstall: boolean): RuntimeConfirmData {
  return {
    title: reinstall ? 'Confirm Runtime Reinstall' : 'Confirm Runtime Install',
    message: reinstall ? 'Reinstallation will download the following components:' : 'Installation will download the following components:',
    components: (plan.components ?? []).map((c) => ({ name: c.name, sizeLabel: megabytes(c.downloadBytes) })),
    totalLabel: megabytes(plan.totalDownloadBytes),
    runtimeVersion: plan.runtimeVersion,
    platform: plan.platform,
  };
}

const orNa = (v: string | null | undefined): string => (v === null || v === undefined || v === '' ? 'n/a' : v);

// The closing details: the status lines, an empty line, then the operation's lines; a command that
// failed outright reports its error text.
export function resultDetails(
  status: RuntimeStatus | null,
  outcome: { result: RuntimeOperationResult } | { error: string },
  kind: 'Install' | 'Uninstall',
): string {
  const head = status
    ? [
        `Runtime state: ${status.state ?? ''}`,
        `Platform: ${status.platform ?? ''}`,
        `Resolution source: ${status.source ?? ''}`,
        `Node command: ${status.nodeCommand ?? ''}`,
        `Install path: ${orNa(status.installPath)}`,
      ]
    : ['Runtime status is currently unavailable.'];
  const tail =
    'result' in outcome
      ? [
          `${kind} status: ${outcome.result.status ?? ''}`,
          `Operation ID: ${outcome.result.operationId ?? ''}`,
          `Error code: ${orNa(outcome.result.errorCode)}`,
          `Error: ${orNa(outcome.result.errorMessage)}`,
        ]
      : [`${kind} status: failed`, 'Operation ID: n/a', 'Error code: n/a', `Error: ${outcome.error}`];
  return [...head, '', ...tail].join('\n');
}

function progressHandler(progress: ProgressPort): (event: RuntimeProgress) => void {
  return (event) => {
    const label = runtimePhaseLabel(event.phase);
    const message = String(event.message ?? '');
    const percent = event.percent;
    if (typeof percent === 'number' && Number.isFinite(percent)) progress.setProgress(percent, label, message);
    else progress.setIndeterminate(label, message);
  };
}

// Runs one operation under the progress dialog: subscribes before the command and unsubscribes
// after it, keeps the dialog up for the least time, then reads the status again and reports.
async function runOperation(
  ports: RuntimeFlowPorts,
  title: string,
  preparing: () => string,
  command: () => Promise<RuntimeOperationResult>,
  held: RuntimeStatus | null,
  kind: 'Install' | 'Uninstall',
): Promise<RuntimeStatus | null> {
  const progress = ports.openProgress(title);
  const opened = ports.now();
  progress.setIndeterminate(preparing(), kWaiting);
  let outcome: { result: RuntimeOperationResult } | { error: string };
  let unsubscribe: () => void = () => undefined;
  ports.setBusy(true);
  try {
    await ports.frames();
    await ports.sleep(kSettleMs);
    unsubscribe = await ports.subscribe(progressHandler(progress));
    progress.setIndeterminate(preparing(), kWaiting);
    outcome = { result: await command() };
  } catch (err) {
    outcome = { error: errorText(err) };
  } finally {
    unsubscribe();
    const left = kMinimumShownMs - (ports.now() - opened);
    if (left > 0) await ports.sleep(left);
    progress.close();
    ports.setBusy(false);
  }
  const now = await ports.getStatus().catch(swallowed('runtime', null));
  const status = now ?? held;
  // An install command that failed outright is headlined as a failure; so is an uninstall that failed
  // outright or answered "failed" (another operation running, nothing to remove, or the runtime still
  // there afterwards): the runtime is not gone. The details carry the error either way.
  const headline =
    kind === 'Install'
      ? 'error' in outcome
        ? kInstallFailed
        : kInstallDone
      : 'error' in outcome || outcome.result.status === 'failed'
        ? kUninstallFailed
        : kUninstallDone;
  ports.info(headline, resultDetails(status, outcome, kind));
  return status;
}

// Install or reinstall; resolves with the status to show afterwards (the held one when nothing ran).
export async function runRuntimeInstall(ports: RuntimeFlowPorts, held: RuntimeStatus | null): Promise<RuntimeStatus | null> {
  let status = held;
  if (!status) status = await ports.getStatus().catch(swallowed('runtime', null));
  if (status && !hasDownloadServer(status)) {
    ports.info(kNoDownloadServer, kUseSystemPackages);
    return status;
  }
  const reinstall = isInstalled(status);
  let plan: RuntimePlan;
  try {
    plan = await ports.getPlan({ forceReinstall: reinstall });
  } catch (err) {
    ports.info(kPlanFailed, errorText(err));
    return status;
  }
  if (!(await ports.confirm(confirmData(plan, reinstall)))) return status;
  return runOperation(
    ports,
    'Installing JavaScript Runtime',
    () => (reinstall ? 'Preparing runtime reinstallation...' : 'Preparing runtime installation...'),
    () => ports.install({ forceReinstall: reinstall }),
    status,
    'Install',
  );
}

export function runRuntimeUninstall(ports: RuntimeFlowPorts, held: RuntimeStatus | null): Promise<RuntimeStatus | null> {
  return runOperation(
    ports,
    'Uninstalling JavaScript Runtime',
    () => 'Preparing runtime uninstall...',
    () => ports.uninstall(),
    held,
    'Uninstall',
  );
}
