// The editor engine's reader runs two to three times slower until the browser has compiled its code for
// the page: the first reading of a long note's whole text after opening (the editor's pause after the
// first letter typed) took 1–3 s under load where the next one took a third of that. Once a note has been
// drawn, the reader is run over it in pieces of a few blocks, each in a moment the page is idle, so that
// the first edit finds the code compiled; nothing the pieces give is kept.

// HTML read per piece: a short task even before the code is compiled.
const PIECE_CHARS = 4_000;
// HTML read in all per page: about one long note's whole text. The compiled code stays with the page.
const PAGE_BUDGET = 200_000;
let warmed = 0;

type Idle = (run: () => void) => () => void;

const whenIdle: Idle = (run) => {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(run, { timeout: 2_000 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 50);
  return () => clearTimeout(id);
};

// Reads the blocks of `surface` through `read`, a piece per idle moment, until the page's budget is spent,
// the blocks run out or the answer is called (an edit: its own reading compiles the rest).
export function warmUpReader(surface: Element, read: (html: string) => unknown, idle: Idle = whenIdle): () => void {
  let next = 0;
  let cancel: (() => void) | null = null;
  const step = () => {
    cancel = null;
    const blocks = surface.children;
    let html = '';
    while (next < blocks.length && html.length < PIECE_CHARS) html += blocks[next++].outerHTML;
    if (html === '') return;
    warmed += html.length;
    try {
      read(html);
    } catch {
      // A piece the reader fails on alone: the note itself is read whole, as it always is.
    }
    if (warmed < PAGE_BUDGET && next < blocks.length) cancel = idle(step);
  };
  if (warmed < PAGE_BUDGET) cancel = idle(step);
  return () => {
    cancel?.();
    cancel = null;
  };
}
