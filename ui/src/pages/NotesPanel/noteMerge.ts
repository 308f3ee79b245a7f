// A save changes only what the user edited. The editor's engine writes a whole note in its own way: it
// unindents code, drops link titles, hard breaks, leading tabs and whitespace-only lines, rewrites
// autolinks, tables, task boxes and headings, and ends every line with a line feed. Its Markdown of the
// note as opened (`before`) and after the edit (`after`) differ only where the user edited. Each edited
// line goes into the stored line it came from, keeping that line's own indentation, spacing and ending;
// every other line keeps the note's own bytes. Which stored line an engine line came from is taken only
// where it is certain: where it is not (a block the engine rewrote, lines it repeats in other forms), the
// edit takes the stretch between the nearest certain lines around it, written as the engine writes it.
import { joinKeepingLineEnds, ownLines, type OwnLine } from './lineEnds';
import { definitionApart, splitDefinitions, ungathered } from './noteDefinitions';
import { diffTexts } from './textDiff';

// A stretch of `a` that differs from a stretch of `b`: a[aFrom, aTo) stands where b[bFrom, bTo) does.
interface Change {
  aFrom: number;
  aTo: number;
  bFrom: number;
  bTo: number;
}

// Adds the changed stretches between a[aFrom, aTo) and b[bFrom, bTo) to `out`, comparing them with one
// character standing for each distinct line.
function diffStretch(a: string[], b: string[], aFrom: number, aTo: number, bFrom: number, bTo: number, out: Change[]): void {
  if (aFrom === aTo && bFrom === bTo) return;
  const whole: Change = { aFrom, aTo, bFrom, bTo };
  if (aFrom === aTo || bFrom === bTo) {
    out.push(whole);
    return;
  }
  const codes = new Map<string, string>();
  const encode = (list: string[], from: number, to: number): string | null => {
    let text = '';
    for (let i = from; i < to; i++) {
      let code = codes.get(list[i]);
      if (code === undefined) {
        if (codes.size >= 0xffff) return null;
        code = String.fromCharCode(codes.size + 1);
        codes.set(list[i], code);
      }
      text += code;
    }
    return text;
  };
  const aCodes = encode(a, aFrom, aTo);
  const bCodes = encode(b, bFrom, bTo);
  // Too many distinct lines to tell apart: one changed stretch.
  if (aCodes === null || bCodes === null) {
    out.push(whole);
    return;
  }
  let i = aFrom;
  let j = bFrom;
  let open: Change | null = null;
  for (const [op, text] of diffTexts(aCodes, bCodes)) {
    const n = text.length;
    if (op === 0) {
      open = null;
      i += n;
      j += n;
      continue;
    }
    if (!open) {
      open = { aFrom: i, aTo: i, bFrom: j, bTo: j };
      out.push(open);
    }
    if (op === -1) i += n;
    else j += n;
    open.aTo = i;
    open.bTo = j;
  }
}

// Lines that occur once in a[aFrom, aTo) and once in b[bFrom, bTo), the longest run of them in the same
// order in both: fixed points that split a comparison of two long texts into small ones.
function uniqueAnchors(a: string[], b: string[], aFrom: number, aTo: number, bFrom: number, bTo: number): [number, number][] {
  const seen = new Map<string, { inA: number; at: number; inB: number; bAt: number }>();
  for (let i = aFrom; i < aTo; i++) {
    const entry = seen.get(a[i]);
    if (entry) entry.inA++;
    else seen.set(a[i], { inA: 1, at: i, inB: 0, bAt: -1 });
  }
  for (let j = bFrom; j < bTo; j++) {
    const entry = seen.get(b[j]);
    if (entry) {
      entry.inB++;
      entry.bAt = j;
    }
  }
  const pairs: [number, number][] = [];
  for (const entry of seen.values()) if (entry.inA === 1 && entry.inB === 1) pairs.push([entry.at, entry.bAt]);
  pairs.sort((x, y) => x[0] - y[0]);
  return increasingRun(pairs);
}

// The longest run of `pairs` (in order of their first place) whose second places increase too (patience
// sorting).
function increasingRun(pairs: [number, number][]): [number, number][] {
  const tops: number[] = [];
  const back: number[] = new Array(pairs.length);
  pairs.forEach(([, at], k) => {
    let lo = 0;
    let hi = tops.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tops[mid]][1] < at) lo = mid + 1;
      else hi = mid;
    }
    back[k] = lo > 0 ? tops[lo - 1] : -1;
    tops[lo] = k;
  });
  const run: [number, number][] = [];
  for (let k = tops.length > 0 ? tops[tops.length - 1] : -1; k !== -1; k = back[k]) run.push(pairs[k]);
  return run.reverse();
}

// How many items two texts or lists of lines have alike at their start, and then at their end.
function commonEnds(a: ArrayLike<string>, b: ArrayLike<string>): [number, number] {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return [head, tail];
}

// The changed stretches between two lists of lines, in order.
function lineChanges(a: string[], b: string[]): Change[] {
  const [head, tail] = commonEnds(a, b);
  const changes: Change[] = [];
  let i = head;
  let j = head;
  for (const [ai, bj] of uniqueAnchors(a, b, head, a.length - tail, head, b.length - tail)) {
    diffStretch(a, b, i, ai, j, bj, changes);
    i = ai + 1;
    j = bj + 1;
  }
  diffStretch(a, b, i, a.length - tail, j, b.length - tail, changes);
  return changes;
}


// Where the place between lines `at` of `a` lies in `b`. A place where `b` has lines that `a` lacks
// lies after them (`afterInserted`) or before them; a place inside a changed stretch lies at its start
// or end by the same rule.
function place(changes: Change[], at: number, afterInserted: boolean): number {
  let shift = 0;
  for (const c of changes) {
    if (c.aFrom > at) break;
    if (c.aTo < at || (c.aTo === at && (c.aFrom < at || afterInserted))) {
      shift = c.bTo - c.aTo;
      continue;
    }
    if (c.aFrom === at) break;
    return afterInserted ? c.bTo : c.bFrom;
  }
  return at + shift;
}

// Link and footnote definitions, which the engine gathers at the end of the note after an edit.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/;

// The label of a link or footnote definition, or null for another line.
function definitionLabel(line: string): string | null {
  const m = /^ {0,3}\[([^\]]+)\]:/.exec(line);
  return m ? m[1].trim().toLowerCase() : null;
}

// The note's line the definition a[at] of the engine's text (edited into `now`) came from: the note's
// definition with that label, where the edit keeps the label; else -1.
function definitionSource(own: OwnLine[], a: string[], at: number, now: string): number {
  const was = a[at];
  const label = definitionLabel(was);
  if (label === null || definitionLabel(now) !== label) return -1;
  // A label given more than once: the k-th of the engine's is the note's k-th.
  const inA = a.flatMap((line, i) => (definitionLabel(line) === label ? [i] : []));
  const found = own.flatMap((line, j) => (definitionLabel(line.text) === label ? [j] : []));
  return inA.length === found.length ? found[inA.indexOf(at)] : -1;
}

