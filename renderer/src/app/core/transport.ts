// The road to the core: the program's window (WebKit script messages), the loopback bridge (a
// browser or the end-to-end tests), or a stub (unit tests).
import type { ErrorReply, WindowCall } from '../logic/contract.generated';
import { CoreError } from '../logic/common/errors';
import { LazyModule } from '../logic/common/subscription';

export type { WindowCall };

export interface Transport {
  readonly name: string;
  // Resolves with the command's value; rejects with a CoreError carrying the core's text.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves with the removal function once events of that name will be delivered.
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
  windowCall(call: WindowCall, value: string): Promise<void>;
}

// A command's reply: {ok: value}, or the core's ErrorReply ({err, kind, path}).
type Reply = { ok: unknown } | ErrorReply;

function unwrap(reply: unknown): unknown {
  if (reply && typeof reply === 'object') {
    const r = reply as Reply;
    if ('err' in r) throw CoreError.fromReply(r);
    if ('ok' in r) return r.ok;
  }
  throw new CoreError('Unexpected reply: ' + JSON.stringify(reply));
}

// Named listeners per event; shared by the window and loopback transports.
class EventHub {
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  add(event: string, callback: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = (p: unknown) => callback(p);
    set.add(entry);
    return () => set.delete(entry);
  }

  emit(event: string, payload: unknown): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) {
      try {
        fn(payload);
      } catch (err) {
        console.error(`event handler of ${event} failed`, err);
      }
    }
  }
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export function webkitHandler(): WebKitHandler | null {
  const w = (globalThis as { webkit?: { messageHandlers?: Record<string, WebKitHandler> } }).webkit;
  return w?.messageHandlers?.['zentrova'] ?? null;
}

// The program's window: commands and window calls are script messages answered with
// {ok} or {err}; events arrive as window.__zentrova.emit(name, payload), those sent before the page
// was ready waiting in window.__zentrova.queue.
export class WebKitTransport implements Transport {
  readonly name = 'window';
  private readonly hub = new EventHub();

  constructor(private readonly handler: WebKitHandler) {
    const g = globalThis as { __zentrova?: { queue?: unknown[]; emit?: unknown } };
    const holder = (g.__zentrova = g.__zentrova ?? {});
    const queued = Array.isArray(holder.queue) ? holder.queue.splice(0) : [];
    holder.emit = (name: string, payload: unknown) => this.hub.emit(String(name), payload);
    for (const entry of queued) {
      if (Array.isArray(entry)) this.hub.emit(String(entry[0]), entry[1]);
    }
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await this.handler.postMessage({ cmd, args });
    } catch (err) {
      throw new CoreError(err instanceof Error ? err.message : String(err));
    }
    return unwrap(reply);
  }

  async listen(event: string, callback: (payload: unknown) => void): Promise<() => void> {
    return this.hub.add(event, callback);
  }

  async windowCall(call: WindowCall, value: string): Promise<void> {
    unwrap(await this.handler.postMessage({ cmd: call, args: value }));
  }
}

// The loopback bridge: POST /invoke/<command>, an event stream at /events, the token of the page's
// address on every call. A listener is confirmed once the event stream is open.
export class LoopbackTransport implements Transport {
  readonly name = 'loopback bridge';
  private readonly hub = new EventHub();
  private readonly known = new Set<string>();
  private source: EventSource | null = null;
  private readonly stream: LazyModule<EventSource>;

  constructor(
    private readonly token: string,
    private readonly base = '',
  ) {
    this.stream = new LazyModule('event stream', () => this.open());
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    let response: Response;
    try {
      response = await fetch(`${this.base}/invoke/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'X-Zentrova-Token': this.token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
    } catch (err) {
      throw new CoreError(err instanceof Error ? err.message : String(err));
    }
    return unwrap(await response.json());
  }

  async listen(event: string, callback: (payload: unknown) => void): Promise<() => void> {
    const source = await this.stream.get();
    if (!this.known.has(event)) {
      this.known.add(event);
      source.addEventListener(event, (e) => {
        const data: unknown = e.data;
        let payload: unknown = data;
        try {
          if (data === '' || data === undefined) payload = null;
          else if (typeof data === 'string') payload = JSON.parse(data);
        } catch {
          // kept as the raw text
        }
        this.hub.emit(event, payload);
      });
    }
    return this.hub.add(event, callback);
  }

  async windowCall(call: WindowCall, value: string): Promise<void> {
    const response = await fetch(`${this.base}/${call}`, {
      method: 'POST',
      headers: { 'X-Zentrova-Token': this.token, 'Content-Type': 'application/json' },
      body: JSON.stringify(value),
    });
    unwrap(await response.json());
  }

  private open(): Promise<EventSource> {
    if (!this.source) {
      this.source = new EventSource(`${this.base}/events?token=${encodeURIComponent(this.token)}`);
    }
    const source = this.source;
    if (source.readyState === EventSource.OPEN) return Promise.resolve(source);
    return new Promise((resolve) => source.addEventListener('open', () => resolve(source), { once: true }));
  }
}

// No program to talk to: every call fails with one text.
export class DetachedTransport implements Transport {
  readonly name = 'none';
  static readonly kText = 'No connection to the program: open this page in its window or through its loopback bridge.';
  invoke(): Promise<unknown> {
    return Promise.reject(new CoreError(DetachedTransport.kText));
  }
  async listen(): Promise<() => void> {
    return () => undefined;
  }
  async windowCall(): Promise<void> {
    throw new CoreError(DetachedTransport.kText);
  }
}

const kTokenKey = 'zentrova.bridgeToken';

// The loopback bridge's token: from the page address, else the one this tab was opened with (the
// router may rewrite the address, and a reload keeps the tab's session storage).
function bridgeToken(): string | null {
  const fromUrl = new URLSearchParams(globalThis.location?.search ?? '').get('token');
  const storage = globalThis.sessionStorage;
  if (fromUrl !== null) {
    storage?.setItem(kTokenKey, fromUrl);
    return fromUrl;
  }
  return storage?.getItem(kTokenKey) ?? null;
}

// The window's handler when present, else the loopback bridge when the page has a token.
export function chooseTransport(): Transport {
  const handler = webkitHandler();
  if (handler) return new WebKitTransport(handler);
  const token = bridgeToken();
  if (token !== null) return new LoopbackTransport(token);
  return new DetachedTransport();
}
