// The settings dialog's form: its seven keys, their defaults, the proxy rule and the patches that
// Save and Reset All store.
import { layoutSettingsKeys, type AppSettings as StoredSettings } from '../contract.generated';
import type { AppSettings } from '../models';

export type SettingsForm = Pick<
  StoredSettings,
  'locale' | 'proxyUseSystem' | 'proxyEnabled' | 'proxyUrl' | 'proxyBypass' | 'disableIntradayQuoteStorage' | 'autoMirrorClearingTransaction'
>;

export const kFormDefaults: Readonly<SettingsForm> = Object.freeze({
  locale: '',
  proxyUseSystem: true,
  proxyEnabled: false,
  proxyUrl: '',
  proxyBypass: 'localhost,127.0.0.1',
  disableIntradayQuoteStorage: true,
  autoMirrorClearingTransaction: true,
});

export const kFormKeys = Object.keys(kFormDefaults) as (keyof SettingsForm)[];

// The view layout the portfolio screen keeps; Reset All stores them as not set.
export const kLayoutKeys = layoutSettingsKeys;

export const kResetQuestion = 'Reset all settings to defaults? This includes column order, widths, and the portfolio/chart split ratio.';
export const kUnreadNotice = 'Settings could not be read; nothing can be saved.';

// The form's values from stored settings: a key missing or of the wrong type keeps its default.
export function formFromSettings(settings: { readonly [K in keyof AppSettings]?: unknown } | null | undefined): SettingsForm {
  const form: SettingsForm = { ...kFormDefaults };
  if (!settings) return form;
  for (const key of kFormKeys) {
    const value = settings[key];
    if (typeof value === typeof kFormDefaults[key]) (form as unknown as Record<string, unknown>)[key] = value;
  }
  return form;
}

// The form once the stored settings arrive: their values, except the keys the person already
// changed while they were being read, which keep what was entered.
export function formAfterRead(
  settings: { readonly [K in keyof AppSettings]?: unknown } | null | undefined,
  current: SettingsForm,
  edited: ReadonlySet<keyof SettingsForm>,
): SettingsForm {
  const form = formFromSettings(settings);
  for (const key of edited) (form as unknown as Record<string, unknown>)[key] = current[key];
  return form;
}

// A manual proxy that is switched on needs an address.
export function proxyUrlMissing(form: SettingsForm): boolean {
  return !form.proxyUseSystem && form.proxyEnabled && form.proxyUrl.trim() === '';
}

// Why the manual proxy's address cannot be used, while the manual proxy is in use: null when it is
// fine, and when it is missing (the field shows as invalid without a text then). An address is a
// host with an optional port and optional "user:password@", optionally after "http://", "https://", "socks4://", "socks4a://",
// "socks5://" or "socks5h://"; nothing else may follow but a "/".
export function proxyUrlProblem(form: SettingsForm): string | null {
  if (form.proxyUseSystem || !form.proxyEnabled) return null;
  const text = form.proxyUrl.trim();
  if (text === '') return null;
  const refused = 'Not a proxy URL: write it like http://proxy.example.com:8080';
  if (/\s/.test(text)) return refused;
  const scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(text)?.[1]?.toLowerCase();
  if (scheme !== undefined && !['http', 'https', 'socks4', 'socks4a', 'socks5', 'socks5h'].includes(scheme)) {
    return `Unsupported proxy scheme "${scheme}": use http, https, socks4, socks4a, socks5 or socks5h`;
  }
  let url: URL;
  try {
    url = new URL(scheme === undefined ? `http://${text}` : text.replace(/^[^:]+/, 'http'));
  } catch {
    return refused;
  }
  if (url.hostname === '' || (url.pathname !== '/' && url.pathname !== '') || url.search !== '' || url.hash !== '') {
    return refused;
  }
  return null;
}

// The patch Save stores: the seven form keys, hidden fields included.
export function savePatch(form: SettingsForm): Partial<AppSettings> {
  const patch: Partial<AppSettings> = {};
  for (const key of kFormKeys) patch[key] = form[key] as never;
  return patch;
}

// The patch Reset All stores: the defaults, and the layout keys as not set (null).
export function resetPatch(): Partial<AppSettings> {
  const patch: Record<string, unknown> = savePatch({ ...kFormDefaults });
  for (const key of kLayoutKeys) patch[key] = null;
  return patch;
}