// Definitions the engine moved by itself: a stretch that starts with one, taken out in one place and put
// in at another, the same but for blank lines. Neither is an edit of the user's (where a definition
// stands does not change the note).
function withoutMoves(edits: Change[], a: string[], b: string[]): Change[] {
  const text = (lines: string[]) => lines.filter((line) => line.trim() !== '').join('\n');
  const moved = new Set<Change>();
  for (const out of edits) {
    if (out.bFrom !== out.bTo || moved.has(out)) continue;
    const taken = text(a.slice(out.aFrom, out.aTo));
    if (!DEFINITION.test(taken)) continue;
    const into = edits.find((e) => e.aFrom === e.aTo && !moved.has(e) && text(b.slice(e.bFrom, e.bTo)) === taken);
    if (!into) continue;
    moved.add(out);
    moved.add(into);
  }
  return edits.filter((e) => !moved.has(e));
}

// The lines of the engine's text (or of the plain field's, which keeps the note's own line ends),
// without their line ends.
function engineLines(text: string): string[] {
  if (text === '') return [];
  const out = text.split(/\r\n|\r|\n/);
  if (out[out.length - 1] === '') out.pop();
  return out;
}

// The ending most of the note's lines have, for the lines an edit adds.
function commonEnding(own: OwnLine[]): string {
  const counts = new Map<string, number>([['\n', 0], ['\r\n', 0], ['\r', 0]]);
  for (const line of own) if (line.end !== '') counts.set(line.end, counts.get(line.end)! + 1);
  let best = '\n';
  for (const ending of ['\r\n', '\r']) if (counts.get(ending)! > counts.get(best)!) best = ending;
  return best;
}

