import { Injectable, signal } from '@angular/core';

import { displayLocale, systemLocale } from '../logic/settings/display-locale';

export const LOCALE_OPTIONS: readonly { value: string; label: string }[] = [
  { value: '', label: 'System default' },
  { value: 'en-US', label: 'English (United States)' },
  { value: 'en-GB', label: 'English (United Kingdom)' },
  { value: 'de-DE', label: 'German (Germany)' },
  { value: 'de-CH', label: 'German (Switzerland)' },
  { value: 'fr-FR', label: 'French (France)' },
  { value: 'fr-CH', label: 'French (Switzerland)' },
  { value: 'it-IT', label: 'Italian (Italy)' },
  { value: 'it-CH', label: 'Italian (Switzerland)' },
  { value: 'es-ES', label: 'Spanish (Spain)' },
  { value: 'pt-BR', label: 'Portuguese (Brazil)' },
  { value: 'nl-NL', label: 'Dutch (Netherlands)' },
  { value: 'pl-PL', label: 'Polish (Poland)' },
  { value: 'ja-JP', label: 'Japanese (Japan)' },
  { value: 'zh-CN', label: 'Chinese (Simplified)' },
  { value: 'zh-TW', label: 'Chinese (Traditional)' },
];

// The display locale, held as `localeService`: the selected tag, or undefined for the system's
// (en-US where the system's is the C/POSIX locale).
@Injectable({ providedIn: 'root' })
export class LocaleService {
  private readonly tag = signal('');
  // Read on first use: the engine's first locale object loads its locale data, which costs more than
  // the page's other start-up work between two core calls (see readSystemLocale).
  private system: string | null = null;

  current(): string | undefined {
    return displayLocale(this.tag(), this.readSystemLocale());
  }

  // Reads the system's locale now, if not yet read; the start-up calls it while it waits for the core.
  readSystemLocale(): string {
    this.system ??= systemLocale();
    return this.system;
  }

  setLocale(tag: string): void {
    this.tag.set(tag ?? '');
  }
}
