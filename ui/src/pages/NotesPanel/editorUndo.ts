// The editor keeps its undo history as patches between snapshots of its surface's HTML (with a marker
// where the caret stood). It makes them with a general text diff plus patches with unique context; in a
// long note of repeated structure that takes seconds after every pause in typing, with the page frozen.
// Two snapshots in a row differ in one stretch (what was typed or deleted since the last pause), so a
// patch here is that stretch: where it starts, the text it removes and the text it puts in. Applying it
// to the snapshot it was made from gives the other snapshot exactly, in both directions.

const DELETE = -1;
const INSERT = 1;
const EQUAL = 0;

type Diff = [number, string];

export interface UndoPatch {
  // Deleted and inserted text, in the editor's own patch shape: it reads the first patch's first text
  // (the opened snapshot) and turns a patch around for redo by negating the operations.
  diffs: Diff[];
  start: number;
}

function commonPrefix(a: string, b: string): number {
  const max = Math.min(a.length, b.length);
  let i = 0;
  // Coarse steps first: comparing slices is far quicker than a character loop over a long note.
  for (let step = 4096; step >= 1; step >>= 4) {
    while (i + step <= max && a.slice(i, i + step) === b.slice(i, i + step)) i += step;
  }
  return i;
}

function commonSuffix(a: string, b: string, max: number): number {
  let i = 0;
  for (let step = 4096; step >= 1; step >>= 4) {
    while (i + step <= max && a.slice(a.length - i - step, a.length - i) === b.slice(b.length - i - step, b.length - i)) i += step;
  }
  return i;
}

// The one differing stretch between `from` and `to`.
export function diffStretch(from: string, to: string): { start: number; removed: string; inserted: string } {
  const start = commonPrefix(from, to);
  const end = commonSuffix(from, to, Math.min(from.length, to.length) - start);
  return { start, removed: from.slice(start, from.length - end), inserted: to.slice(start, to.length - end) };
}

// The caret's marker, and the mark of the block that holds the caret (it shows its Markdown markers).
const CARET_MARKS = /<wbr>| vditor-ir__node--expand/g;

function sameBesidesCaret(a: string, b: string): boolean {
  return a.length - b.length < 64 && b.length - a.length < 64 && a.replace(CARET_MARKS, '') === b.replace(CARET_MARKS, '');
}

// Stands in for the text-diff library the editor's undo uses, with the four calls it makes.
export const stretchPatches = {
  diff_main(from: string, to: string): Diff[] {
    const { start, removed, inserted } = diffStretch(from, to);
    const diffs: Diff[] = [];
    if (start > 0) diffs.push([EQUAL, from.slice(0, start)]);
    if (removed) diffs.push([DELETE, removed]);
    if (inserted) diffs.push([INSERT, inserted]);
    return diffs;
  },
  patch_make(from: string, to: string, diffs: Diff[]): UndoPatch[] {
    const changes = diffs.filter(([op]) => op !== EQUAL);
    // A caret that only moved makes no entry: an undo always changes the text.
    if (changes.length === 0 || sameBesidesCaret(from, to)) return [];
    const start = diffs[0][0] === EQUAL ? diffs[0][1].length : 0;
    const removed = changes.find(([op]) => op === DELETE)?.[1] ?? '';
    const inserted = changes.find(([op]) => op === INSERT)?.[1] ?? '';
    return [{ diffs: [[DELETE, removed], [INSERT, inserted]], start }];
  },
  patch_deepCopy(patches: UndoPatch[]): UndoPatch[] {
    return patches.map((p) => ({ start: p.start, diffs: p.diffs.map(([op, text]) => [op, text] as Diff) }));
  },
  patch_apply(patches: UndoPatch[], text: string): [string, boolean[]] {
    const applied: boolean[] = [];
    for (const patch of patches) {
      const removed = patch.diffs.find(([op]) => op === DELETE)?.[1] ?? '';
      const inserted = patch.diffs.find(([op]) => op === INSERT)?.[1] ?? '';
      const fits = text.startsWith(removed, patch.start);
      if (fits) text = text.slice(0, patch.start) + inserted + text.slice(patch.start + removed.length);
      applied.push(fits);
    }
    return [text, applied];
  },
};

// What a key does to the history: Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo (⌘ alike).
export function historyKey(e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): 'undo' | 'redo' | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === 'z' || e.code === 'KeyZ') return e.shiftKey ? 'redo' : 'undo';
  if ((key === 'y' || e.code === 'KeyY') && !e.shiftKey) return 'redo';
  return null;
}

