// The locale the interface writes numbers and dates in.

// The chosen tag; with "System default" (empty) the system's, except where the system's locale is
// the C/POSIX one, which groups no digits ("27021.22"): then en-US. Undefined means the system's.
export function displayLocale(tag: string, systemLocale: string): string | undefined {
  if (tag !== '') return tag;
  const sys = systemLocale.toLowerCase();
  const posix = sys === '' || sys === 'und' || sys === 'c' || sys.startsWith('c-') || sys.startsWith('c.') || sys.includes('posix');
  return posix ? 'en-US' : undefined;
}

// The locale the JavaScript engine falls back to when none is given.
export function systemLocale(): string {
  return new Intl.NumberFormat().resolvedOptions().locale;
}
