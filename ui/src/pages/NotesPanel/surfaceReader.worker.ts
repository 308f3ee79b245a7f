// Reads an editing surface's HTML into Markdown with an engine of its own, off the page's thread: the
// Markdown of a note as opened, which the page needs only once the user edits it.
import { applyEngineSettings, type EngineSetting } from './engineSettings';

interface Engine {
  VditorIRDOM2Md(html: string): string;
}
type Factory = { New(): Engine & Record<string, unknown> };
interface Scope {
  window?: unknown;
  Lute?: Factory;
  importScripts(url: string): void;
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export type ReaderRequest = { load: string } | { id: number; html: string; settings: EngineSetting[] } | { cancel: number };
export type ReaderAnswer = { id: number; markdown: string } | { id: number; error: string };

const scope = self as unknown as Scope;
let engine: { key: string; engine: Engine } | null = null;
const pending = new Map<number, { html: string; settings: EngineSetting[] }>();

function load(url: string): Factory {
  if (!scope.Lute) {
    // The engine's script looks for the page's global object under that name.
    scope.window ??= scope;
    scope.importScripts(url);
  }
  if (!scope.Lute) throw new Error('Markdown 引擎未能加载');
  return scope.Lute;
}

function engineWith(settings: EngineSetting[]): Engine {
  const key = JSON.stringify(settings);
  if (engine?.key !== key) {
    const made = load(engineUrl).New();
    applyEngineSettings(made, settings);
    engine = { key, engine: made };
  }
  return engine.engine;
}

let engineUrl = '';

// Requests are read after the messages queued with them, so that a note opened after another skips the
// reading of the one left.
function readNewest(): void {
  const ids = [...pending.keys()];
  if (ids.length === 0) return;
  const id = Math.max(...ids);
  const { html, settings } = pending.get(id)!;
  pending.clear();
  try {
    scope.postMessage({ id, markdown: engineWith(settings).VditorIRDOM2Md(html) } satisfies ReaderAnswer);
  } catch (e) {
    scope.postMessage({ id, error: String(e) } satisfies ReaderAnswer);
  }
}

scope.onmessage = (event: MessageEvent<ReaderRequest>) => {
  const request = event.data;
  if ('load' in request) {
    engineUrl = request.load;
    try {
      load(engineUrl);
    } catch {
      // Told with the first reading.
    }
  } else if ('cancel' in request) pending.delete(request.cancel);
  else {
    pending.set(request.id, request);
    setTimeout(readNewest, 0);
  }
};
