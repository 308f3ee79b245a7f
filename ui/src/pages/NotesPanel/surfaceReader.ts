// The page's side of the surface reader worker: one per page, started with the editor, reading one surface
// at a time (a newer request supersedes the one before, whose answer no one waits for any more).
import type { EngineSetting } from './engineSettings';
import type { ReaderAnswer, ReaderRequest } from './surfaceReader.worker';

let worker: Worker | null | undefined;
let waiting: { id: number; resolve(markdown: string): void; reject(error: Error): void } | null = null;
let nextId = 1;

function post(request: ReaderRequest): void {
  worker?.postMessage(request);
}

function stop(error: Error): void {
  waiting?.reject(error);
  waiting = null;
  worker?.terminate();
  worker = null;
}

// Starts the worker and has it load the engine from `engineUrl`, once per page. Where a worker cannot be
// made, readings are refused and the editor's own engine reads the surface when asked.
export function startSurfaceReader(engineUrl: string): void {
  if (worker !== undefined) return;
  try {
    worker = new Worker(new URL('./surfaceReader.worker.ts', import.meta.url));
  } catch {
    worker = null;
    return;
  }
  worker.onmessage = (event: MessageEvent<ReaderAnswer>) => {
    const answer = event.data;
    if (!waiting || waiting.id !== answer.id) return;
    const { resolve, reject } = waiting;
    waiting = null;
    if ('markdown' in answer) resolve(answer.markdown);
    else reject(new Error(answer.error));
  };
  worker.onerror = () => stop(new Error('便签读取线程出错'));
  post({ load: engineUrl });
}

// The Markdown of a surface's HTML (as the editor's engine reads it) by an engine of `settings`.
export function readSurfaceElsewhere(html: string, settings: EngineSetting[]): Promise<string> {
  if (!worker) return Promise.reject(new Error('便签读取线程不可用'));
  if (waiting) {
    post({ cancel: waiting.id });
    waiting.reject(new Error('已有更新的读取'));
  }
  const id = nextId++;
  return new Promise<string>((resolve, reject) => {
    waiting = { id, resolve, reject };
    post({ id, html, settings });
  });
}
