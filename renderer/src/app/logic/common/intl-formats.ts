// Locale formatters kept for reuse. Building one costs far more than formatting with it, and the
// chart formats the same few forms on every draw (axis labels, legend, tooltip, crosshair): one
// formatter per kind, locale and options, built in the page's time zone, which stays for the page's
// life. An unknown locale throws the same RangeError as building the formatter directly.
const kept = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();

// The formatter kept under `key`, made by `make` the first time. Keys of the forms below begin with
// "n[" and "d["; other callers choose keys that do not.
export function keptFormat<T extends Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let f = kept.get(key) as T | undefined;
  if (!f) {
    f = make();
    kept.set(key, f);
  }
  return f;
}

// `options` are written as literals, so equal options give equal keys.
export const numberFormatOf = (locale: string | undefined, options: Intl.NumberFormatOptions): Intl.NumberFormat =>
  keptFormat(`n${JSON.stringify([locale ?? null, options])}`, () => new Intl.NumberFormat(locale, options));

export const dateFormatOf = (locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat =>
  keptFormat(`d${JSON.stringify([locale ?? null, options])}`, () => new Intl.DateTimeFormat(locale, options));
