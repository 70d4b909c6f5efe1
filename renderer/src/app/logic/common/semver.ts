// Semantic versions (SemVer 2.0.0): the strict grammar and its precedence.

export interface SemVer {
  major: string;
  minor: string;
  patch: string;
  // Pre-release identifiers; empty for a release.
  pre: string[];
}

// A numeric identifier: "0" or digits without a leading zero.
const kNumber = '(0|[1-9][0-9]*)';
const kPreIdent = `(?:${kNumber.slice(1, -1)}|[0-9]*[A-Za-z-][0-9A-Za-z-]*)`;
const kBuildIdent = '[0-9A-Za-z-]+';
const kPattern = new RegExp(
  `^${kNumber}\\.${kNumber}\\.${kNumber}` + `(?:-(${kPreIdent}(?:\\.${kPreIdent})*))?` + `(?:\\+(${kBuildIdent}(?:\\.${kBuildIdent})*))?$`,
);

// The version read from the trimmed text, or null when it does not follow the grammar.
export function parseSemVer(text: string): SemVer | null {
  const m = kPattern.exec(text.trim());
  if (!m) return null;
  return { major: m[1], minor: m[2], patch: m[3], pre: m[4] === undefined ? [] : m[4].split('.') };
}

const isDigits = (s: string): boolean => /^[0-9]+$/.test(s);

// Numbers as digit strings without leading zeros: longer is larger, else text order.
function compareDigits(a: string, b: string): number {
  if (a.length !== b.length) return a.length < b.length ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

function compareIdentifiers(a: string, b: string): number {
  const an = isDigits(a);
  const bn = isDigits(b);
  if (an && bn) return compareDigits(a, b);
  if (an) return -1;
  if (bn) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareSemVer(a: SemVer, b: SemVer): number {
  for (const key of ['major', 'minor', 'patch'] as const) {
    const c = compareDigits(a[key], b[key]);
    if (c !== 0) return c;
  }
  if (a.pre.length === 0 || b.pre.length === 0) {
    return a.pre.length === b.pre.length ? 0 : a.pre.length === 0 ? 1 : -1;
  }
  for (let i = 0; i < Math.min(a.pre.length, b.pre.length); i += 1) {
    const c = compareIdentifiers(a.pre[i], b.pre[i]);
    if (c !== 0) return c;
  }
  return Math.sign(a.pre.length - b.pre.length);
}

// -1, 0 or 1 for two version texts; null when either does not read.
export function compareVersionTexts(a: string, b: string): number | null {
  const pa = parseSemVer(a);
  const pb = parseSemVer(b);
  return pa && pb ? compareSemVer(pa, pb) : null;
}
