// Texts and figures of the shared dialogs.
import { RuntimePhase, isRuntimePhase } from '../contract.generated';

// A progress value rounded and held between 0 and 100.
export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

const kPhaseLabels: Record<RuntimePhase, string> = {
  [RuntimePhase.starting]: 'Starting...',
  [RuntimePhase.downloading_manifest]: 'Downloading manifest...',
  [RuntimePhase.downloading_archive]: 'Downloading runtime...',
  [RuntimePhase.verifying_signature]: 'Verifying signature...',
  [RuntimePhase.verifying_checksum]: 'Verifying checksum...',
  [RuntimePhase.extracting]: 'Extracting runtime...',
  [RuntimePhase.activating]: 'Activating runtime...',
  [RuntimePhase.removing_runtime]: 'Removing active runtime...',
  [RuntimePhase.removing_backup]: 'Removing runtime backup...',
  [RuntimePhase.finalizing]: 'Finalizing...',
  [RuntimePhase.completed]: 'Completed',
  [RuntimePhase.failed]: 'Failed',
  [RuntimePhase.cancelled]: 'Cancelled',
};

// The label of a progress event's phase; a phase of no known name (or none) has the general label.
export function runtimePhaseLabel(phase: string | null | undefined): string {
  return typeof phase === 'string' && isRuntimePhase(phase) ? kPhaseLabels[phase] : 'Runtime installation';
}

// Bytes as megabytes with two decimals.
export function megabytes(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(2)} MB`;
}

// A confirmation whose action destroys data ("Delete", "Delete All"…; "Delete" is the default
// label): its dialog starts on Cancel, so that Enter after the Delete key does not delete at once.
export function startsOnCancel(confirmLabel: string | undefined, showCancel: boolean | undefined): boolean {
  return showCancel !== false && (confirmLabel ?? 'Delete').startsWith('Delete');
}
