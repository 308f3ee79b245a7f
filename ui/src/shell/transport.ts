// The road between a page and the core: IPC calls over `POST /ipc/<command>` and events over one
// Server-Sent-Events stream per page. The bridge authenticates both by the cookie it set when the page
// was opened with `?token=`, so every request stays same-origin.

export type EventCallback = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves once the listener can receive events; with a target, only a page of that window hears it.
  listen(event: string, callback: EventCallback, target?: string): Promise<Unlisten>;
}

// The window this page belongs to: `label` from the page URL, else `window`, else the panel.
export function windowLabelFromSearch(search: string): string {
  const query = new URLSearchParams(search);
  return query.get('label') || query.get('window') || 'main';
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

export function createHostTransport(label: string): Transport {
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  const markState = (state: string) => {
    // Lets tests (and anyone debugging) see whether this page is attached for events.
    document.documentElement.dataset.vexloEvents = state;
  };

  const connect = (): Promise<void> => {
    if (opened) return opened;
    source = new EventSource(`/events?window=${encodeURIComponent(label)}`);
    markState('connecting');
    const es = source;
    opened = new Promise<void>((resolve) => {
      es.addEventListener('open', () => {
        markState('open');
        resolve();
      });
      es.addEventListener('error', () => {
        // EventSource reconnects by itself; events sent meanwhile are lost for this page.
        if (es.readyState !== EventSource.OPEN) markState(es.readyState === EventSource.CLOSED ? 'closed' : 'connecting');
      });
    });
    return opened;
  };

  return {
    async invoke(command, args) {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vexlo-Window': label },
        body: JSON.stringify(args),
        credentials: 'same-origin',
      });
      return readAnswer(response, command);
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

let hostTransport: Transport | null = null;

// The transport of this page, created on first use.
export function getHostTransport(): Transport {
  hostTransport ??= createHostTransport(windowLabelFromSearch(window.location.search));
  return hostTransport;
}
