// Edits of a note that add or remove a line, as the editor makes them, for the tests of the save against
// the editor's engine: Enter between two letters of a paragraph or heading line, a paste of two
// paragraphs at the end of such a line, a whole line of a block of several lines deleted. Each gives the
// stored note with the edit made in it (`want`, for its letters) and the text the editor then shows
// (`after`, made from the engine's text of the note as opened, as the editor changes it), and an oracle:
// the save is `want`, or reads as the editor shows it with the same letters and every byte outside the
// edited block as stored.
import { joinKeepingLineEnds, ownLines } from '../src/pages/NotesPanel/lineEnds';
import { commonEnds, engineText, readable } from './noteEngine';

// A line of a note: where it starts, where it ends before its line end, and where its line end ends.
export interface NoteLine {
  from: number;
  to: number;
  end: number;
}

export interface LineCountEdit {
  name: string;
  // The edit at line k of `text` (`before`: the engine's text of it as lines), or null where the editor
  // does not make it there or the line's place in the engine's text is not certain; with the stretch of
  // the note it edits where that is not the block of line k (a definition with the lines the engine
  // reads as its own).
  edit(text: string, lines: NoteLine[], k: number, before: string[]): { want: string; after: string; block?: { from: number; to: number } } | null;
}

// Letters as against marks the engine writes its own way and spacing.
export const isLetter = (c: string | undefined) => c !== undefined && !/[\s\\|>#\-=*+_`~.)\[\]]/.test(c) && !/\d/.test(c);
export const letterText = (text: string) => Array.from(text).filter(isLetter).join('');

// Where the text of a line starts after its marks (quote, heading and list marks, a task box), and where
// it ends before a hard break's spaces or backslash.
export function textOf(text: string, { from, to }: { from: number; to: number }): { from: number; to: number } {
  const line = text.slice(from, to);
  const marks = /^[ \t]*(?:(?:> ?)+|#{1,6} |(?:[-*+]|\d{1,9}[.)]) (?:\[[ xX]\] )?)?/.exec(line)![0].length;
  return { from: from + marks, to: from + line.replace(/(?:[ \t]+|\\)$/, '').length };
}

const lineText = (text: string, line: NoteLine) => text.slice(line.from, line.to);
const DEFINITION = /^ {0,3}\[([^\]]+)\]:[ \t]*\S/;
const isBlankLine = (text: string, line: NoteLine | undefined) => line !== undefined && lineText(text, line).trim() === '';

// The engine's line holding the letters of the note's line k, where only one does.
function engineLine(text: string, lines: NoteLine[], k: number, before: string[]): number {
  const own = letterText(lineText(text, lines[k]));
  if (own === '') return -1;
  const found = before.flatMap((line, i) => (letterText(line) === own ? [i] : []));
  const inNote = lines.filter((line) => letterText(lineText(text, line)) === own).length;
  return found.length === 1 && inNote === 1 ? found[0] : -1;
}
const PARAGRAPH_START = /^(?:#{1,6} )?[^\s#|<>`~\-*+\d\[]/;
// Whether line k of `lines` is inside fenced code.
function inFence(lines: string[], k: number): boolean {
  let fence = '';
  for (let j = 0; j < k; j++) {
    const open = /^ {0,3}(`{3,}|~{3,})/.exec(lines[j]);
    if (!open) continue;
    if (fence === '') fence = open[1];
    else if (open[1][0] === fence[0] && open[1].length >= fence.length && lines[j].trim() === open[1]) fence = '';
  }
  return fence !== '';
}
// A line of the note's paragraph or ATX heading (not code, a table, HTML, a list, a quote, a definition
// or a rule), as the first line of its run of lines that are not blank starts; not indented as code
// (which it is after a heading).
function inParagraph(text: string, lines: NoteLine[], k: number): boolean {
  let first = k;
  while (first > 0 && !isBlankLine(text, lines[first - 1])) first--;
  const line = lineText(text, lines[k]);
  if (!PARAGRAPH_START.test(lineText(text, lines[first])) || /^(?:=+|-+)$/.test(line) || /^(?: {4}|\t)/.test(line)) return false;
  return !inFence(lines.map((l) => lineText(text, l)), k);
}
// Whether the editor shows the engine's line i as a line of a paragraph or heading: the engine's block
// that holds it starts as one. (A note's paragraph line can be read into a table before it, where Enter
// does nothing and a paste goes after the table, or into an HTML block, where Enter puts in one line
// break as in code.)
function shownAsParagraph(before: string[], i: number): boolean {
  let first = i;
  while (first > 0 && before[first - 1] !== '') first--;
  return !/^[\s>|]/.test(before[i]) && PARAGRAPH_START.test(before[first]) && !inFence(before, i);
}
// A heading line of the engine's text (with the line that underlines it), after which the editor puts
// a new paragraph as a block of its own: parted by a blank line from a line that followed the heading.
const headingLines = (before: string[], i: number) => (/^(?:=+|-+)$/.test(before[i + 1] ?? '') ? 2 : /^#{1,6} /.test(before[i]) ? 1 : 0);
const parted = (before: string[], at: number) => (before[at] !== undefined && before[at] !== '' ? [''] : []);
// A footnote's first line. (Enter or a paste of paragraphs in its text puts a paragraph into the footnote,
// indented under it, not one after it.)
const isFootnote = (text: string, line: NoteLine) => /^ {0,3}\[\^[^\]]+\]:/.test(lineText(text, line));
// The place after the n-th letter of `line` (n > 0).
function afterLetters(line: string, n: number): number {
  for (let i = 0; i < line.length; i++) if (isLetter(line[i]) && --n === 0) return i + 1;
  return -1;
}

export const LINE_COUNT_EDITS: LineCountEdit[] = [
  {
    name: 'Enter between the first two letters of a paragraph or heading line',
    edit: (text, lines, k, before) => {
      if (!inParagraph(text, lines, k) || isFootnote(text, lines[k])) return null;
      const i = engineLine(text, lines, k, before);
      const { from, to } = textOf(text, lines[k]);
      let at = from + 1;
      // (Not between the two halves of one character, where the caret never stands.)
      while (at < to && !(isLetter(text[at - 1]) && isLetter(text[at]) && !/[\udc00-\udfff]/.test(text[at]))) at++;
      if (i < 0 || at >= to) return null;
      const ending = text.slice(lines[k].to, lines[k].end) || '\n';
      const split = afterLetters(before[i], letterText(text.slice(lines[k].from, at)).length);
      if (split < 0 || !shownAsParagraph(before, i)) return null;
      // A heading underlined on the next line keeps its underline.
      const underline = /^(?:=+|-+)$/.test(before[i + 1] ?? '') ? 1 : 0;
      const heading = headingLines(before, i);
      const next = i + 1 + underline;
      const shown = [...before.slice(0, i), before[i].slice(0, split), ...before.slice(i + 1, next), '', before[i].slice(split).trimStart(), ...(heading ? parted(before, next) : []), ...before.slice(next)];
      return { want: text.slice(0, at) + ending + ending + text.slice(at), after: `${shown.join('\n')}\n` };
    },
  },
  {
    name: 'a paste of two paragraphs at the end of a paragraph or heading line',
    edit: (text, lines, k, before) => {
      const i = inParagraph(text, lines, k) && !isFootnote(text, lines[k]) ? engineLine(text, lines, k, before) : -1;
      if (i < 0 || !shownAsParagraph(before, i) || /^(?:=+|-+)$/.test(before[i + 1] ?? '')) return null;
      const at = textOf(text, lines[k]).to;
      const ending = text.slice(lines[k].to, lines[k].end) || '\n';
      const shown = [...before.slice(0, i), `${before[i]}甲段`, '', '乙段', ...(headingLines(before, i) ? parted(before, i + 1) : []), ...before.slice(i + 1)];
      return { want: `${text.slice(0, at)}甲段${ending}${ending}乙段${text.slice(at)}`, after: `${shown.join('\n')}\n` };
    },
  },
  {
    name: 'a whole line of a block of several lines deleted',
    edit: (text, lines, k, before) => {
      const { from, end } = lines[k];
      const line = lineText(text, lines[k]);
      // Not a fence, table rule or underline, which the editor does not show as lines of their own.
      // Nor a table's head, or the text of an underlined heading, which the editor does not delete alone.
      const next = lines[k + 1] ? lineText(text, lines[k + 1]) : '';
      const alone = (k === 0 || isBlankLine(text, lines[k - 1])) && (k === lines.length - 1 || isBlankLine(text, lines[k + 1]));
      // A definition's line goes as a definition, below.
      if (alone || /^\s*(?:`{3}|~{3}|\|?[-:|]+\|?$|=+$|-+$)/.test(line) || /^\|?[-:| ]+\|?$/.test(next) || /^(?:=+|-+)$/.test(next) || DEFINITION.test(line)) return null;
      const i = engineLine(text, lines, k, before);
      if (i < 0) return null;
      // The last line of a note without a final line break goes with the line end before it: the note
      // still ends without one.
      const cut = end === text.length && lines[k].to === end && k > 0 ? lines[k - 1].to : from;
      const shown = [...before.slice(0, i), ...before.slice(i + 1)];
      // A table's row deleted (Ctrl+-): the editor draws the table anew, padded to its new widths.
      if (before[i].startsWith('|')) {
        let first = i;
        while (first > 0 && shown[first - 1].startsWith('|')) first--;
        let last = i;
        while (last < shown.length && shown[last].startsWith('|')) last++;
        shown.splice(first, last - first, ...engineText(shown.slice(first, last).join('\n')).replace(/\n$/, '').split('\n'));
      }
      // (Joined as the note's pieces are, so that a lone CR and an LF after the line do not make one.)
      return { want: joinKeepingLineEnds([text.slice(0, cut), text.slice(end)]), after: `${shown.join('\n')}\n` };
    },
  },
  {
    name: 'a link or footnote definition deleted',
    edit: (text, lines, k, before) => {
      const m = DEFINITION.exec(lineText(text, lines[k]));
      if (!m) return null;
      // Where the engine reads it as a definition: its label starts one line of the editor's text and one
      // line of the note. (The editor shows a footnote's further lines indented under it.)
      const label = m[1];
      const starts = (line: string) => line.startsWith(`[${label}]:`);
      const i = before.findIndex(starts);
      if (i < 0 || before.filter(starts).length !== 1 || lines.filter((l) => DEFINITION.exec(lineText(text, l))?.[1] === label).length !== 1) return null;
      // (Among the definitions the editor gathers at the end, not text of a paragraph that looks like one.)
      if (!before.slice(i).every((line) => line.trim() === '' || /^ {4}/.test(line) || DEFINITION.test(line))) return null;
      let to = i + 1;
      if (label.startsWith('^')) while (to < before.length && /^ {4}/.test(before[to])) to++;
      while (to > i + 1 && before[to - 1].trim() === '') to--;
      // A definition alone between blank lines (or the text's ends) goes with the blank line after it.
      const shown = before.slice();
      const blankAround = (i === 0 || shown[i - 1] === '') && (to === shown.length || shown[to] === '');
      shown.splice(i, to - i + (blankAround && to < shown.length ? 1 : 0));
      while (shown.length > 0 && shown[shown.length - 1] === '') shown.pop();
      // In the note: its line and the lines that go on with it as the engine reads them (a title, a
      // footnote's further lines), as many as hold the letters of the lines the editor took out.
      const count = before.slice(i, to).filter((line) => line.trim() !== '').length;
      let last = k;
      for (let n = 0; last < lines.length && n < count; last++) if (lineText(text, lines[last]).trim() !== '') n++;
      // (A title the engine drops goes with its definition.)
      if (last < lines.length && !label.startsWith('^') && /^[ \t]*(?:"[^"]*"|'[^']*'|\([^)]*\))[ \t]*$/.test(lineText(text, lines[last]))) last++;
      const taken = letterText(lines.slice(k, last).map((line) => lineText(text, line)).join('\n'));
      if (taken.replace(/"[^"]*"$/, '') !== letterText(before.slice(i, to).join('\n'))) return null;
      const cut = lines[last - 1].end === text.length && k > 0 ? lines[k - 1].to : lines[k].from;
      return {
        want: joinKeepingLineEnds([text.slice(0, cut), text.slice(lines[last - 1].end)]),
        after: shown.length > 0 ? `${shown.join('\n')}\n` : '',
        block: { from: lines[k].from, to: lines[last - 1].end },
      };
    },
  },
];

// The stretch of `text` with the blank and whitespace-only lines before and after it.
function overBlankLines(text: string, { from, to }: { from: number; to: number }): { from: number; to: number } {
  const lines = ownLines(text);
  let first = lines.findIndex((line) => line.at >= from);
  if (first < 0) first = lines.length;
  while (first > 0 && lines[first - 1].text.trim() === '') first--;
  let last = lines.findIndex((line) => line.at >= to);
  if (last < 0) last = lines.length;
  while (last < lines.length && lines[last].text.trim() === '') last++;
  return { from: first < lines.length ? lines[first].at : Math.min(from, text.length), to: last < lines.length ? lines[last].at : text.length };
}

// Whether `saved` is right for the edit `made` of `stored` in its block stored[block.from, block.to):
// `want` byte for byte, or the same letters, reading as the editor shows it, and every byte outside the
// block as stored. (A heading's new paragraph may also go in after the whitespace-only and blank lines
// that follow the heading, every one of them kept as it is: the engine's text has no place among those.)
// `read` gives the editor's text of a note (`editedText` where the editor gathers its definitions).
export function lineCountEditRight(
  stored: string,
  made: { want: string; after: string },
  saved: string,
  block: { from: number; to: number },
  read: (text: string) => string | null = readable,
): boolean {
  if (saved === made.want) return true;
  const [head, tail] = commonEnds(stored, saved);
  const gap = stored.slice(block.to, stored.length - tail);
  // (A block taken out whole may take the blank or whitespace-only lines next to it along.)
  const around = saved.slice(head, saved.length - tail).trim() === '' ? overBlankLines(stored, block) : block;
  const inBlock =
    head >= around.from && (stored.length - tail <= around.to || (gap.trim() === '' && saved.slice(head, saved.length - tail).includes(gap)));
  const reading = (text: string | null) => text?.replace(/^(=|-)+$/gm, '$1');
  // (Or it reads as the note with the edit typed in it does: the engine's reading of a note as opened
  // can differ from its reading of the same lines later, e.g. a hard break after a quote that it drops
  // only the first time, and the editor's text carries that on. The editor's text may also hold more
  // blank lines in a row than the engine writes, where a block between them went: they part the same
  // blocks as one does.)
  const blankRuns = (text: string | undefined) => text?.replace(/\n{3,}/g, '\n\n');
  const readsRight = blankRuns(reading(read(saved))) === blankRuns(reading(made.after)) || read(saved) === read(made.want);
  return inBlock && letterText(saved) === letterText(made.want) && readsRight;
}