interface EditorUndo {
  dmp: unknown;
  addCaret(vditor: unknown, setFocus?: boolean): string;
  recordFirstPosition(vditor: unknown, event: KeyboardEvent): void;
  addToUndoStack(vditor: unknown): void;
  undo(vditor: unknown): void;
  redo(vditor: unknown): void;
  clearStack(vditor: unknown): void;
  ir: { undoStack: unknown[] };
}

// Rendered formulas and diagrams, which the editor's snapshot puts back into their source form.
const RENDERED_PREVIEWS =
  ".vditor-ir__preview[data-render='1'] > :is(.language-echarts, .language-plantuml, .language-mindmap, .language-math)";

// The surface's HTML with the caret's marker where the caret stands, as the editor's snapshot has it. The
// editor makes it from a copy of the whole surface, which it needs only to change rendered formulas and
// diagrams; without them the surface is read as it is (in a long note the copy was most of the pause's
// work after the text's conversion).
function snapshotWithCaret(surface: HTMLElement, setFocus: boolean): string {
  let caret: Range | undefined;
  const selection = getSelection();
  if (selection && selection.rangeCount !== 0 && !surface.querySelector('wbr')) {
    const range = selection.getRangeAt(0);
    if (surface.contains(range.startContainer)) {
      caret = range.cloneRange();
      const marker = document.createElement('span');
      marker.className = 'vditor-wbr';
      range.insertNode(marker);
    }
  }
  const html = surface.innerHTML;
  surface.querySelectorAll('.vditor-wbr').forEach((marker) => marker.remove());
  if (setFocus && caret && selection) {
    selection.removeAllRanges();
    selection.addRange(caret);
  }
  return html.replace('<span class="vditor-wbr"></span>', '<wbr>');
}

// Takes over the editor's undo history on its editing surface: cheap patches (above); snapshots read
// without copying the surface; the note's
// first caret position copied only while the text can still be the opened one; and the history keys,
// which also take in typing the editor has not recorded yet (it records after a pause, so without this
// an undo right after typing did nothing). `changed` is told of every undo and redo that ran.
export function installUndo(vditor: { undo?: unknown }, surface: HTMLElement, changed: () => void): () => void {
  const undo = vditor.undo as EditorUndo | undefined;
  if (!undo) return () => {};
  undo.dmp = stretchPatches;
  const addCaret = undo.addCaret.bind(undo);
  undo.addCaret = (v, setFocus = false) =>
    surface.querySelector(RENDERED_PREVIEWS) ? addCaret(v, setFocus) : snapshotWithCaret(surface, setFocus);
  // Typed since the history's last entry; and since the text was last the opened one.
  let unrecorded = false;
  let edited = false;
  const onInput = () => {
    unrecorded = true;
    edited = true;
  };
  // Before each key the editor copies the whole note to note where the caret stood, for as long as its
  // history holds only the opened text; after an edit that copy is thrown away unused, yet it was made
  // at every key of the first burst of typing (in a long note, most of a key's cost).
  const record = undo.recordFirstPosition.bind(undo);
  undo.recordFirstPosition = (v, event) => {
    if (!edited) record(v, event);
  };
  const add = undo.addToUndoStack.bind(undo);
  undo.addToUndoStack = (v) => {
    unrecorded = false;
    add(v);
    if (undo.ir.undoStack.length <= 1) edited = false;
  };
  const back = undo.undo.bind(undo);
  undo.undo = (v) => {
    back(v);
    if (undo.ir.undoStack.length <= 1) edited = false;
  };
  const clear = undo.clearStack.bind(undo);
  undo.clearStack = (v) => {
    clear(v);
    unrecorded = false;
    edited = false;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const action = e.isComposing ? null : historyKey(e);
    if (!action) return;
    e.preventDefault();
    e.stopPropagation();
    if (unrecorded) undo.addToUndoStack(vditor);
    const before = undo.ir.undoStack.length;
    if (action === 'undo') undo.undo(vditor);
    else undo.redo(vditor);
    if (undo.ir.undoStack.length !== before) changed();
  };
  // On the surface's parent, in the capture phase: before the editor's own key handling, which would
  // otherwise undo as well (and leaves Ctrl+Shift+Z to the browser, whose history the editor's
  // re-rendering has made meaningless).
  const target = surface.parentElement ?? surface;
  surface.addEventListener('input', onInput, true);
  target.addEventListener('keydown', onKeyDown, true);
  return () => {
    surface.removeEventListener('input', onInput, true);
    target.removeEventListener('keydown', onKeyDown, true);
  };
}
