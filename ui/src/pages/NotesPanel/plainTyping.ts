// Letters and digits typed into the text of an ordinary paragraph are put in here instead of by the
// browser. While a key is being handled, every move of the caret makes the browser read the whole text of
// the editing surface for the input method; the browser's own insertion and the editor's re-rendering of
// the block each move it, so in a long note every key cost tens of milliseconds whatever it typed. Here the
// text goes in without moving the caret during the key, the caret moves right after the key (before the
// next frame), where that costs nothing, and the editor's own handling of typing (rendering the block's
// Markdown, its history, its report of the text) runs once for a burst of such keys: when typing pauses,
// or before anything else reaches the editor.

// What is typed here: letters, digits, and a space after one of them. Nothing of that starts or ends
// Markdown of its own (marker characters, a space after a list or heading marker, line breaks all go the
// browser's way).
const PLAIN_TEXT = /^[\p{L}\p{N}][\p{L}\p{N} ]*$/u;
const PLAIN_CHAR = /[\p{L}\p{N}]/u;
// Text in which a letter can complete a link the editor turns into a link of its own.
const LINK_LIKE = /www\.|:\/\/|@/i;
// A pause in typing after which the editor handles what was typed.
export const REPLAY_PAUSE_MS = 300;

const replayed = new WeakSet<Event>();

// Whether an input event is this module telling the editor of keys it took earlier (the user's typing
// was already counted at its keys).
export function isReplayedInput(e: Event): boolean {
  return replayed.has(e);
}

export interface PlainTyping {
  // Moves the caret and has the editor handle what was taken, now.
  flush(): void;
  dispose(): void;
}

// Where a plain text may go in: the caret's text node, directly in a top-level paragraph, not at its
// start (where the editor inserts marks of its own on the next key) and not next to an inline element
// (a letter beside a closing `_` changes what the marker means). The empty text node the editor leaves
// after the caret where it places it again (after each pause in typing) is no neighbour.
function takesText(surface: HTMLElement, node: Node, offset: number, text: string): node is Text {
  if (!(node instanceof Text) || offset === 0) return false;
  const paragraph = node.parentElement;
  if (paragraph?.tagName !== 'P' || paragraph.parentElement !== surface) return false;
  if (offset === node.length) {
    let next = node.nextSibling;
    while (next instanceof Text && next.length === 0) next = next.nextSibling;
    if (next) return false;
  }
  if (!PLAIN_TEXT.test(text) || (text[0] === ' ' && !PLAIN_CHAR.test(node.data[offset - 1]))) return false;
  return !LINK_LIKE.test(node.data);
}

// Scrolls the surface so that the caret is in view, as the browser's typing does.
function reveal(surface: HTMLElement, range: Range): void {
  const rects = range.getClientRects();
  const caret = rects[rects.length - 1];
  if (!caret) return;
  const box = surface.getBoundingClientRect();
  if (caret.bottom > box.bottom) surface.scrollTop += caret.bottom - box.bottom;
  else if (caret.top < box.top) surface.scrollTop -= box.top - caret.top;
}

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'AltGraph']);

// The editor's timer that reports the text and records its history after a pause in typing.
interface EditorPause {
  ir?: { processTimeoutId?: number };
}

// `typed` is told of each key taken, as it is typed.
export function installPlainTyping(host: HTMLElement, surface: HTMLElement, editor: EditorPause, typed: () => void): PlainTyping {
  // Where the caret goes after the keys taken, and where the selection still stands until then (the
  // browser leaves a caret before text inserted at its place).
  let caret: { node: Text; offset: number; stale: number } | null = null;
  // The last key taken that the editor has not handled yet.
  let untold: string | null = null;
  let replayTimer: ReturnType<typeof setTimeout> | null = null;
  let frame = 0;
  const channel = new MessageChannel();

  const settle = () => {
    if (!caret) return;
    const { node, offset, stale } = caret;
    caret = null;
    cancelAnimationFrame(frame);
    const selection = getSelection();
    // Only while the editor has the focus: a selection placed in it would take the focus back.
    if (document.activeElement !== surface || !node.isConnected) return;
    if (!selection || selection.anchorNode !== node || selection.anchorOffset !== stale) return;
    const range = document.createRange();
    range.setStart(node, Math.min(offset, node.length));
    selection.removeAllRanges();
    selection.addRange(range);
    reveal(surface, range);
  };
  channel.port1.onmessage = settle;

  const replay = () => {
    if (replayTimer !== null) clearTimeout(replayTimer);
    replayTimer = null;
    settle();
    if (untold === null) return;
    const data = untold;
    untold = null;
    // The editor renders the block that holds the caret and places the caret again: only while it has the
    // focus. Otherwise the text stays as typed (plain text, as the editor would render it); the page reads
    // it from the surface, and the editor's history takes it in with its next entry.
    const anchor = getSelection()?.anchorNode;
    if (document.activeElement !== surface || !anchor || !surface.contains(anchor)) return;
    const event = new InputEvent('input', { inputType: 'insertText', data, bubbles: true });
    replayed.add(event);
    surface.dispatchEvent(event);
  };

  const onBeforeInput = (e: InputEvent) => {
    if (e.inputType !== 'insertText' || e.isComposing || !e.data || e.target !== surface) return replay();
    const selection = getSelection();
    if (!selection || selection.rangeCount !== 1 || !selection.isCollapsed) return replay();
    const node = caret ? caret.node : selection.anchorNode;
    const offset = caret ? caret.offset : selection.anchorOffset;
    if (caret && (selection.anchorNode !== caret.node || selection.anchorOffset !== caret.stale)) return replay();
    if (!node || !takesText(surface, node, offset, e.data)) return replay();
    e.preventDefault();
    node.insertData(offset, e.data);
    caret = { node, offset: offset + e.data.length, stale: caret ? caret.stale : offset };
    untold = e.data;
    // A key typed the browser's way puts off the editor's pause handling; so does this one, until the
    // editor is told of it.
    if (editor.ir?.processTimeoutId !== undefined) clearTimeout(editor.ir.processTimeoutId);
    typed();
    // Right after the key, or at the latest before the frame that shows it.
    channel.port2.postMessage(null);
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(settle);
    if (replayTimer !== null) clearTimeout(replayTimer);
    replayTimer = setTimeout(replay, REPLAY_PAUSE_MS);
  };

  // Keys that type text wait for their input event; any other key, and anything else that reaches the
  // editor, has it handle what was typed first.
  const onKeyDown = (e: KeyboardEvent) => {
    if (MODIFIERS.has(e.key)) return;
    if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey && !e.isComposing) return;
    replay();
  };
  const flushEvents = ['mousedown', 'compositionstart', 'paste', 'cut', 'copy', 'dragstart', 'drop'];
  host.addEventListener('beforeinput', onBeforeInput, true);
  host.addEventListener('keydown', onKeyDown, true);
  for (const type of flushEvents) host.addEventListener(type, replay, true);

  return {
    flush: replay,
    dispose() {
      host.removeEventListener('beforeinput', onBeforeInput, true);
      host.removeEventListener('keydown', onKeyDown, true);
      for (const type of flushEvents) host.removeEventListener(type, replay, true);
      if (replayTimer !== null) clearTimeout(replayTimer);
      cancelAnimationFrame(frame);
      channel.port1.onmessage = null;
      caret = null;
      untold = null;
    },
  };
}
