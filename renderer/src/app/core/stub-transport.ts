// A transport without a core, for unit tests: canned replies, recorded calls, scripted events.
import { CoreError } from '../logic/common/errors';
import type { Commands } from '../logic/contract.generated';
import type { Transport, WindowCall } from './transport';

// A fixture of T: records may leave out what the code under test does not read.
type Sketch<T> = T extends (infer E)[] ? Sketch<E>[] : T extends object ? { [P in keyof T]?: Sketch<T[P]> } : T;

// A canned reply of command K: its value (null for a core that answers nothing), or a function of the
// call's arguments that answers it (or a promise of it), or throws.
export type StubReply<K extends keyof Commands = keyof Commands> =
  Sketch<Commands[K]['reply']> | null | ((args: Commands[K]['args'] & Record<string, unknown>) => unknown);

export class StubTransport implements Transport {
  readonly name = 'stub';
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly windowCalls: { call: WindowCall; value: string }[] = [];
  private readonly replies = new Map<string, StubReply>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  // When set, listen() waits for this promise before confirming.
  confirmGate: Promise<void> | null = null;

  reply<K extends keyof Commands>(cmd: K, value: StubReply<K>): this {
    this.replies.set(cmd, value);
    return this;
  }

  callsOf(cmd: keyof Commands): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (!this.replies.has(cmd)) throw new CoreError(`Command ${cmd} not found`);
    const reply = this.replies.get(cmd);
    // A function reply may throw a text or an Error, or answer a promise.
    try {
      return await (typeof reply === 'function' ? reply(args) : reply);
    } catch (err) {
      throw err instanceof Error ? err : new CoreError(String(err));
    }
  }

  async listen(event: string, callback: (payload: unknown) => void): Promise<() => void> {
    if (this.confirmGate) await this.confirmGate;
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = (p: unknown) => callback(p);
    set.add(entry);
    return () => set.delete(entry);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown = null): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn(payload);
  }

  async windowCall(call: WindowCall, value: string): Promise<void> {
    this.windowCalls.push({ call, value });
  }
}
