// Link and footnote definitions in a save. The editor shows a note's definitions where the note has them
// when it opens, but gathers them at the end of its text at the first edit (its input handler moves every
// definition block there), so the place of a definition in the editor's text says nothing about the
// note. A save therefore takes the definitions out of the stored note and of both engine texts, merges the
// rest line by line, and puts each stored definition back where it stood: unchanged as it was, edited in
// its own line, gone where the user deleted it. Definitions the user added go at the note's end, where
// the editor shows them.
import type { Diff } from 'diff-match-patch';
import { joinKeepingLineEnds, ownLines } from './lineEnds';
import { diffPlace, diffTexts } from './textDiff';

// A definition's first line: its label, then its destination (or, for a footnote, its text).
const DEFINITION_LINE = /^ {0,3}\[([^\]]+)\]:[ \t]*\S/;
// A link title alone on the line after a definition that has none.
const TITLE_LINE = /^[ \t]*(?:"[^"]*"|'[^']*'|\([^)]*\))[ \t]*$/;
const DEFINITION_WITH_TITLE = /^ {0,3}\[[^\]]+\]:[ \t]*\S+[ \t]+\S/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const blank = (line: string) => line.trim() === '';
const labelKey = (label: string) => label.trim().replace(/\s+/g, ' ').toLowerCase();
const indented = (line: string) => /^(?: {4}|\t)/.test(line);
// A line that starts a block of its own rather than going on with a footnote's paragraph: a heading (its
// hashes followed by a space), a quote, a list item that is not empty, a fence, a rule, and the HTML
// blocks that may break into a paragraph (a line of other markup, such as `<br>` or `<span>`, goes on with
// it). (A link definition cannot break into a paragraph, and the engine keeps a table that follows a
// footnote's text in the footnote.)
const HTML_BLOCK_TAGS =
  'address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul';
const BLOCK_START = new RegExp(
  `^ {0,3}(?:#{1,6}(?:[ \\t]|$)|>|[-*+][ \\t]+\\S|\\d{1,9}[.)][ \\t]+\\S|\`{3}|~{3}|\\[\\^[^\\]]+\\]:|(?:[-*_][ \\t]*){3,}$|<(?:script|pre|style|textarea)(?:[\\s>]|$)|<!--|<\\?|<![A-Za-z]|<!\\[CDATA\\[|</?(?:${HTML_BLOCK_TAGS})(?:[\\s/>]|$))`,
  'i',
);

// A definition: its label and its lines [from, to) in the text it was found in.
interface Definition {
  label: string;
  from: number;
  to: number;
}

