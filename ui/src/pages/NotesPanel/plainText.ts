// Notes as plain text: which notes open in the text field instead of the Markdown editor, the field's
// form of a stored note, and how an edit made in the field goes back into the stored text.
import { joinKeepingLineEnds } from './lineEnds';
import { diffPlace, diffTexts } from './textDiff';

// Notes longer than this open in the text field: the Markdown editor builds an element for every mark of
// the text in one task that grows with it, about a second at this size on a quiet machine (figures in
// docs/architecture.md, from bench/notes_editor.mjs). The field draws only the lines in view.
export const PLAIN_EDITOR_CHARS = 40_000;

export function needsPlainEditor(content: string): boolean {
  return content.length > PLAIN_EDITOR_CHARS;
}

// Where a paste lies in the field's text, in UTF-16 units.
export interface PastedRange {
  from: number;
  to: number;
}

// The field shows the stored text itself; only its CR LF line ends are shown as line feeds (the field's
// one line separator). A lone CR stays a character of its line.
export function plainForm(stored: string): string {
  return stored.replace(/\r\n/g, '\n');
}

// Line breaks the user adds to a note take the note's own line end: CR LF where most lines end so.
function lineEnd(stored: string): string {
  const crlf = stored.split('\r\n').length - 1;
  const lf = stored.split('\n').length - 1 - crlf;
  return crlf > 0 && crlf >= lf ? '\r\n' : '\n';
}

// The stored text with the edit that turned `shown` (its plain form) into `edited`: every character the
// edit kept keeps its stored bytes (a CR LF stays one), what it took out goes, what it put in goes in.
export function applyPlainEdit(stored: string, shown: string, edited: string): string {
  if (edited === shown) return stored;
  const end = lineEnd(stored);
  // Without a CR LF the two are one text.
  const same = !stored.includes('\r\n');
  const out: string[] = [];
  // Walks `shown` and `stored` side by side: `s` in the plain form stands at `t` in the stored text.
  let s = 0;
  let t = 0;
  const advance = (n: number, keep: boolean) => {
    const from = t;
    if (same) {
      s += n;
      t += n;
    } else {
      for (const stop = s + n; s < stop; s++, t++) if (shown[s] === '\n' && stored[t] === '\r') t++;
    }
    if (keep) out.push(stored.slice(from, t));
  };
  for (const [op, text] of diffTexts(shown, edited)) {
    if (op === 0) advance(text.length, true);
    else if (op === -1) advance(text.length, false);
    // A line break after a lone CR takes CR LF, so that the two stay two line ends of the note.
    else out.push(text.replace(/\r?\n/g, (m) => (m === '\n' ? end : '\r\r\n')));
  }
  return joinKeepingLineEnds(out);
}

// Where a mark that `marked` holds once lies in `target`, a text equal to `marked` without the mark
// except in one stretch that was written another way: the mark's place, carried over the difference.
// The end of `target` when `marked` does not hold it.
export function markedPlace(marked: string, mark: string, target: string): number {
  const at = marked.indexOf(mark);
  if (at < 0) return target.length;
  const unmarked = marked.slice(0, at) + marked.slice(at + mark.length);
  if (unmarked === target) return at;
  return diffPlace(diffTexts(unmarked, target), at);
}
