// The road between a page and the core. Inside the program's own web view the page talks over the web
// view's message channel; in a browser it talks to the loopback bridge: IPC calls over
// `POST /ipc/<command>` and events over one Server-Sent-Events stream per page, authenticated by the
// cookie the bridge set when the page was opened with `?token=`, so every request stays same-origin.

export type EventCallback = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves once the listener can receive events; with a target, only a page of that window hears it.
  listen(event: string, callback: EventCallback, target?: string): Promise<Unlisten>;
  // Calls `callback` whenever the page is attached to the program again after losing it (the program
  // stopped and runs again at the same address).
  onReattached?(callback: () => void): Unlisten;
}

// What a call fails with when the program cannot be reached at all (it stopped): the page keeps what the
// user typed and tries again once it is attached again.
export const CORE_GONE_TEXT = 'Vexlo 已不再运行';

export function isCoreGone(e: unknown): boolean {
  return e instanceof Error && e.message === CORE_GONE_TEXT;
}

// The window this page belongs to: `label` from the page URL, else `window`, else the panel.
export function windowLabelFromSearch(search: string): string {
  const query = new URLSearchParams(search);
  return query.get('label') || query.get('window') || 'main';
}

// A call's arguments as JSON text. Half of a surrogate pair (text cut by UTF-16 units somewhere) is
// written as U+FFFD, as the core stores such text from the clipboard: JSON can only name it by an escape
// that the core refuses, which would refuse the whole call (every later save of a note holding it).
export function callBody(args: Record<string, unknown>): string {
  return JSON.stringify(args, (_key, value: unknown) => (typeof value === 'string' && !value.isWellFormed() ? value.toWellFormed() : value));
}

type IpcAnswer = { ok: true; value: unknown } | { ok: false; error: unknown };

async function readAnswer(response: Response, command: string): Promise<unknown> {
  let answer: IpcAnswer;
  try {
    answer = (await response.json()) as IpcAnswer;
  } catch {
    throw new Error(`IPC ${command} failed: HTTP ${response.status}`);
  }
  if (answer && answer.ok === true) return answer.value;
  if (answer && answer.ok === false) throw answer.error;
  throw new Error(`IPC ${command} failed: HTTP ${response.status}`);
}

// The browser keeps at most 64 KiB of request bodies alive past the page.
const KEEPALIVE_BYTES = 60_000;
let keepaliveInFlight = 0;

// UTF-8 takes at most three bytes per UTF-16 unit; the exact count is needed only near the limit.
function byteLength(text: string): number {
  if (text.length * 3 <= KEEPALIVE_BYTES || text.length > KEEPALIVE_BYTES) return text.length * 3;
  return new TextEncoder().encode(text).length;
}