// A blank line, or one of a quote's with nothing in it (the engine ends a nested quote with one).
const isBlank = (line: string) => /^[\s>]*$/.test(line);
// A line as compared between the note and the engine's text: the engine changes spacing (indentation,
// trailing spaces, the gap after a task box), writes a ticked box with a capital X, drops a backslash
// that breaks the line, a heading's closing hashes and a definition's title, marks each line of a quote,
// numbers ordered lists, writes a bare web address as a link to itself, any thematic break as `---`, and
// underlines and table rules at a length of its own.
const RULE_ROW = /^\|?(?:\s*:?-+:?\s*\|)*\s*:?-+:?\s*\|?$/;
const UNDERLINE = /^(?:=+|-+)$/;
const THEMATIC_BREAK = /^(?:(?:\* ?){3,}|(?:_ ?){3,}|(?:- ?){3,})$/;
// A table row of one cell of text and only empty cells after it: the form the engine writes a line of the
// note in that has no pipes but follows a table (it reads such a line as a row of it).
const LONE_CELL_ROW = /^\| ?([^| ][^|]*?) ?\|(?: ?\|)*$/;
function lineKey(line: string): string {
  let key = line.replace(/\s+/g, ' ').trim();
  if (key.startsWith('>')) key = key.replace(/^(?:> ?)+/, '');
  if (key.startsWith('|')) key = key.replace(LONE_CELL_ROW, '$1');
  if (key.includes('[X]')) key = key.replace(/^((?:[-*+]|\d+[.)]) \[)X\]/, '$1x]');
  if (key.endsWith('\\')) key = key.replace(/(?<!\\)\\$/, '');
  // The engine numbers an ordered list's items itself (two lists a blank line apart are one list to it).
  key = key.replace(/^\d{1,9}([.)]) /, '#$1 ');
  if (key.startsWith('#')) key = key.replace(/^(#{1,6} .*?) #+$/, '$1');
  if (key.startsWith('[')) key = key.replace(/^(\[[^\]]+\]: ?\S+) .*$/, '$1');
  // (Of a fence's info, the engine keeps the first word.)
  if (key.startsWith('```') || key.startsWith('~~~')) key = key.replace(/^(`{3,}|~{3,}) ?(\S*).*$/, '$1$2');
  if (key.includes('](')) key = key.replace(/\[((?:https?:\/\/|www\.)[^\]\s]*)\]\((?:http:\/\/)?\1\)/g, '$1');
  if (THEMATIC_BREAK.test(key)) return '-';
  if (!/^[-=|: ]+$/.test(key)) return key;
  if (UNDERLINE.test(key)) return key[0];
  return RULE_ROW.test(key) ? key.replace(/\s+/g, '').replace(/-+/g, '-') : key;
}

// A line with the spacing the engine pads a table with made one space, and a table rule's dashes one.
const spacingKey = (line: string) => (RULE_ROW.test(line.trim()) ? line.replace(/\s+/g, '').replace(/-+/g, '-') : line.replace(/[ \t]+/g, ' ').trim());
const isRow = (line: string) => line.trimStart().startsWith('|');

// `b` with each table row that differs from its line in `a` only in the engine's padding as it stands in
// `a`: a row deleted or a cell grown makes the engine draw the whole table anew at other widths, which is
// no edit of the user's.
function withoutRepadding(a: string[], b: string[]): string[] {
  const rows = new Set(a.filter(isRow));
  if (b.every((line) => !isRow(line) || rows.has(line))) return b;
  const key = (line: string) => (isRow(line) ? spacingKey(line) : line);
  const out = b.slice();
  let i = 0;
  let j = 0;
  for (const c of lineChanges(a.map(key), b.map(key))) {
    for (; j < c.bFrom; i++, j++) out[j] = a[i];
    i = c.aTo;
    j = c.bTo;
  }
  for (; j < b.length; i++, j++) out[j] = a[i];
  return out;
}

const BARE_FENCE = /^(?:`{3,}|~{3,})$/;

// For each line of `a` (the engine's text of the note), the note's line it certainly came from, or -1.
// Two lines match when their keys do, in the same order, and only where that is forced: the note and the
// engine's text start and end alike, or a key stands as many times on both sides between lines matched
// already (the k-th with the k-th). Where a stretch has neither, its lines stay unmatched.
function certainSources(a: string[], own: OwnLine[]): Int32Array {
  const source = new Int32Array(a.length).fill(-1);
  // The note as the engine (or the plain field) wrote it but for its line ends: each line is its own.
  if (a.length === own.length && a.every((line, i) => line === own[i].text)) {
    a.forEach((line, i) => isBlank(line) || (source[i] = i));
    return source;
  }
  // The engine's definitions are no fixed points: it moves them (an edit of one goes by its label).
  const aKeys = a.map((line) => (DEFINITION.test(line) ? '' : lineKey(line)));
  const ownKeys = own.map((line) => lineKey(line.text));
  // The places of the lines that are not blank.
  const aAt: number[] = [];
  aKeys.forEach((key, i) => key !== '' && aAt.push(i));
  const ownAt: number[] = [];
  ownKeys.forEach((key, i) => key !== '' && ownAt.push(i));
  const match = (i: number, j: number) => {
    source[aAt[i]] = ownAt[j];
  };
  const stretches: [number, number, number, number][] = [[0, aAt.length, 0, ownAt.length]];
  for (let next = stretches.pop(); next; next = stretches.pop()) {
    let [aFrom, aTo, ownFrom, ownTo] = next;
    while (aFrom < aTo && ownFrom < ownTo && aKeys[aAt[aFrom]] === ownKeys[ownAt[ownFrom]]) match(aFrom++, ownFrom++);
    while (aFrom < aTo && ownFrom < ownTo && aKeys[aAt[aTo - 1]] === ownKeys[ownAt[ownTo - 1]]) match(--aTo, --ownTo);
    if (aFrom === aTo || ownFrom === ownTo) continue;
    const places = new Map<string, { a: number[]; own: number[] }>();
    for (let i = aFrom; i < aTo; i++) {
      const key = aKeys[aAt[i]];
      const entry = places.get(key);
      if (entry) entry.a.push(i);
      else places.set(key, { a: [i], own: [] });
    }
    for (let j = ownFrom; j < ownTo; j++) places.get(ownKeys[ownAt[j]])?.own.push(j);
    const pairs: [number, number][] = [];
    for (const [key, { a: inA, own: inOwn }] of places) {
      // A bare fence opens or closes code alike, and the engine closes a fence the note left open (or one
      // its list item ended): as many on both sides says nothing of which is which.
      if (BARE_FENCE.test(key)) continue;
      if (inA.length === inOwn.length) inA.forEach((i, k) => pairs.push([i, inOwn[k]]));
    }
    pairs.sort((x, y) => x[0] - y[0]);
    let i = aFrom;
    let j = ownFrom;
    for (const [ai, oj] of increasingRun(pairs)) {
      match(ai, oj);
      stretches.push([i, ai, j, oj]);
      i = ai + 1;
      j = oj + 1;
    }
    if (i !== aFrom) stretches.push([i, aTo, j, ownTo]);
  }
  return source;
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);
const letters = (text: string) => text.replace(/\s+/g, '').toLowerCase();

// The note's line `own` with the edit that turned the engine's `was` into `now`, or null where the edit
// cannot be placed in it for certain. The two differ only in spacing and a task box's letter case.
function editLine(own: string, was: string, now: string): string | null {
  if (own === was) return now;
  const [head, tail] = commonEnds(was, now);
  // Where each character of `was` stands in `own` (-1: nowhere).
  const at = new Int32Array(was.length).fill(-1);
  let i = 0;
  let j = 0;
  for (const [op, text] of diffTexts(was, own)) {
    if (op === 0) for (let k = 0; k < text.length; k++) at[i++] = j++;
    else if (op === -1) i += text.length;
    else j += text.length;
  }
  // The place in `own` of the place before was[k]: next to the character beside it that is not a
  // space, so that typing keeps to the words and the note's own spacing stays around them.
  const placeOf = (k: number): number => {
    const left = k > 0 && at[k - 1] >= 0 ? at[k - 1] + 1 : -1;
    const right = k < was.length && at[k] >= 0 ? at[k] : -1;
    if (left >= 0 && k > 0 && !isSpace(was[k - 1])) return left;
    if (right >= 0 && !isSpace(was[k])) return right;
    return left >= 0 ? left : right;
  };
  let wasFrom = head;
  let wasTo = was.length - tail;
  let nowFrom = head;
  let nowTo = now.length - tail;
  // In a table row, spacing at the ends of the edit that runs on past them is the engine's padding of
  // the cell (narrowed or widened as a letter goes in), not the user's.
  if (was.trimStart().startsWith('|')) {
    const spacing = (c: string | undefined) => c === ' ';
    while (wasTo > wasFrom && spacing(was[wasTo - 1]) && spacing(was[wasTo])) wasTo--;
    while (wasFrom < wasTo && spacing(was[wasFrom]) && spacing(was[wasFrom - 1])) wasFrom++;
    while (nowTo > nowFrom && spacing(now[nowTo - 1]) && spacing(now[nowTo])) nowTo--;
    while (nowFrom < nowTo && spacing(now[nowFrom]) && spacing(now[nowFrom - 1])) nowFrom++;
  }
  const from = placeOf(wasFrom);
  const to = wasFrom === wasTo ? from : placeOf(wasTo);
  if (from < 0 || to < from || letters(own.slice(from, to)) !== letters(was.slice(wasFrom, wasTo))) return null;
  return own.slice(0, from) + now.slice(nowFrom, nowTo) + own.slice(to);
}

// The places of a text's letters: its characters but for spaces and the marks the engine writes its own
// way (quote and heading marks, list bullets and numbers, table pipes, rules and underlines, backslashes
// that break a line or escape, code fences).
const MARKS = new Set(['\\', '|', '>', '#', '-', '=', '*', '+', '_']);
const DEFINITION_TARGET = /^ {0,3}\[[^\]]+\]:[ \t]*\S+/;
const LINE_MARKS = /^[ \t]*(?:(?:>[ \t]?)*[ \t]*(?:\d{1,9}[.)](?=[ \t]|$))|`{3,}|~{3,})/;
function letterPlaces(text: string): number[] {
  const out: number[] = [];
  for (let from = 0; from <= text.length; ) {
    let to = from;
    while (to < text.length && text[to] !== '\n' && text[to] !== '\r') to++;
    const line = text.slice(from, to);
    const marked = from + (LINE_MARKS.exec(line)?.[0].length ?? 0);
    // A definition's title, which the engine drops, is not among the letters.
    const end = from + (DEFINITION_TARGET.exec(line)?.[0].length ?? line.length);
    for (let i = marked; i < end; i++) if (!MARKS.has(text[i]) && !/\s/.test(text[i])) out.push(i);
    if (to === text.length) break;
    from = to + (text.startsWith('\r\n', to) ? 2 : 1);
  }
  return out;
}

// The note's text `own` with the edit that turned the engine's `was` into `now`, placed by the letters
// around it, or null where that is not certain. Used where the engine wrote a stretch of lines in a form
// of its own (joined or split lines, renumbered lists, a paragraph taken into a table): it is certain
// when both hold the same letters in the same order (the k-th of one is the k-th of the other), the edit
// stands next to a letter, and what it replaces is the same text in both. Line breaks typed take
// `ending`; `textAfter` tells that a line of text follows `own` in the note.
function editByLetters(own: string, was: string, now: string, ending: string, textAfter = false, deleted?: { from: number; to: number }): string | null {
  const wasAt = letterPlaces(was);
  const ownAt = letterPlaces(own);
  if (wasAt.length !== ownAt.length || wasAt.length === 0) return null;
  const rank = new Int32Array(was.length).fill(-1);
  for (let k = 0; k < wasAt.length; k++) {
    if (was[wasAt[k]].toLowerCase() !== own[ownAt[k]].toLowerCase()) return null;
    rank[wasAt[k]] = k;
  }
  const [head, tail] = commonEnds(was, now);
  // Spacing at the ends of the edit that runs on past them is the engine's (a table cell's padding, the
  // gap it writes after a mark), not the user's: the edit is what lies within it.
  const spacing = (c: string | undefined) => c === ' ' || c === '\t';
  let wasFrom = head;
  let wasTo = was.length - tail;
  let nowFrom = head;
  let nowTo = now.length - tail;
  const back = now.length - tail === head ? wholeLinesBack(was, head, wasTo) : -1;
  if (back >= 0) {
    // Whole lines taken out, which the common start and end cut in the middle of lines that begin alike.
    wasFrom -= back;
    wasTo -= back;
    nowFrom = nowTo = wasFrom;
  } else {
    while (wasFrom < wasTo && spacing(was[wasFrom]) && spacing(was[wasFrom - 1])) wasFrom++;
    while (wasTo > wasFrom && spacing(was[wasTo - 1]) && spacing(was[wasTo])) wasTo--;
    // (Where the edit takes out a line break, spacing it puts in is what joins the lines.)
    if (!/[\r\n]/.test(was.slice(wasFrom, wasTo))) {
      while (nowFrom < nowTo && spacing(now[nowFrom]) && spacing(now[nowFrom - 1])) nowFrom++;
      while (nowTo > nowFrom && spacing(now[nowTo - 1]) && spacing(now[nowTo])) nowTo--;
    }
    if (wasFrom === wasTo && spacing(was[wasFrom - 1])) wasFrom = wasTo = head;
  }
  // The place in the note of the place before was[k]: next to the letter beside it, else as far from the
  // nearest letter across spacing on its line as the note's own spacing there allows.
  const placeOf = (k: number): number => {
    if (k > 0 && rank[k - 1] >= 0) return ownAt[rank[k - 1]] + 1;
    if (k < was.length && rank[k] >= 0) return ownAt[rank[k]];
    let left = k;
    while (left > 0 && spacing(was[left - 1])) left--;
    if (left > 0 && rank[left - 1] >= 0) {
      const at = ownAt[rank[left - 1]] + 1;
      let room = 0;
      while (room < k - left && spacing(own[at + room])) room++;
      return at + room;
    }
    let right = k;
    while (right < was.length && spacing(was[right])) right++;
    if (right < was.length && rank[right] >= 0) {
      const at = ownAt[rank[right]];
      let room = 0;
      while (room < right - k && spacing(own[at - 1 - room])) room++;
      return at - room;
    }
    return -1;
  };
  const typed = now.slice(nowFrom, nowTo);
  const whole = typed === '' ? wholeLines(own, ownAt, was, rank, wasFrom, wasTo) : null;
  let from = whole ? whole[0] : placeOf(wasFrom);
  let to = whole ? whole[1] : wasFrom === wasTo ? from : placeOf(wasTo);
  if (!whole && (from < 0 || to < from || letters(own.slice(from, to)) !== letters(was.slice(wasFrom, wasTo)))) return null;
  // Lines added after a line go after its own ending (a hard break's spaces or backslash) and after the
  // whitespace-only lines that follow it.
  if (from === to && typed.startsWith('\n')) {
    const lineEnd = (i: number) => {
      while (i < own.length && own[i] !== '\n' && own[i] !== '\r') i++;
      return i;
    };
    let end = lineEnd(from);
    if (/^[ \t\\]*$/.test(own.slice(from, end))) {
      from = end;
      for (;;) {
        const next = end + (own.startsWith('\r\n', end) ? 2 : 1);
        if (next > own.length) break;
        end = lineEnd(next);
        if (end === next || own.slice(next, end).trim() !== '') break;
        from = end;
      }
    }
    to = from;
  }
  // A line break typed inside a heading ends the heading there and moves the rest to a paragraph: the
  // heading's closing hashes or underline stay with the heading, after the first line of what was typed.
  const close = typed.includes('\n') ? headingClose(own, to) : null;
  if (close) {
    const br = typed.indexOf('\n');
    // The paragraph made of the rest is parted from a line that followed the heading directly.
    const next = /^(?:\r\n|\r|\n)([^\r\n]*)/.exec(own.slice(close.to));
    const parted = next ? next[1].trim() !== '' : close.to === own.length && textAfter;
    return joinKeepingLineEnds([
      own.slice(0, from),
      typed.slice(0, br),
      own.slice(close.from, close.to),
      typed.slice(br).replace(/\n/g, ending),
      own.slice(to, close.from),
      parted ? ending : '',
      own.slice(close.to),
    ]);
  }
  // (A line deleted: where that leaves a line of its holding only spacing, the caller takes it out.)
  if (typed === '' && !whole && lineCount(now) < lineCount(was) && deleted) Object.assign(deleted, { from, to });
  return joinKeepingLineEnds([own.slice(0, from), typed.replace(/\n/g, ending), own.slice(to)]);
}

// Where whole lines deleted from `was` (was[from, to): the lines and the line end before or after them)
// stand in `own`, by the letters they hold: the note's lines with all their own marks and spacing (a
// list bullet, a hard break) and the line end on the same side. Null where that is not how the edit
// reads, or the note's lines hold other letters or another count of line ends.
function wholeLines(own: string, ownAt: number[], was: string, rank: Int32Array, from: number, to: number): [number, number] | null {
  const cut = was.slice(from, to);
  const lead = cut.startsWith('\n') && from > 0 && (to === was.length || was[to] === '\n');
  const trail = cut.endsWith('\n') && (from === 0 || was[from - 1] === '\n');
  if (!lead && !trail) return null;
  let first = -1;
  let last = -1;
  for (let k = from; k < to; k++) {
    if (rank[k] < 0) continue;
    if (first < 0) first = rank[k];
    last = rank[k];
  }
  if (first < 0) return null;
  const isEnd = (c: string | undefined) => c === '\n' || c === '\r';
  let start = ownAt[first];
  while (start > 0 && !isEnd(own[start - 1])) start--;
  let end = ownAt[last];
  while (end < own.length && !isEnd(own[end])) end++;
  if (lead) {
    if (start === 0) return null;
    start -= own.slice(start - 2, start) === '\r\n' ? 2 : 1;
  } else {
    if (end === own.length) return null;
    end += own.startsWith('\r\n', end) ? 2 : 1;
  }
  // (Nothing left would read as no line at all, where an empty line of the note may stay.)
  if (start === 0 && end === own.length) return null;
  const breaks = (text: string) => text.match(/\r\n|\r|\n/g)?.length ?? 0;
  const held = ownAt.filter((at) => at >= start && at < end).length;
  return breaks(own.slice(start, end)) === breaks(cut) && held === last - first + 1 ? [start, end] : null;
}

// How far back a deletion of was[from, to) can move, taking out the same text, to where it takes whole
// lines and one line end with them (rows of a table start alike, so the texts' common start runs into the
// deleted row); -1 where it cannot.
function wholeLinesBack(was: string, from: number, to: number): number {
  if (!was.slice(from, to).includes('\n')) return -1;
  const whole = (f: number, t: number) =>
    ((f === 0 || was[f - 1] === '\n') && was[t - 1] === '\n') || (was[f] === '\n' && (t === was.length || was[t] === '\n'));
  for (let back = 0; from - back >= 0; back++) {
    if (whole(from - back, to - back)) return back;
    if (from - back === 0 || was[from - back - 1] !== was[to - back - 1]) break;
  }
  return -1;
}

const lineCount = (text: string) => (text === '' ? 0 : text.split('\n').length);

// `text`, which is `own` with own[from, to) taken out by an edit that deletes a line, without the line
// that edit left holding only its spacing or the backslash that broke it: the whole line goes with one
// line end (else the spacing would stand as a blank line that parts the paragraph, or as a blank line
// in code, and the backslash as text).
function withoutEmptiedLine(own: string, text: string, from: number, to: number): string {
  const isEnd = (c: string | undefined) => c === '\n' || c === '\r';
  let start = from;
  while (start > 0 && !isEnd(text[start - 1])) start--;
  let end = from;
  while (end < text.length && !isEnd(text[end])) end++;
  let ownEnd = to;
  while (ownEnd < own.length && !isEnd(own[ownEnd])) ownEnd++;
  if (!/^[ \t]*\\?[ \t]*$/.test(text.slice(start, end)) || letters(own.slice(start, ownEnd)).replace(/\\/g, '') === '') return text;
  if (end < text.length) return joinKeepingLineEnds([text.slice(0, start), text.slice(end + (text.startsWith('\r\n', end) ? 2 : 1))]);
  return start === 0 ? '' : text.slice(0, start - (text.slice(start - 2, start) === '\r\n' ? 2 : 1));
}

// Where the heading that holds place `at` of `text` has its closing hashes (with the spacing before
// them; its line's end where it has none) or, for a heading underlined on the next line, that line with
// the line end before it; null when `at` is in no heading or past those.
function headingClose(text: string, at: number): { from: number; to: number } | null {
  let start = at;
  while (start > 0 && text[start - 1] !== '\n' && text[start - 1] !== '\r') start--;
  let end = at;
  while (end < text.length && text[end] !== '\n' && text[end] !== '\r') end++;
  const line = text.slice(start, end);
  const hashes = /^ {0,3}#{1,6}[ \t].*?([ \t]+#+)[ \t]*$/.exec(line);
  if (hashes) {
    const from = end - hashes[0].length + hashes[0].lastIndexOf(hashes[1]);
    return at <= from ? { from, to: end } : null;
  }
  // (A heading without closing hashes closes at its line's end.)
  if (/^ {0,3}#{1,6}(?:[ \t]|$)/.test(line)) return { from: end, to: end };
  if (line.trim() === '' || /^ {0,3}#/.test(line)) return null;
  const next = end + (text.startsWith('\r\n', end) ? 2 : 1);
  let nextEnd = next;
  while (nextEnd < text.length && text[nextEnd] !== '\n' && text[nextEnd] !== '\r') nextEnd++;
  return next <= text.length && /^ {0,3}(?:=+|-+)[ \t]*$/.test(text.slice(next, nextEnd)) ? { from: end, to: nextEnd } : null;
}

// The note's text `own` with an edit inside one line of the engine's `was` (turning it into `now`) put in
// by the text around it on that line, or null where that text does not stand once in `own`, followed by
// a line end. For a stretch whose letters the engine changed (a line it repeats or joins to the next),
// where writing the engine's text would store letters the user did not type.
function editByContext(own: string, was: string, now: string): string | null {
  const [head, tail] = commonEnds(was, now);
  const wasTo = was.length - tail;
  const typed = now.slice(head, now.length - tail);
  const mid = was.slice(head, wasTo);
  if (/[\r\n]/.test(typed + mid)) return null;
  const lineEnd = was.indexOf('\n', wasTo);
  const right = was.slice(wasTo, lineEnd < 0 ? was.length : lineEnd);
  for (let from = was.lastIndexOf('\n', head - 1) + 1; from < head; from++) {
    const left = was.slice(from, head);
    if (letters(left + right).length < 2) break;
    const wanted = left + mid + right;
    const found: number[] = [];
    for (let at = own.indexOf(wanted); at >= 0 && found.length < 2; at = own.indexOf(wanted, at + 1)) {
      const end = at + wanted.length;
      if (end === own.length || own[end] === '\n' || own[end] === '\r') found.push(at);
    }
    if (found.length === 1) return own.slice(0, found[0] + left.length) + typed + own.slice(found[0] + left.length + mid.length);
    if (found.length > 1) break;
  }
  return null;
}

// The note's text `own` with text typed into the engine's `was` (making `now`) put in by the characters
// around its place, as in one line, or null where that is not certain. For a stretch the engine wrote
// with other letters than the note (a link it writes short, a fence whose info it cuts). Line breaks typed
// take `ending`; not inside a heading with closing hashes or an underline (where the editor ends the
// heading, but the engine's text has no closing to keep with it).
function insertByCharacters(own: string, was: string, now: string, ending: string): string | null {
  const [head, tail] = commonEnds(was, now);
  if (head + tail !== was.length || own === was) return null;
  const typed = now.slice(head, now.length - tail);
  const text = editLine(own, was, now.slice(0, head) + typed.replace(/\n/g, ending) + now.slice(head + typed.length));
  if (text === null || !typed.includes('\n')) return text;
  const close = headingClose(own, commonEnds(own, text)[0]);
  return close && close.from !== close.to ? null : text;
}

// A stretch of the note's lines [ownFrom, ownTo) replaced by lines [bFrom, bTo) of the edited text.
interface Rewrite {
  ownFrom: number;
  ownTo: number;
  bFrom: number;
  bTo: number;
  // Or the stretch's new text in the note's own form, and the line end after it (with no text, the
  // stretch is gone unless it is left as one empty line).
  text?: string;
  end?: string;
  emptyLine?: boolean;
}

// The note's lines [ownFrom, ownTo) that lines a[aFrom, aTo) taken out by an edit stand for, where those
// are blank lines and lines that certainly came from note lines one after the other; else null.
function takenLines(edit: Change, a: string[], sources: Int32Array): { ownFrom: number; ownTo: number } | null {
  let ownFrom = -1;
  let ownTo = -1;
  for (let i = edit.aFrom; i < edit.aTo; i++) {
    if (isBlank(a[i])) continue;
    if (sources[i] < 0 || (ownTo >= 0 && sources[i] !== ownTo)) return null;
    if (ownFrom < 0) ownFrom = sources[i];
    ownTo = sources[i] + 1;
  }
  return ownFrom >= 0 ? { ownFrom, ownTo } : null;
}

// The note's stretch an edit of a[aFrom, aTo) takes: everything between the nearest lines around it whose
// place in the note is certain, but for the blank lines next to those, which stay the note's own where
// the engine's text has blank lines there too, or where the edit replaces lines of text next to them.
// Lines only added go in at a certain place when there is one: next to a certain line, or on the side of
// the blank lines that has no other line between them and a certain one.
function rewriteOf(edit: Change, edits: Change[], a: string[], b: string[], sources: Int32Array, ownCount: number, ownBlank: (j: number) => boolean): Rewrite {
  let before = edit.aFrom - 1;
  while (before >= 0 && sources[before] < 0) before--;
  let after = edit.aTo;
  while (after < a.length && sources[after] < 0) after++;
  const ownBefore = before >= 0 ? sources[before] : -1;
  const ownAfter = after < a.length ? sources[after] : ownCount;
  // The engine's blank lines after `before` and before `after` that the edit leaves alone, and the note's.
  let head = before + 1;
  while (head < edit.aFrom && isBlank(a[head])) head++;
  let tail = after;
  while (tail > edit.aTo && isBlank(a[tail - 1])) tail--;
  let ownHead = ownBefore + 1;
  while (ownHead < ownAfter && ownBlank(ownHead)) ownHead++;
  let ownTail = ownAfter;
  while (ownTail > ownBefore + 1 && ownBlank(ownTail - 1)) ownTail--;
  if (edit.aFrom === edit.aTo) {
    const blanksBefore = edit.aFrom - before - 1;
    const blanksAfter = after - edit.aTo;
    let at = -1;
    if (head === edit.aFrom && blanksBefore === 0) at = ownBefore + 1;
    else if (tail === edit.aTo && blanksAfter === 0) at = ownAfter;
    else if (head === edit.aFrom && tail === edit.aTo) at = Math.min(ownBefore + 1 + blanksBefore, ownHead);
    else if (head === edit.aFrom) at = ownHead;
    else if (tail === edit.aTo) at = ownTail;
    if (at >= 0) {
      let bFrom = place(edits, edit.aFrom, false);
      let bTo = place(edits, edit.aTo, true);
      // A block added next to a line of the note that has no blank line between: the engine's blank line
      // that parts them goes in too (else the block would read as part of that line's paragraph or item).
      if (bFrom < bTo && !isBlank(b[bFrom]) && bFrom > 0 && isBlank(b[bFrom - 1]) && at > 0 && !ownBlank(at - 1)) bFrom--;
      if (bFrom < bTo && !isBlank(b[bTo - 1]) && bTo < b.length && isBlank(b[bTo]) && at < ownCount && !ownBlank(at)) bTo++;
      return { ownFrom: at, ownTo: at, bFrom, bTo };
    }
  }
  const keptHead = head > before + 1 || (edit.aTo > edit.aFrom && !isBlank(a[edit.aFrom]));
  const keptTail = tail < after || (edit.aTo > edit.aFrom && !isBlank(a[edit.aTo - 1]));
  let ownFrom = keptHead ? ownHead : ownBefore + 1;
  let ownTo = keptTail ? ownTail : ownAfter;
  // Both ends kept the same blank lines: the edit goes in among them.
  if (ownTo < ownFrom) ownFrom = ownTo = Math.min(ownBefore + 1 + (edit.aFrom - before - 1), ownAfter);
  return {
    ownFrom,
    ownTo,
    bFrom: place(edits, keptHead ? head : before + 1, false),
    bTo: place(edits, keptTail ? tail : after, true),
  };
}

// The stored text with the user's edit applied: `stored` as kept in the database (any line endings),
// `before` and `after` the engine's Markdown of it as opened and as edited, with line feeds.
export function applyEdit(stored: string, before: string, edited: string): string {
  if (before === edited) return stored;
  const after = definitionApart(before, edited);
  const ending = commonEnding(ownLines(stored));
  // A definition's lines edited as a note of their own.
  const editDefinition = (own: string, was: string, now: string) =>
    /[\r\n]/.test(own + was + now) ? mergeLines(own, was, now) : (editLine(own, was, now) ?? editByLetters(own, was, now, ending));
  const split = splitDefinitions(stored, before, after, ending, editDefinition);
  // (Where the note's definitions cannot be told apart so, the edit is merged as it reads in place.)
  if (!split) return mergeLines(stored, before, ungathered(before, after) ?? after);
  return split.restore(mergeLines(split.stored, split.before, settleBlanks(split.before, split.after, split.cuts)));
}

// `after` with the blank lines of `before` where `before` lost a definition (`cuts`): the engine writes the
// spacing around a definition block it no longer has in its own way, which is no edit of the user's. The
// two are compared by their lines that are not blank, so that a blank line the engine left or dropped at
// a cut is not taken for one next to an edit; each run of blank lines between them is `before`'s where a
// cut lies in it, else `after`'s.
function settleBlanks(before: string, after: string, cuts: number[]): string {
  if (cuts.length === 0) return after;
  const a = engineLines(before);
  const b = rejoined(a, engineLines(after), cuts);
  const aAt = a.flatMap((line, i) => (isBlank(line) ? [] : [i]));
  const bAt = b.flatMap((line, j) => (isBlank(line) ? [] : [j]));
  // The blank lines before the k-th line that is not blank (k = length: at the end), and whether a cut
  // lies among those of `before`.
  const gap = (lines: string[], at: number[], k: number) => lines.slice(k > 0 ? at[k - 1] + 1 : 0, k < at.length ? at[k] : lines.length);
  const cutIn = (k: number) => cuts.some((cut) => Math.min(cut, a.length) >= (k > 0 ? aAt[k - 1] + 1 : 0) && cut <= (k < aAt.length ? aAt[k] : Infinity));
  // (Next to lines only added, `before`'s run where it has none would leave them in the note's paragraph.)
  const blanks = (p: number, q: number, added: boolean) => (cutIn(p) && !(added && gap(a, aAt, p).length === 0) ? gap(a, aAt, p) : gap(b, bAt, q));
  // The lines that are not blank, alike or changed, in order.
  const items: Change[] = [];
  let p = 0;
  let q = 0;
  const alike = (pTo: number) => {
    for (; p < pTo; p++, q++) items.push({ aFrom: p, aTo: p + 1, bFrom: q, bTo: q + 1 });
  };
  for (const c of lineChanges(aAt.map((i) => a[i]), bAt.map((j) => b[j]))) {
    alike(c.aFrom);
    items.push(c);
    p = c.aTo;
    q = c.bTo;
  }
  alike(aAt.length);
  const out: string[] = [];
  const added = (c: Change | undefined) => c !== undefined && c.aFrom === c.aTo;
  // Lines only taken out leave one run of blank lines where `before` had two, but where a cut lies in
  // either: there both stay, one on each side of the definitions put back.
  const taken = (c: Change | undefined) => c !== undefined && c.bFrom === c.bTo;
  const runAfterTaken = (c: Change) => (cutIn(c.aFrom) || cutIn(c.aTo) ? [...gap(a, aAt, c.aFrom), ...gap(a, aAt, c.aTo)] : gap(b, bAt, c.bFrom));
  items.forEach((c, k) => {
    const last = items[k - 1];
    // (The run before lines taken out is the one after them.)
    if (taken(c)) return;
    if (taken(last)) out.push(...runAfterTaken(last));
    else out.push(...blanks(c.aFrom, c.bFrom, added(c) || added(last)));
    const bLines = b.slice(bAt[c.bFrom], bAt[c.bTo - 1] + 1);
    if (c.aTo - c.aFrom > c.bTo - c.bFrom && c.bTo > c.bFrom) {
      // Lines joined: the engine drops a hard break before a block it now meets (a list where a
      // definition stood between). They stay apart, with what the user typed in them.
      const aLines = a.slice(aAt[c.aFrom], aAt[c.aTo - 1] + 1);
      let paragraphEnd = aAt[c.aTo - 1] + 1;
      while (paragraphEnd < a.length && !isBlank(a[paragraphEnd])) paragraphEnd++;
      while (paragraphEnd < a.length && isBlank(a[paragraphEnd])) paragraphEnd++;
      const near = cuts.some((cut) => cut >= aAt[c.aFrom] - 1 && cut <= paragraphEnd);
      const apart = near ? splitAsBefore(aLines, bLines) : null;
      out.push(...(apart ?? bLines));
    } else out.push(...bLines);
  });
  const last = items[items.length - 1];
  if (taken(last)) out.push(...runAfterTaken(last));
  else out.push(...blanks(aAt.length, bAt.length, added(last)));
  return out.length > 0 ? `${out.join('\n')}\n` : '';
}

// `b` with each line that is two lines of `a` one after the other, joined, split again where a cut lies
// in or right after their paragraph: the engine drops a hard break before a block it now meets (a list
// where a definition stood between), which no edit elsewhere in the note does.
function rejoined(a: string[], b: string[], cuts: number[]): string[] {
  const pairs = new Map<string, number>();
  for (let i = 0; i + 1 < a.length; i++) if (!isBlank(a[i]) && !isBlank(a[i + 1])) pairs.set(a[i] + a[i + 1], pairs.has(a[i] + a[i + 1]) ? -1 : i);
  if (pairs.size === 0) return b;
  const aLines = new Set(a);
  return b.flatMap((line) => {
    const i = aLines.has(line) ? undefined : pairs.get(line);
    if (i === undefined || i < 0) return [line];
    let end = i + 1;
    while (end < a.length && !isBlank(a[end])) end++;
    while (end < a.length && isBlank(a[end])) end++;
    let start = i;
    while (start > 0 && !isBlank(a[start - 1])) start--;
    return cuts.some((cut) => cut >= start && cut <= end) ? [a[i], a[i + 1]] : [line];
  });
}

// `now` (fewer lines than `was`) split again where `was` has its line ends, or null where `now` is not
// `was` with its lines joined but for what was typed: each line end of `now` is one of those of `was`,
// and none of those of `was` falls inside a stretch that was deleted. (Where no letter changed, `was`
// itself, as the engine's spacing of joined lines is its own.) Typing right at a line end goes on the line
// before it.
function splitAsBefore(was: string[], now: string[]): string[] | null {
  const joinedWas = was.join('');
  const joinedNow = now.join('');
  if (letters(joinedWas) === letters(joinedNow)) return was;
  // The places of the line ends of `was` in `joinedNow`.
  const places: number[] = [];
  let wasAt = 0;
  let nowAt = 0;
  let line = 0;
  let lineEnd = was[0].length;
  const diffs = diffTexts(joinedWas, joinedNow);
  diffs.forEach(([op, text], k) => {
    if (op === 1) {
      nowAt += text.length;
      return;
    }
    const wasEnd = wasAt + text.length;
    for (; line < was.length - 1 && lineEnd <= wasEnd; lineEnd += was[++line].length) {
      // A line end inside a deletion has no place; one right before typing goes after it.
      const typedAfter = lineEnd === wasEnd && diffs[k + 1]?.[0] === 1 ? diffs[k + 1][1].length : 0;
      if (op === -1) places.push(lineEnd < wasEnd ? -1 : nowAt + typedAfter);
      else places.push(nowAt + (lineEnd - wasAt) + typedAfter);
    }
    wasAt = wasEnd;
    if (op === 0) nowAt += text.length;
  });
  let nowEnd = 0;
  const nowEnds = now.slice(0, -1).map((text) => (nowEnd += text.length));
  if (places.length !== was.length - 1 || places.some((at, k) => at < 0 || at < (places[k - 1] ?? 0)) || nowEnds.some((at) => !places.includes(at))) return null;
  return places.map((at, k) => joinedNow.slice(places[k - 1] ?? 0, at)).concat(joinedNow.slice(places[places.length - 1] ?? 0));
}

function mergeLines(stored: string, before: string, after: string): string {
  if (before === after) return stored;
  // The engine wrote the note as it is stored (a note it wrote, the plain field's text): the edit is all.
  // (An empty note has no ending of its own to keep.)
  if (before === stored && stored !== '') return after;
  const own = ownLines(stored);
  const a = engineLines(before);
  const b = withoutRepadding(a, engineLines(after));
  const sources = certainSources(a, own);
  const edits = lineChanges(a, b);
  const edited = new Map<number, string>();
  const unplaced: Change[] = [];
  const deletions: Rewrite[] = [];
  for (const edit of withoutMoves(edits, a, b)) {
    const count = edit.aTo - edit.aFrom;
    // Lines taken out whole, each of them certainly one of the note's, one after the other: those go,
    // with their line ends, and nothing around them changes.
    if (count > 0 && edit.bFrom === edit.bTo && sources[edit.aFrom] >= 0 && sources.subarray(edit.aFrom, edit.aTo).every((j, k) => j === sources[edit.aFrom] + k)) {
      deletions.push({ ownFrom: sources[edit.aFrom], ownTo: sources[edit.aFrom] + count, bFrom: edit.bFrom, bTo: edit.bTo, text: '' });
      continue;
    }
    // The same with a blank line the engine wrote around them, which the note need not have there: the
    // note's lines go and its blank lines stay (one of them parts what stood around the lines). Where the
    // note has none there, the last line's own line end stays as a blank line where the engine has one,
    // so that what stood around them does not read as one paragraph or go on with a list item or quote.
    const taken = count > 0 && edit.bFrom === edit.bTo ? takenLines(edit, a, sources) : null;
    if (taken) {
      const parted = taken.ownFrom === 0 || isBlank(own[taken.ownFrom - 1].text) || taken.ownTo === own.length || isBlank(own[taken.ownTo].text);
      const end = own[taken.ownTo - 1].end;
      deletions.push({ ...taken, bFrom: edit.bFrom, bTo: edit.bTo, text: '', end, emptyLine: !parted && (isBlank(b[edit.bFrom - 1] ?? 'x') || isBlank(b[edit.bFrom] ?? 'x')) });
      continue;
    }
    // Lines edited in place, each on the note's line it certainly came from.
    if (count > 0 && count === edit.bTo - edit.bFrom) {
      const lines: [number, string][] = [];
      for (let k = 0; k < count; k++) {
        // A line the engine only wrote with other spacing (a table padded anew as a cell grew) is no edit.
        if (sources[edit.aFrom + k] >= 0 && spacingKey(a[edit.aFrom + k]) === spacingKey(b[edit.bFrom + k])) {
          lines.push([-1, '']);
          continue;
        }
        const source = sources[edit.aFrom + k] >= 0 ? sources[edit.aFrom + k] : definitionSource(own, a, edit.aFrom + k, b[edit.bFrom + k]);
        const line = source < 0 || isBlank(b[edit.bFrom + k]) ? null : editLine(own[source].text, a[edit.aFrom + k], b[edit.bFrom + k]);
        if (line === null) break;
        lines.push([source, line]);
      }
      if (lines.length === count) {
        for (const [source, line] of lines) if (source >= 0) edited.set(source, line);
        continue;
      }
    }
    unplaced.push(edit);
  }
  // Added lines take the note's usual ending; the last line keeps the note's final line break or its lack.
  const ending = commonEnding(own);
  const rewrites: Rewrite[] = [];
  const rewrite = (next: Rewrite) => {
    const last = rewrites[rewrites.length - 1];
    // Stretches that meet are one.
    if (last && last.text === undefined && next.ownFrom <= last.ownTo && next.bFrom <= last.bTo) {
      last.ownFrom = Math.min(last.ownFrom, next.ownFrom);
      last.bFrom = Math.min(last.bFrom, next.bFrom);
      last.ownTo = Math.max(last.ownTo, next.ownTo);
      last.bTo = Math.max(last.bTo, next.bTo);
    } else rewrites.push(next);
  };
  // The other edits, by the stretches between the nearest lines around them whose place is certain (edits
  // whose stretches overlap together): placed by their letters where that is certain, else the stretch
  // written as the engine writes it.
  for (let n = 0; n < unplaced.length; ) {
    let before = unplaced[n].aFrom - 1;
    while (before >= 0 && sources[before] < 0) before--;
    let after = -1;
    let last = n;
    for (; last < unplaced.length && (last === n || unplaced[last].aFrom <= after); last++) {
      after = Math.max(after, unplaced[last].aTo);
      while (after < a.length && sources[after] < 0) after++;
    }
    const ownFrom = before >= 0 ? sources[before] + 1 : 0;
    const ownTo = after < a.length ? sources[after] : own.length;
    const bFrom = place(edits, before + 1, false);
    const bTo = place(edits, after, true);
    const ownText = ownFrom < ownTo ? stored.slice(own[ownFrom].at, own[ownTo - 1].at + own[ownTo - 1].text.length) : '';
    const wasText = a.slice(before + 1, after).join('\n');
    const nowText = b.slice(bFrom, bTo).join('\n');
    const deleted = { from: -1, to: -1 };
    let text =
      ownFrom < ownTo
        ? (editByLetters(ownText, wasText, nowText, ending, ownTo < own.length && !isBlank(own[ownTo].text), deleted) ??
          editByContext(ownText, wasText, nowText) ??
          insertByCharacters(ownText, wasText, nowText, ending))
        : null;
    let end = ownFrom < ownTo ? own[ownTo - 1].end : '';
    let emptyLine = false;
    if (text !== null && deleted.from >= 0) {
      const kept = withoutEmptiedLine(ownText + end, text + end, deleted.from, deleted.to);
      const last = end === '' ? null : /(?:\r\n|\r|\n)$/.exec(kept);
      if (kept !== text + end) [text, end, emptyLine] = last ? [kept.slice(0, last.index), last[0], last.index === 0] : [kept, '', false];
    } else if (text === '' && /[\r\n]/.test(ownText)) {
      // Whole lines taken out of a stretch of several: what is left is a blank line of the note's (the
      // engine wrote one more around the block that went, which the note did not have).
      emptyLine = true;
    }
    if (text !== null) rewrites.push({ ownFrom, ownTo, bFrom, bTo, text, end, emptyLine });
    else for (let k = n; k < last; k++) rewrite(rewriteOf(unplaced[k], edits, a, b, sources, own.length, (j) => isBlank(own[j].text)));
    n = last;
  }
  if (deletions.length > 0) rewrites.push(...deletions.splice(0)), rewrites.sort((x, y) => x.ownFrom - y.ownFrom);
  // Lines deleted whole after a line that breaks before them, up to the end of their paragraph: that
  // line's break (trailing spaces or a backslash) goes too, else the backslash would stand as text. Not
  // where the engine keeps them in its text of that line: there they are text (of an HTML block or code).
  const hardBreak = /(?:\\| {2,})$/;
  for (const r of rewrites) {
    const before = own[r.ownFrom - 1];
    if (r.text !== '' || !before || edited.has(r.ownFrom - 1) || (r.ownTo < own.length && !isBlank(own[r.ownTo].text))) continue;
    // (Nor where the engine took that line into a table as a row: there they are the cell's text.)
    const engineLine = a[sources.indexOf(r.ownFrom - 1)] ?? '';
    if (isBlank(before.text) || !hardBreak.test(before.text) || hardBreak.test(engineLine) || isRow(engineLine)) continue;
    edited.set(r.ownFrom - 1, before.text.replace(/(?:\\| +)$/, ''));
  }
  // The engine's lines as opened (made when first needed): a definition among them is one the edit left
  // alone.
  let unchanged: Set<string> | null = null;
  const endsWithBreak = own.length > 0 && own[own.length - 1].end !== '';
  // The text in pieces: runs of the note's own lines copied as they are, edited and added lines.
  const pieces: string[] = [];
  // The last piece is the note's last line, which has no line end: a line put after it needs one.
  let open = false;
  const put = (text: string, end: string) => {
    if (open) pieces.push(ending);
    pieces.push(text, end);
    open = end === '';
  };
  let kept = 0;
  const keep = (to: number) => {
    while (kept < to) {
      const line = edited.get(kept);
      if (line !== undefined) {
        put(line, own[kept].end);
        kept++;
        continue;
      }
      let run = kept + 1;
      while (run < to && !edited.has(run)) run++;
      const last = own[run - 1];
      put(stored.slice(own[kept].at, last.at + last.text.length), last.end);
      kept = run;
    }
  };
  for (const r of rewrites) {
    keep(r.ownFrom);
    // (Lines deleted whole go with their line ends.)
    if (r.text !== undefined) {
      if (r.text !== '' || r.emptyLine) put(r.text, r.end!);
    } else {
      // The note's definitions in the stretch keep their own form (the engine drops titles) where the
      // edit left them alone, and stay where the engine's text of the stretch lacks them (it wrote them
      // elsewhere).
      const ownDefinitions = new Map<string, number>();
      for (let j = r.ownFrom; j < r.ownTo; j++) {
        const label = definitionLabel(own[j].text);
        if (label !== null) ownDefinitions.set(label, ownDefinitions.has(label) ? -1 : j);
      }
      for (let k = r.bFrom; k < r.bTo; k++) {
        const label = definitionLabel(b[k]);
        const j = label !== null && (unchanged ??= new Set(a)).has(b[k]) ? ownDefinitions.get(label) : undefined;
        if (j !== undefined && j >= 0) put(own[j].text, ending);
        else put(b[k], ending);
        if (label !== null) ownDefinitions.delete(label);
      }
      // (Not where the engine took the line for text of the block before it: then the stretch holds it.)
      const stretch = b.slice(r.bFrom, r.bTo).join('\n').toLowerCase();
      for (const [label, j] of ownDefinitions) if (j >= 0 && !stretch.includes(`[${label}]:`)) put(own[j].text, own[j].end || ending);
    }
    kept = Math.max(kept, r.ownTo);
  }
  keep(own.length);
  const text = joinKeepingLineEnds(pieces);
  return endsWithBreak || open ? text : text.replace(/(?:\r\n|\r|\n)$/, '');
}
