// The frame's events during the start-up: held until the start-up ends, then handled as they come.
// When the gate opens, the held events that need no portfolio (a menu's dialog) are handled at once,
// in order; the others are folded into one answer: whether the start-up's file must be loaded again.
// A portfolio the start-up itself made active (its new file, a file chosen in its recovery) announces
// itself with an event that calls for nothing: such switches are counted while the gate is shut.
import { startupReloadNeeded } from './shell-texts';

export class StartupEventGate<E extends { readonly name: string }> {
  private held: E[] = [];
  private isLive = false;
  private ownSwitches = 0;

  constructor(private readonly handle: (event: E) => void) {}

  // True once the gate is open.
  get live(): boolean {
    return this.isLive;
  }

  // Handles the event now when the gate is open; holds it otherwise.
  route(event: E): void {
    if (this.isLive) this.handle(event);
    else this.held.push(event);
  }

  // A portfolio the start-up made active; counted only while the gate is shut.
  noteOwnSwitch(): void {
    if (!this.isLive) this.ownSwitches += 1;
  }

  // Opens the gate (once; later calls hold nothing and answer false). The held events `passes`
  // accepts are handled now; answers whether the others call for a reload, given the path the
  // start-up loaded and the one active now (startupReloadNeeded).
  open(passes: (event: E) => boolean, pathLoaded: string | null, pathNow: string | null): boolean {
    if (this.isLive) return false;
    const held = this.held.splice(0);
    this.isLive = true;
    for (const e of held) {
      if (passes(e)) this.handle(e);
    }
    return startupReloadNeeded(
      held.map((e) => e.name),
      pathLoaded,
      pathNow,
      this.ownSwitches,
    );
  }
}