export function createHostTransport(label: string): Transport {
  // This page's name for itself: several pages of one window (browser tabs) each answer for themselves.
  const page = crypto.randomUUID();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  let everOpen = false;
  let lost = false;
  const reattached = new Set<() => void>();
  const markState = (state: string) => {
    // Lets tests (and anyone debugging) see whether this page is attached for events.
    document.documentElement.dataset.vexloEvents = state;
  };

  const connect = (): Promise<void> => {
    if (opened) return opened;
    source = new EventSource(`/events?window=${encodeURIComponent(label)}&page=${page}`);
    markState('connecting');
    const es = source;
    opened = new Promise<void>((resolve) => {
      es.addEventListener('open', () => {
        markState('open');
        resolve();
        if (everOpen && lost) for (const callback of [...reattached]) callback();
        everOpen = true;
        lost = false;
      });
      es.addEventListener('error', () => {
        // EventSource reconnects by itself; events sent meanwhile are lost for this page.
        if (es.readyState !== EventSource.OPEN) {
          lost = true;
          markState(es.readyState === EventSource.CLOSED ? 'closed' : 'connecting');
        }
      });
    });
    return opened;
  };

  return {
    async invoke(command, args) {
      const body = callBody(args);
      const send = (keepalive: boolean) =>
        fetch(`/ipc/${encodeURIComponent(command)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Vexlo-Window': label, 'X-Vexlo-Page': page },
          body,
          credentials: 'same-origin',
          keepalive,
        });
      // A call made as the page goes away (the notes' last save) must still reach the core. The
      // browser keeps only a small total of such calls alive and refuses any beyond it, so this page
      // counts what it has in flight and sends larger calls as ordinary ones.
      const size = byteLength(body);
      const keepalive = keepaliveInFlight + size <= KEEPALIVE_BYTES;
      if (keepalive) keepaliveInFlight += size;
      let response: Response;
      try {
        response = await send(keepalive);
      } catch (e) {
        // No answer at all: nothing listens at the program's address any more.
        if (e instanceof TypeError) throw new Error(CORE_GONE_TEXT);
        throw e;
      } finally {
        if (keepalive) keepaliveInFlight -= size;
      }
      return readAnswer(response, command);
    },

    onReattached(callback) {
      reattached.add(callback);
      void connect();
      return () => reattached.delete(callback);
    },

    async listen(event, callback, target) {
      if (target !== undefined && target !== label) {
        // Events addressed to another window never reach this page's stream.
        return () => {};
      }
      const ready = connect();
      const handler = (message: MessageEvent) => {
        let payload: unknown = null;
        try {
          payload = message.data === '' ? null : JSON.parse(message.data);
        } catch {
          console.error(`[events] unreadable payload of ${event}`);
          return;
        }
        callback(payload);
      };
      source!.addEventListener(event, handler as EventListener);
      await ready;
      return () => source?.removeEventListener(event, handler as EventListener);
    },
  };
}

// The message channel the program's web view gives its pages (`window.chrome.webview`); messages the
// host posts arrive as 'message' events whose data is the parsed JSON.
export interface WebViewChannel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
  removeEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

export function findWebViewChannel(): WebViewChannel | null {
  const chrome = (globalThis as { chrome?: { webview?: WebViewChannel } }).chrome;
  return chrome?.webview && typeof chrome.webview.postMessage === 'function' ? chrome.webview : null;
}

type HostMessage =
  | { kind: 'answer'; id: number; ok: true; value: unknown }
  | { kind: 'answer'; id: number; ok: false; error: unknown }
  | { kind: 'event'; event: string; payload: unknown }
  | { kind: 'attached' };

// The same calls and events as the bridge's, over the web view's channel: a call is posted as
// {kind:'invoke', id, command, body: <arguments as JSON text>} and answered by {kind:'answer', id, ...};
// the first listener posts {kind:'attach'} and the host confirms with {kind:'attached'}, after which
// the window's events arrive as {kind:'event', event, payload}.
export function createWebViewTransport(label: string, channel: WebViewChannel): Transport {
  let nextId = 1;
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  const listeners = new Map<string, Set<EventCallback>>();
  let attached: Promise<void> | null = null;
  let confirmAttach: (() => void) | null = null;

  channel.addEventListener('message', ({ data }) => {
    const message = data as HostMessage | null;
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'answer') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    } else if (message.kind === 'event') {
      for (const callback of [...(listeners.get(message.event) ?? [])]) callback(message.payload ?? null);
    } else if (message.kind === 'attached') {
      document.documentElement.dataset.vexloEvents = 'open';
      confirmAttach?.();
      confirmAttach = null;
    }
  });

  const attach = (): Promise<void> => {
    attached ??= new Promise<void>((resolve) => {
      confirmAttach = resolve;
      document.documentElement.dataset.vexloEvents = 'connecting';
      channel.postMessage({ kind: 'attach' });
    });
    return attached;
  };

  return {
    invoke(command, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        channel.postMessage({ kind: 'invoke', id, command, body: callBody(args) });
      });
    },

    async listen(event, callback, target) {
      if (target !== undefined && target !== label) return () => {};
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // One entry per registration, even when the same function registers twice.
      const entry: EventCallback = (payload) => callback(payload);
      set.add(entry);
      await attach();
      return () => set!.delete(entry);
    },
  };
}

let hostTransport: Transport | null = null;

// The transport of this page, created on first use: the web view's channel when the page runs inside
// the program's web view, the bridge otherwise.
export function getHostTransport(): Transport {
  if (!hostTransport) {
    const label = windowLabelFromSearch(window.location.search);
    const channel = findWebViewChannel();
    hostTransport = channel ? createWebViewTransport(label, channel) : createHostTransport(label);
  }
  return hostTransport;
}
