// Texts and decisions of the software-update flow.
import { megabytes } from '../common/dialog-texts';
import { localWhen } from '../common/iso-date';
import { compareVersionTexts } from '../common/semver';
import type { ReleaseFeedMetadata } from '../contract.generated';
import type { Loose } from '../models';
import type { UpdaterDownloadPlan } from './update-plan';

// The release feed's metadata; its publication time may be left out.
export type FeedMetadata = Loose<ReleaseFeedMetadata, 'pubDate'>;

// "20YY-MM-DD HH:MM" (the build time in UTC) for a build number of exactly ten digits (after
// trimming), else null.
function buildDigitsText(buildNumber: string | null | undefined): string | null {
  const b = (buildNumber ?? '').trim();
  if (!/^[0-9]{10}$/.test(b)) return null;
  return `20${b.slice(0, 2)}-${b.slice(2, 4)}-${b.slice(4, 6)} ${b.slice(6, 8)}:${b.slice(8, 10)}`;
}

// The build date shown: the build time in the display zone, "YYYY-MM-DD HH:MM"; the UTC digits
// marked " UTC" when they name no valid time; null for a build number that is not ten digits.
export function buildDateText(buildNumber: string | null | undefined): string | null {
  const ms = buildTimeMs(buildNumber);
  if (ms !== null) return localWhen(new Date(ms).toISOString());
  const digits = buildDigitsText(buildNumber);
  return digits === null ? null : `${digits} UTC`;
}

// A publication time in the display zone; a text that does not read is shown as it is.
export const publishedText = (text: string | null | undefined): string => localWhen((text ?? '').trim());

// The build time in UTC milliseconds, or null when the number is not a valid date.
export function buildTimeMs(buildNumber: string | null | undefined): number | null {
  const text = buildDigitsText(buildNumber);
  if (text === null) return null;
  const [y, mo, d, h, mi] = [text.slice(0, 4), text.slice(5, 7), text.slice(8, 10), text.slice(11, 13), text.slice(14, 16)].map(Number);
  const ms = Date.UTC(y, mo - 1, d, h, mi);
  const back = new Date(ms);
  const valid = back.getUTCMonth() === mo - 1 && back.getUTCDate() === d && h < 24 && mi < 60;
  return valid ? ms : null;
}

// At most six trimmed, non-empty lines of the notes, then "..." when more follow; null when none.
export function notesPreview(notes: string | null | undefined): string | null {
  const lines = (notes ?? '')
    .replace(/\r\n/g, '\n')
    .trim()
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (lines.length === 0) return null;
  return [...lines.slice(0, 6), ...(lines.length > 6 ? ['...'] : [])].join('\n');
}

// True when the feed offers a newer build of the running version: same version, published after
// the build time.
export function isNewerBuild(runningVersion: string, buildNumber: string, feed: FeedMetadata | null): boolean {
  if (!feed || compareVersionTexts(runningVersion, feed.version) !== 0) return false;
  const pub = (feed.pubDate ?? '').trim();
  if (pub === '') return false;
  const built = buildTimeMs(buildNumber);
  const published = Date.parse(pub);
  return built !== null && Number.isFinite(published) && published > built;
}

export function sizeText(bytes: number | null | undefined): string {
  return typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0 ? megabytes(bytes) : 'Unknown size';
}

// The download page, opened for a newer build the self-updater does not offer.
export const kDownloadPageUrl = 'https://runtime.zentrova.invalid/ztv/';

// What the update offers, line by line: versions, size, publication time and the notes preview.
export function updateSummaryLines(plan: UpdaterDownloadPlan): string[] {
  const lines = [`Current version: ${plan.currentVersion}`, `Available version: ${plan.version}`, `Download size: ${sizeText(plan.downloadBytes)}`];
  if (plan.publishedAt) lines.push(`Published: ${publishedText(plan.publishedAt)}`);
  const preview = notesPreview(plan.notes);
  if (preview !== null) lines.push('', 'Release notes preview:', preview);
  return lines;
}

export function updateConfirmMessage(plan: UpdaterDownloadPlan): string {
  return [...updateSummaryLines(plan), '', 'Proceed with download and installation?'].join('\n');
}

// An installation this program does not own is updated by whatever installed it.
export function notOwnedMessage(plan: UpdaterDownloadPlan): { message: string; details: string } {
  return {
    message: `Version ${plan.version} is available. This installation is managed by a package manager; update it there.`,
    details: updateSummaryLines(plan).join('\n'),
  };
}

export function latestVersionDetails(version: string, buildNumber: string): string {
  const date = buildDateText(buildNumber);
  return date === null ? `Version: ${version}` : `Version: ${version}\nBuild date: ${date}`;
}

export function newerBuildMessage(version: string, buildNumber: string, feed: FeedMetadata): string {
  const date = buildDateText(buildNumber);
  return [
    `Current version: ${version}`,
    `Build: ${buildNumber}`,
    ...(date === null ? [] : [`Build date: ${date}`]),
    `Published: ${publishedText(feed.pubDate)}`,
    '',
    'A newer release was published for the same version. Open the download page now?',
  ].join('\n');
}

// What the progress dialog shows for one download event.
export type ProgressView =
  | { kind: 'indeterminate'; title: string; message: string }
  | { kind: 'percent'; percent: number; title: string; message: string }
  | { kind: 'label'; title: string };

// Follows the self-updater's events: "started" (contentLength), "progress" (chunkLength), "finished".
export class DownloadProgress {
  private total: number | null = null;
  private received = 0;

  view(event: string, data: Record<string, unknown> | null | undefined): ProgressView {
    const name = event.toLowerCase();
    const d = data ?? {};
    if (name === 'started') {
      const len = d['contentLength'];
      this.total = typeof len === 'number' && Number.isFinite(len) ? len : null;
      this.received = 0;
      if (this.total !== null && this.total > 0) {
        return { kind: 'percent', percent: 0, title: 'Downloading update...', message: `${megabytes(0)} / ${megabytes(this.total)}` };
      }
      return { kind: 'indeterminate', title: 'Downloading update...', message: 'Download size unavailable; still downloading.' };
    }
    if (name === 'progress') {
      const chunk = d['chunkLength'];
      this.received += typeof chunk === 'number' && Number.isFinite(chunk) ? chunk : 0;
      if (this.total !== null && this.total > 0) {
        return {
          kind: 'percent',
          percent: Math.min(100, (this.received / this.total) * 100),
          title: 'Downloading update...',
          message: `${megabytes(this.received)} / ${megabytes(this.total)}`,
        };
      }
      return { kind: 'indeterminate', title: 'Downloading update...', message: `${megabytes(this.received)} downloaded` };
    }
    if (name === 'finished') {
      return { kind: 'indeterminate', title: 'Installing update...', message: 'Download completed. Installing update...' };
    }
    return { kind: 'label', title: 'Updating application...' };
  }
}
