// The download plan of an update offered by the release feed.
import type { UpdateCheckResult } from '../contract.generated';
import type { Loose } from '../models';

// An offered update as the page reads it (the core's record; its keys beyond the versions may be
// missing).
export type UpdateRecord = Loose<UpdateCheckResult, 'rid' | 'date' | 'body' | 'rawJson' | 'selfUpdatable'>;

export interface UpdaterDownloadPlan {
  version: string;
  currentVersion: string;
  publishedAt: string | null;
  notes: string | null;
  downloadUrl: string | null;
  downloadBytes: number | null;
}

export const kOwnPlatform = 'linux-x86_64';

const kSizeKeys = ['size', 'downloadSize', 'download_size', 'contentLength', 'content_length'];

// A byte count: a finite number not below 0, or a text that reads as one once commas, white space
// and underscores are removed.
export function usableByteCount(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) && value >= 0 ? value : null;
  if (typeof value !== 'string') return null;
  const cleaned = value.trim().replace(/[,\s_]/g, '');
  if (cleaned === '') return null;
  const n = Number(cleaned);
  return Number.isFinite(n) && n >= 0 ? n : null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const textUrl = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);

function sizeOf(doc: Record<string, unknown>): number | null {
  for (const key of kSizeKeys) {
    const n = usableByteCount(doc[key]);
    if (n !== null) return n;
  }
  return null;
}

export function getUpdaterDownloadPlan(update: UpdateRecord): UpdaterDownloadPlan {
  const plan: UpdaterDownloadPlan = {
    version: update.version,
    currentVersion: update.currentVersion,
    publishedAt: update.date ?? null,
    notes: update.body ?? null,
    downloadUrl: null,
    downloadBytes: null,
  };
  const doc = isObject(update.rawJson) ? update.rawJson : {};
  plan.downloadUrl = textUrl(doc['url']);
  plan.downloadBytes = sizeOf(doc);
  if (plan.downloadUrl !== null && plan.downloadBytes !== null) return plan;
  const platforms = doc['platforms'];
  if (!isObject(platforms)) return plan;
  // This build's own platform first, then the others in feed order.
  const entries = Object.entries(platforms).sort(([a], [b]) => Number(b === kOwnPlatform) - Number(a === kOwnPlatform));
  for (const [, entry] of entries) {
    if (!isObject(entry)) continue;
    if (plan.downloadUrl === null) plan.downloadUrl = textUrl(entry['url']) ?? textUrl(entry['downloadUrl']);
    if (plan.downloadBytes === null) plan.downloadBytes = sizeOf(entry);
    if (plan.downloadUrl !== null && plan.downloadBytes !== null) break;
  }
  return plan;
}
