// The chart's default range as kept in the settings (`portfolioChartDefaultRange`).
import type { AppSettings } from '../models';
import { normalizeChartRange, type ChartChoice } from './ranges';

export interface RangeSettingsIo {
  getSettings(): Promise<AppSettings>;
  // Lays the patch over the settings as they are at the time of writing.
  updateSettings(patch: Partial<AppSettings>): Promise<AppSettings>;
}

export const kRangeReadFailed = '[price-chart] failed to read persisted chart range:';
export const kRangeStoreFailed = '[price-chart] failed to persist chart range setting:';

// Reads once (concurrent readers share the read; a failed read is logged, answers the remembered
// range and is tried again next time) and writes only what differs, as a patch of the one key so
// that settings changed elsewhere meanwhile stay as they are. Never rejects.
export class ChartRangeStore {
  private remembered: ChartChoice = 'Max';
  private settled = false;
  private reading: Promise<ChartChoice> | null = null;

  constructor(
    private readonly io: RangeSettingsIo,
    private readonly log: Pick<Console, 'warn'> = console,
  ) {}

  get current(): ChartChoice {
    return this.remembered;
  }

  read(): Promise<ChartChoice> {
    if (this.settled) return Promise.resolve(this.remembered);
    this.reading ??= this.io
      .getSettings()
      .then(
        (settings) => {
          this.remembered = normalizeChartRange(settings.portfolioChartDefaultRange);
          this.settled = true;
          return this.remembered;
        },
        (err: unknown) => {
          this.log.warn(kRangeReadFailed, err);
          return this.remembered;
        },
      )
      .finally(() => (this.reading = null));
    return this.reading;
  }

  async store(range: string): Promise<void> {
    const choice = normalizeChartRange(range);
    if (this.settled && this.remembered === choice) return;
    this.remembered = choice;
    try {
      const settings = await this.io.getSettings();
      if (normalizeChartRange(settings.portfolioChartDefaultRange) !== choice) {
        await this.io.updateSettings({ portfolioChartDefaultRange: choice });
      }
      this.settled = true;
    } catch (err) {
      this.log.warn(kRangeStoreFailed, err);
    }
  }
}
