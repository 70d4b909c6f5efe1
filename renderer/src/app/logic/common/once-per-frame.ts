// Runs a request at once when none ran in the current display frame; requests that arrive within
// that frame are held and the latest of them runs at the next frame, which again starts a frame of
// holding. So an idle table answers a key without waiting for a frame, and held-down keys still step
// at most once per frame.
export class OncePerFrame<T> {
  private frame: number | null = null;
  private pending: { value: T } | null = null;

  constructor(
    private readonly run: (value: T) => void,
    private readonly schedule: (callback: () => void) => number,
    private readonly cancel: (handle: number) => void,
  ) {}

  push(value: T): void {
    if (this.frame !== null) {
      this.pending = { value };
      return;
    }
    this.fire(value);
  }

  stop(): void {
    if (this.frame !== null) this.cancel(this.frame);
    this.frame = null;
    this.pending = null;
  }

  private fire(value: T): void {
    this.frame = this.schedule(() => {
      this.frame = null;
      const next = this.pending;
      this.pending = null;
      if (next) this.fire(next.value);
    });
    this.run(value);
  }
}
