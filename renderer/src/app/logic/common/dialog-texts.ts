// Texts and figures of the shared dialogs.

// A progress value rounded and held between 0 and 100.
export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

const kPhaseLabels: Record<string, string> = {
  starting: 'Starting...',
  downloading_manifest: 'Downloading manifest...',
  downloading_archive: 'Downloading runtime...',
  verifying_signature: 'Verifying signature...',
  verifying_checksum: 'Verifying checksum...',
  extracting: 'Extracting runtime...',
  activating: 'Activating runtime...',
  removing_runtime: 'Removing active runtime...',
  removing_backup: 'Removing runtime backup...',
  finalizing: 'Finalizing...',
  completed: 'Completed',
  failed: 'Failed',
  cancelled: 'Cancelled',
};

export function runtimePhaseLabel(phase: string): string {
  return Object.hasOwn(kPhaseLabels, phase) ? kPhaseLabels[phase] : 'Runtime installation';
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