// The kind of block a line belongs to that takes the next line as its own (a lazy line), given the kind
// the line before belonged to; null after a blank line, a paragraph or a heading. ('list gap': blank lines
// in a list, which goes on over an indented line after them.)
type Holder = 'quote' | 'list' | 'list gap' | 'table' | 'html' | null;
function holder(line: string, before: Holder): Holder {
  if (blank(line)) return before === 'list' || before === 'list gap' ? 'list gap' : null;
  if (before === 'list gap') before = /^(?: {2,}|\t)/.test(line) ? 'list' : null;
  // (A rule, a heading, and a comment that ends on its line, end their block.)
  if (/^ {0,3}(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$|^ {0,3}#{1,6}(?:[ \t]|$)|^ {0,3}<!--.*-->[ \t]*$/.test(line)) return null;
  // (A quote or list item with nothing in it has no paragraph to go on: a line after it is its own,
  // unless indented into the item.)
  if (/^ {0,3}>[ \t>]*$/.test(line)) return null;
  if (/^ {0,3}>/.test(line)) return 'quote';
  if (/^ {0,3}(?:[-*+]|\d{1,9}[.)])[ \t]*$/.test(line)) return 'list gap';
  if (/^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/.test(line)) return 'list';
  if (/^ {0,3}\|/.test(line)) return 'table';
  if (/^ {0,3}</.test(line)) return before ?? 'html';
  return before;
}

// The line after the front matter a text starts with (0 where it has none): the engine takes a first line
// of three dashes (after blank lines) as the start of a block of metadata that runs to the next such line
// or the end, and no line of it as Markdown. (In the engine's own text, `topLevel`, a rule is three dashes
// with a blank line after them.)
function frontMatterEnd(lines: string[], topLevel: boolean): number {
  const dashes = (line: string) => /^---[ \t]*$/.test(line);
  let first = 0;
  while (first < lines.length && blank(lines[first])) first++;
  if (first === lines.length || !dashes(lines[first]) || (topLevel && (first + 1 === lines.length || blank(lines[first + 1])))) return 0;
  for (let i = first + 1; i < lines.length; i++) if (dashes(lines[i])) return i + 1;
  return lines.length;
}

// The definitions of a text given as lines, outside code (and front matter). `topLevel` (the engine's
// text) takes only definitions at the line's start, as the engine writes them; the note's own may be
// indented up to three spaces. The note's link definition-like lines that are a paragraph's text go into
// `inText` by their label.
function findDefinitions(lines: string[], topLevel: boolean, inText: Set<string>, wasText?: Set<string>): Definition[] {
  const out: Definition[] = [];
  let fence: string | null = null;
  let held: Holder = null;
  // Whether a paragraph of text is open: a link definition cannot break into it, and is its text. (Not in
  // the engine's text, which writes the definitions it gathered right after the note's last line, and
  // some code without its indentation.)
  let paragraph = false;
  let gathered: number | undefined;
  for (let i = frontMatterEnd(lines, topLevel); i < lines.length; i++) {
    const line = lines[i];
    const open = FENCE.exec(line);
    if (fence !== null) {
      if (open && open[1][0] === fence[0] && open[1].length >= fence.length && line.trim() === open[1].trim().replace(/[^`~]+$/, '')) fence = null;
      continue;
    }
    // (In an HTML block, a fence line is the block's text.)
    if (open && held !== 'html') {
      // (A fence starts a block of its own: the block before it takes no line after it.)
      fence = open[1];
      held = null;
      paragraph = false;
      continue;
    }
    const m = DEFINITION_LINE.exec(line);
    // The engine lets a footnote break into a paragraph, not into a quote, list item, table or HTML
    // block, which take the line as their own (a footnote breaks out of all of them but HTML).
    const link = m !== null && !m[1].startsWith('^');
    const taken =
      (held !== null && (held !== 'list gap' || /^(?: {2,}|\t)/.test(line)) && (m === null || !m[1].startsWith('^') || held === 'html')) ||
      (paragraph && !topLevel && link);
    if (paragraph && !topLevel && link) inText.add(labelKey(m[1]));
    // (In the engine's text, a label the note has as a paragraph's text, after a line that may be a
    // paragraph's, or on a line of text of the text as opened, `wasText`: the user added no definition
    // where an edit took the paragraph's other lines. Nor where the note has such lines and an edit of
    // the label made it another, after a paragraph's line before the definitions the text ends with.)
    const text =
      topLevel &&
      link &&
      ((inText.has(labelKey(m[1])) && (paragraph || wasText?.has(line) === true)) || (inText.size > 0 && paragraph && i < (gathered ??= gatheredStart(lines))));
    if (!m || taken || text || (topLevel && !engineDefinition(line))) {
      // (A line indented as code outside any block is code; a heading or a rule ends its line's block.)
      if (!paragraph && held === null && indented(line)) continue;
      held = holder(line, held);
      paragraph = held === null && !blank(line) && !/^ {0,3}(?:[<>]|#{1,6}(?:[ \t]|$)|(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,}|=+[ \t]*)$)/.test(line);
      continue;
    }
    held = null;
    paragraph = false;
    let to = i + 1;
    if (m[1].startsWith('^')) {
      // A footnote goes on over the lines of its paragraph and the indented lines after it (and blank
      // lines between them), and over the lines that go on with a paragraph among those; the engine
      // writes all of them indented, blank ones too.
      let lazy = !topLevel;
      for (let j = to; j < lines.length; j++) {
        if (topLevel ? /^ {4}/.test(lines[j]) : indented(lines[j]) && !blank(lines[j])) {
          to = j + 1;
          // (Indented once more, the line is code in the footnote, which takes no lazy line.)
          lazy = !topLevel && !/^(?: {4}|\t)(?: {4}|\t)/.test(lines[j]);
        } else if (lazy && !blank(lines[j]) && !BLOCK_START.test(lines[j])) to = j + 1;
        else if (!blank(lines[j]) || topLevel) break;
        else lazy = false;
      }
      while (to > i + 1 && blank(lines[to - 1])) to--;
    } else if (!topLevel && !DEFINITION_WITH_TITLE.test(line) && to < lines.length && TITLE_LINE.test(lines[to])) to++;
    // (The engine writes no titles: in its text, a title-like line after a definition is one of its own.)
    out.push({ label: labelKey(m[1]), from: i, to });
    i = to - 1;
  }
  return out;
}

// Runs of definitions with nothing but blank lines between them, as line ranges [from, to) widened by one blank line after them
// where a blank line stands before them too (or they start the text), so that taking them out leaves no
// doubled blank line; at the end of a text, the blank line before them.
// In the note (`own`), not between lines of indented code: there the blank lines are code once the run
// is gone (the code before and after it reads as one block), and each stays as it was.
function groups(definitions: Definition[], lines: string[], own = false): { from: number; to: number; members: Definition[] }[] {
  const out: { from: number; to: number; members: Definition[] }[] = [];
  for (const d of definitions) {
    const last = out[out.length - 1];
    if (last && lines.slice(last.to, d.from).every(blank)) {
      last.to = d.to;
      last.members.push(d);
    } else out.push({ from: d.from, to: d.to, members: [d] });
  }
  const codeAround = (g: { from: number; to: number }) => {
    let before = g.from - 1;
    while (before >= 0 && blank(lines[before])) before--;
    let after = g.to;
    while (after < lines.length && blank(lines[after])) after++;
    return before >= 0 && after < lines.length && indented(lines[before]) && indented(lines[after]);
  };
  for (const g of out) {
    const blankBefore = g.from === 0 || blank(lines[g.from - 1]);
    if (blankBefore && g.to < lines.length && blank(lines[g.to]) && !(own && codeAround(g))) g.to++;
    else if (g.to === lines.length && g.from > 0 && blank(lines[g.from - 1])) g.from--;
  }
  return out;
}

// The engine's text without its definitions, and the text of each definition.
function engineSplit(text: string, inText: Set<string>, wasText?: Set<string>): { rest: string; cuts: number[]; definitions: { label: string; text: string }[] } {
  const lines = text.split('\n');
  const definitions = findDefinitions(lines, true, inText, wasText);
  // The places the definitions were taken from, as marks among the lines.
  const kept: (string | null)[] = [];
  let at = 0;
  for (const g of groups(definitions, lines)) {
    kept.push(...lines.slice(at, g.from), null);
    at = g.to;
  }
  kept.push(...lines.slice(at));
  // Each run of empty lines outside fenced code made one: the editor leaves the blank lines around a
  // definition block it took away. (In a text without definitions too, so that the two texts compared
  // write their other blank lines alike.)
  const out: string[] = [];
  const cuts: number[] = [];
  let fence: string | null = null;
  for (const line of kept) {
    if (line === null) {
      cuts.push(out.length);
      continue;
    }
    const open = FENCE.exec(line);
    if (open && (fence === null || open[1][0] === fence[0])) fence = fence === null ? open[1] : null;
    if (fence === null && blank(line) && out.length > 0 && out[out.length - 1] === '') continue;
    out.push(fence === null && blank(line) ? '' : line);
  }
  return {
    rest: out.join('\n'),
    cuts,
    definitions: definitions.map((d) => ({ label: d.label, text: lines.slice(d.from, d.to).join('\n') })),
  };
}

// Pairs the definitions of `was` with those of `now`. The editor keeps the order of each kind (links,
// footnotes) when it gathers them, so within a kind the ones alike at the start and the end pair in
// order (a label given twice, one of them edited, pairs by its place); among the rest, the k-th of each
// label with the k-th, then the others in order where as many are left on both sides (labels edited),
// else unpaired.
function pairDefinitions(was: { label: string; text: string }[], now: { label: string; text: string }[]): { pairs: Map<number, number>; added: number[] } {
  const pairs = new Map<number, number>();
  const added: number[] = [];
  for (const footnotes of [false, true]) {
    const kind = (list: { label: string }[]) => list.flatMap((d, i) => (d.label.startsWith('^') === footnotes ? [i] : []));
    let w = kind(was);
    let n = kind(now);
    const [head, tail] = commonEnds(
      w.map((i) => was[i].text),
      n.map((j) => now[j].text),
    );
    for (let k = 0; k < head; k++) pairs.set(w[k], n[k]);
    for (let k = 1; k <= tail; k++) pairs.set(w[w.length - k], n[n.length - k]);
    w = w.slice(head, w.length - tail);
    n = n.slice(head, n.length - tail);
    const byLabel = new Map<string, number[]>();
    for (const j of n) (byLabel.get(now[j].label) ?? byLabel.set(now[j].label, []).get(now[j].label)!).push(j);
    const left: number[] = [];
    for (const i of w) {
      const j = byLabel.get(was[i].label)?.shift();
      if (j === undefined) left.push(i);
      else pairs.set(i, j);
    }
    const taken = new Set(pairs.values());
    const rest = n.filter((j) => !taken.has(j));
    if (left.length === rest.length) left.forEach((i, k) => pairs.set(i, rest[k]));
    else added.push(...rest);
  }
  return { pairs, added: added.sort((x, y) => x - y) };
}

// How many items two lists have alike at their start, and then at their end.
function commonEnds(a: string[], b: string[]): [number, number] {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return [head, tail];
}

export interface DefinitionSplit {
  stored: string;
  before: string;
  after: string;
  // The lines of `before` where it lost a definition.
  cuts: number[];
  // The merged text of `stored`, `before` and `after` with the definitions put back.
  restore(merged: string): string;
}

// `stored`, `before` and `after` without their definitions, or null where the note's definitions are not
// certainly the engine's (other labels, or as many of them in other numbers) and the merge goes on
// without this. `editBlock` edits a definition's stored lines as the engine's changed (null: not certain).
export function splitDefinitions(
  stored: string,
  before: string,
  after: string,
  ending: string,
  editBlock: (own: string, was: string, now: string) => string | null,
): DefinitionSplit | null {
  if (!before.includes(']:') && !after.includes(']:')) return null;
  const storedLines = ownLines(stored);
  const lines = storedLines.map((line) => line.text);
  const ends = storedLines.map((line) => line.end);
  const inText = new Set<string>();
  const own = findDefinitions(lines, false, inText);
  const wasSplit = engineSplit(before, inText);
  // (A paragraph's line that reads like a definition is text of the edited note too where the edit took
  // the paragraph's other lines: the user did not add a definition, and the line stays where it is.)
  const nowSplit = engineSplit(after, inText, new Set(wasSplit.rest.split('\n')));
  if (wasSplit.definitions.length === 0 && nowSplit.definitions.length === 0) return null;
  const count = (list: { label: string }[]) => list.map((d) => d.label).sort().join('\n');
  if (own.length !== wasSplit.definitions.length || count(own) !== count(wasSplit.definitions)) return null;
  // The note's k-th definition of a label is the engine's k-th.
  const ownOf = new Map<number, number>();
  const seen = new Map<string, number[]>();
  own.forEach((d, i) => (seen.get(d.label) ?? seen.set(d.label, []).get(d.label)!).push(i));
  wasSplit.definitions.forEach((d, i) => ownOf.set(seen.get(d.label)!.shift()!, i));
  // Nor where a footnote of the note runs over other lines than the engine's does (a line it reads
  // otherwise as the footnote's text or not): which lines are the footnote's is not certain.
  const textLines = (list: string[]) => list.filter((line) => !blank(line)).length;
  for (const [i, w] of ownOf) {
    const d = own[i];
    if (d.label.startsWith('^') && textLines(lines.slice(d.from, d.to)) !== textLines(wasSplit.definitions[w].text.split('\n'))) return null;
  }
  const { pairs, added } = pairDefinitions(wasSplit.definitions, nowSplit.definitions);
  // A definition gone from the edited text's definitions but still in its lines was not deleted: the
  // edit made it text of another block (code that now runs on, for one). Not certain here.
  const nowLines = new Set(nowSplit.rest.split('\n'));
  if (wasSplit.definitions.some((d, i) => !pairs.has(i) && d.text.split('\n').some((line) => nowLines.has(line)))) return null;
  // Nor is one the edited text has more that was a line of text of the note (after an HTML line the edit
  // took out): the user added no definition.
  const wasLines = new Set(wasSplit.rest.split('\n'));
  if (added.some((j) => wasLines.has(nowSplit.definitions[j].text.split('\n')[0]))) return null;
  const text = (from: number, to: number) => joinKeepingLineEnds(lines.slice(from, to).flatMap((line, k) => [line, ends[from + k]]));
  // The note without its definitions, and where each run of them stood in it.
  // (`joined`: the rest has a CR at the place that the note lacks, put in where a lone CR before the run
  // met a line feed after it, which the run keeps apart once it is back.)
  const places: { at: number; text: string; joined?: boolean }[] = [];
  let storedRest = '';
  let at = 0;
  const keep = (piece: string) => {
    const last = places[places.length - 1];
    if (last && last.at === storedRest.length && storedRest.endsWith('\r') && piece.startsWith('\n')) last.joined = true;
    storedRest = joinKeepingLineEnds([storedRest, piece]);
  };
  for (const g of groups(own, lines, true)) {
    // A lone CR before the run and an empty line with an LF after it would meet as one CR LF in the rest:
    // the run takes the blank line before it in place of the one after.
    const widened = g.to > g.members[g.members.length - 1].to;
    if (widened && g.from > 0 && ends[g.from - 1] === '\r' && blank(lines[g.from - 1]) && g.to < lines.length && lines[g.to] === '' && ends[g.to] === '\n') {
      g.from--;
      g.to--;
    }
    keep(text(at, g.from));
    at = g.to;
    // The run as it now is: each definition as it was, edited or gone; the blank lines around kept.
    const pieces: string[] = [];
    let line = g.from;
    let any = false;
    for (const d of g.members) {
      pieces.push(text(line, d.from));
      line = d.to;
      const w = ownOf.get(own.indexOf(d))!;
      const n = pairs.get(w);
      if (n === undefined) continue;
      any = true;
      const ownText = text(d.from, d.to);
      const was = wasSplit.definitions[w].text;
      const now = nowSplit.definitions[n].text;
      if (was === now) {
        pieces.push(ownText);
        continue;
      }
      const end = ends[d.to - 1];
      const body = ownText.slice(0, ownText.length - end.length);
      const edited = editBlock(body, was, now) ?? now.replace(/\n/g, ending);
      pieces.push(joinKeepingLineEnds([edited, end || (d.to < lines.length ? ending : '')]));
    }
    const tail = text(line, g.to);
    // A run whose definitions all went: the blank lines taken out with it go too.
    if (any) places.push({ at: storedRest.length, text: joinKeepingLineEnds([...pieces, tail]) });
  }
  keep(text(at, lines.length));
  return {
    stored: storedRest,
    before: wasSplit.rest,
    after: nowSplit.rest,
    cuts: wasSplit.cuts,
    restore(merged: string): string {
      const mapped = mapPlaces(storedRest, merged, places.map((p) => p.at));
      const out: string[] = [];
      let from = 0;
      places.forEach((p, k) => {
        let to = mapped[k];
        // At a line's start: a run never goes into the middle of a line.
        while (to > 0 && to < merged.length && merged[to - 1] !== '\n' && merged[to - 1] !== '\r') to++;
        out.push(merged.slice(from, to));
        // (Where the merged text has no line end before the run, the one before it in the note.)
        const endBefore = /(?:\r\n|\r|\n)$/.exec(storedRest.slice(0, p.at))?.[0] ?? ending;
        let put = to > 0 && merged[to - 1] !== '\n' && merged[to - 1] !== '\r' ? endBefore : '';
        // A run that stood after a blank line stays parted from a line of text the edit now put before it
        // (a link definition right after a paragraph's line would be text of that paragraph).
        const lineBefore = (text: string) => ownLines(text).pop();
        const textBefore = lineBefore(merged.slice(0, to));
        const storedBefore = lineBefore(storedRest.slice(0, p.at))?.text;
        // (Or after a heading it followed, where Enter in the heading now puts a paragraph's line there.)
        const heading = (line: string) => /^ {0,3}(?:#{1,6}(?:[ \t]|$)|(?:=+|-+)[ \t]*$)/.test(line);
        const parted = storedBefore?.trim() === '' || (storedBefore !== undefined && heading(storedBefore) && !/^ {0,3}\[\^/.test(p.text));
        if (textBefore && textBefore.text.trim() !== '' && parted && !heading(textBefore.text)) put += ending;
        let run = p.text;
        if (to === merged.length && storedRest !== '' && !/[\r\n]$/.test(storedRest)) {
          // The run now ends a note that ends without a line break, where the edit took the lines after
          // it and the line end before them: the blank lines before it as they were, and no line break
          // after it. (The spacing after the last line of text, a last line of spacing without its end
          // included.)
          const blanks = (text: string) => /(?:^|\r\n|\r|\n)([ \t\r\n]*)$/.exec(text)?.[1] ?? '';
          const had = blanks(storedRest.slice(0, p.at));
          const has = blanks(joinKeepingLineEnds([merged.slice(0, to), put]));
          if (had.length > has.length && had.startsWith(has)) put += had.slice(has.length);
          run = run.replace(/(?:\r\n|\r|\n)$/, '');
        }
        out.push(put);
        out.push(run);
        from = p.joined && merged.startsWith('\r\n', to) ? to + 1 : to;
      });
      out.push(merged.slice(from));
      let result = joinKeepingLineEnds(out);
      // Definitions the user added, at the end of the note where the editor shows them.
      if (added.length > 0) {
        const endsWithBreak = /[\r\n]$/.test(result);
        const body = added.map((j) => nowSplit.definitions[j].text.replace(/\n/g, ending)).join(ending);
        const lead = result === '' ? '' : endsWithBreak ? (/(?:\r\n|\r|\n){2}$/.test(result) ? '' : ending) : ending + ending;
        result = joinKeepingLineEnds([result, lead, body, endsWithBreak ? ending : '']);
      }
      return result;
    },
  };
}

// Where the places `at` of `from` lie in `to`, a text that keeps all of `from` but for a few changed
// stretches: a place inside a changed stretch goes to its start.
// The texts are compared by whole lines, so that a place at a line's start stays at one: where lines
// were taken out after it that start as the line after them does (code lines alike in their
// indentation), a comparison of characters would put it inside that line.
function mapPlaces(from: string, to: string, at: number[]): number[] {
  if (at.length === 0 || from === to) return at;
  const isEnd = (c: string | undefined) => c === '\n' || c === '\r';
  let head = 0;
  while (head < from.length && head < to.length && from[head] === to[head]) head++;
  while (head > 0 && !isEnd(from[head - 1])) head--;
  let tail = 0;
  while (tail < from.length - head && tail < to.length - head && from[from.length - 1 - tail] === to[to.length - 1 - tail]) tail++;
  while (tail > 0 && !isEnd(from[from.length - 1 - tail])) tail--;
  const grown = to.length - from.length;
  let diffs: Diff[] | null = null;
  return at.map((p) => {
    if (p <= head) return p;
    if (p >= from.length - tail) return p + grown;
    diffs ??= lineDiff(from.slice(head, from.length - tail), to.slice(head, to.length - tail));
    return head + diffPlace(diffs, p - head);
  });
}

// Where the definitions the editor gathers at the end of its text start: the first definition of the run
// at the end made only of definitions, their indented lines and blank lines (the length where none).
function gatheredStart(lines: string[]): number {
  let start = lines.length;
  for (let i = lines.length - 1; i >= 0 && (blank(lines[i]) || /^ {4}/.test(lines[i]) || engineDefinition(lines[i])); i--) if (engineDefinition(lines[i])) start = i;
  return start;
}

// Whether a line of the engine's text starts a definition: a label and a colon, and for a link not a
// link after them (the engine writes a definition's address bare, and one it took for text as a link).
const engineDefinition = (line: string) => /^\[(?:\^[^\]]+|[^\]]+\]:(?![ \t]*\[))/.test(line) && /^\[[^\]]+\]:/.test(line);

// The differences between two texts as whole lines and line ends taken out, put in or kept. (A line end
// apart from its line: a last line that lost its line end is still that line.)
function lineDiff(a: string, b: string): Diff[] {
  const lines = (text: string) => text.match(/\r\n|\r|\n|[^\r\n]+/g) ?? [];
  const codes = new Map<string, string>();
  const texts: string[] = [];
  const encode = (list: string[]) =>
    list
      .map((line) => {
        let code = codes.get(line);
        if (code === undefined) {
          code = String.fromCharCode(codes.size + 1);
          codes.set(line, code);
          texts.push(line);
        }
        return code;
      })
      .join('');
  const aLines = lines(a);
  const bLines = lines(b);
  // (Too many distinct lines to give each a character: by characters.)
  if (new Set([...aLines, ...bLines]).size >= 0xffff) return diffTexts(a, b);
  const diffs = diffTexts(encode(aLines), encode(bLines));
  return diffs.map(([op, text]) => [op, Array.from(text, (c) => texts[c.charCodeAt(0) - 1]).join('')] as Diff);
}

// The definitions of the engine's text from line `from` on, by their form alone: a line that starts with
// a label and a colon and, for a footnote, the indented and blank lines after it (without the blank
// lines at its end). (The engine's text of a surface does not always read back as that surface: an
// indented fence line it writes bare opens code that the surface does not have.)
function definitionBlocks(lines: string[], from: number): Definition[] {
  const out: Definition[] = [];
  for (let i = from; i < lines.length; i++) {
    const m = /^\[([^\]]+)\]:/.exec(lines[i]);
    if (!m || !engineDefinition(lines[i])) continue;
    let to = i + 1;
    if (m[1].startsWith('^')) {
      while (to < lines.length && (blank(lines[to]) || /^ {4}/.test(lines[to]))) to++;
      while (to > i + 1 && blank(lines[to - 1])) to--;
    }
    out.push({ label: labelKey(m[1]), from: i, to });
    i = to - 1;
  }
  return out;
}

// The editor's text after an edit with the first definition it gathered at the end on a line of its own.
// After the text that a stray end tag leaves below a raw HTML block, the editor writes that definition
// on the same line: the line is one of its text as opened (`before`) followed by a definition.
export function definitionApart(before: string, after: string): string {
  const end = after.endsWith('\n') ? after.length - 1 : after.length;
  const from = after.lastIndexOf('\n', end - 1) + 1;
  const last = after.slice(from, end);
  if (!last.includes(']:') || engineDefinition(last)) return after;
  const line = before.split('\n').find((own) => own.trim() !== '' && last.startsWith(own) && engineDefinition(last.slice(own.length)));
  return line === undefined ? after : `${after.slice(0, from + line.length)}\n${after.slice(from + line.length)}`;
}

// The editor's text after an edit (`after`) with the definitions it gathered at its end put back where
// the text as opened (`before`) has them, each as edited, a deleted one gone and an added one left at the
// end: the edit as it reads in place. Null where that is not certain: nothing gathered, more than one
// definition changed, a definition gone whose label the rest of the text still has, or the edit of the
// rest reaching into a definition's lines.
export function ungathered(before: string, after: string): string | null {
  const lines = (text: string) => (text.endsWith('\n') ? text.slice(0, -1) : text).split('\n');
  const b = lines(before);
  const a = lines(after);
  const start = gatheredStart(a);
  // (Nothing gathered where the end run holds the definitions the text as opened ends with, of the same
  // kinds in the same order.)
  const kinds = (list: Definition[]) => list.map((d) => (d.label.startsWith('^') ? '^' : '[')).join('');
  const ending = kinds(definitionBlocks(b, gatheredStart(b)));
  const ends = kinds(definitionBlocks(a, start));
  if (ends.length < ending.length || (ends.length === ending.length && ends === ending)) return null;
  // (A line of the form of a definition that the editor left in its place is text of another block.)
  const kept = new Set(a.slice(0, start));
  const was = definitionBlocks(b, 0).filter((d) => !kept.has(b[d.from]));
  const now = definitionBlocks(a, start);
  const text = (list: string[], d: Definition) => list.slice(d.from, d.to).join('\n');
  const { pairs, added } = pairDefinitions(
    was.map((d) => ({ label: d.label, text: text(b, d) })),
    now.map((d) => ({ label: d.label, text: text(a, d) })),
  );
  const rest = a.slice(0, start);
  const restText = rest.join('\n').toLowerCase();
  const gone = was.filter((_d, i) => !pairs.has(i));
  if (gone.some((d) => restText.includes(`[${d.label}]:`))) return null;
  const changed = was.filter((d, i) => pairs.has(i) && text(b, d) !== text(a, now[pairs.get(i)!])).length;
  if (changed + gone.length + added.length > 1) return null;
  // The rest of both texts compared by their lines that are not blank (the editor leaves blank lines
  // where it took a definition away): the one changed stretch, as lines of `before` and of `after`.
  const owner = new Int32Array(b.length).fill(-1);
  was.forEach((d, i) => owner.fill(i, d.from, d.to));
  const bAt = b.flatMap((line, i) => (owner[i] < 0 && !blank(line) ? [i] : []));
  const aAt = rest.flatMap((line, j) => (blank(line) ? [] : [j]));
  const [head, tail] = commonEnds(
    bAt.map((i) => b[i]),
    aAt.map((j) => a[j]),
  );
  const bChanged = bAt.length - head - tail;
  const aChanged = aAt.length - head - tail;
  let bFrom = 0;
  let bTo = 0;
  let aFrom = 0;
  let aTo = 0;
  if (bChanged > 0 || aChanged > 0) {
    // (Lines only added go in after the line before them, with the blank lines the editor has there.)
    bFrom = bChanged > 0 ? bAt[head] : head > 0 ? bAt[head - 1] + 1 : 0;
    bTo = bChanged > 0 ? bAt[head + bChanged - 1] + 1 : bFrom;
    aFrom = aChanged > 0 && bChanged > 0 ? aAt[head] : head > 0 ? aAt[head - 1] + 1 : 0;
    aTo = aChanged > 0 ? aAt[head + aChanged - 1] + 1 : aFrom;
    if (owner.subarray(bFrom, bTo).some((i) => i >= 0)) return null;
  }
  const out: string[] = [];
  for (let i = 0; i <= b.length; i++) {
    if (i === bFrom) out.push(...a.slice(aFrom, aTo));
    if (i === b.length) break;
    if (i >= bFrom && i < bTo) continue;
    const d = owner[i];
    if (d < 0) out.push(b[i]);
    else if (i === was[d].from && pairs.has(d)) out.push(...lines(text(a, now[pairs.get(d)!])));
  }
  for (const j of added) out.push('', text(a, now[j]));
  // The definitions only moved: the same lines as the editor's, in another order (else a line of the end
  // run was no definition's, such as code after a definition-like line of an HTML block).
  const textLines = (list: string[]) => list.filter((line) => !blank(line)).sort().join('\n');
  if (textLines(out) !== textLines(a)) return null;
  return `${out.join('\n')}${after.endsWith('\n') ? '\n' : ''}`;
}
