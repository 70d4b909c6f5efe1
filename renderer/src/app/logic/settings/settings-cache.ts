// The page's copy of the settings and the one road by which the page writes them.
import type { AppSettings } from '../models';

export interface SettingsIo {
  read(): Promise<AppSettings | null>;
  // Stores the record and answers what was stored.
  write(settings: AppSettings): Promise<AppSettings>;
}

// Every write runs on one promise chain, in call order: a patch reads the current settings, lays
// its keys over them and writes, so two unawaited patches both persist. A refresh that began before
// the last completed write is dropped (its reply may predate that write). A failed write rejects its
// caller and leaves the chain usable.
export class SettingsCache {
  private value: AppSettings | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private writesDone = 0;

  constructor(private readonly io: SettingsIo) {}

  get cached(): AppSettings | null {
    return this.value;
  }

  // Reads the settings into the cache unless a write completes meanwhile; answers the reply.
  async refresh(): Promise<AppSettings | null> {
    const writesBefore = this.writesDone;
    const read = await this.io.read();
    if (this.writesDone === writesBefore && read) this.value = read;
    return read;
  }

  save(settings: AppSettings): Promise<AppSettings> {
    return this.enqueue(() => this.write(settings));
  }

  update(patch: Partial<AppSettings>): Promise<AppSettings> {
    return this.enqueue(async () => {
      const current = (await this.io.read()) ?? {};
      return this.write({ ...current, ...patch });
    });
  }

  private async write(settings: AppSettings): Promise<AppSettings> {
    const stored = await this.io.write(settings);
    this.writesDone += 1;
    this.value = stored;
    return stored;
  }

  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const run = this.chain.then(step, step);
    this.chain = run.catch(() => undefined);
    return run;
  }
}
