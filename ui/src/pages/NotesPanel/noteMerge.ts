// A save changes only what the user edited. The editor's engine writes a whole note in its own way: it
// reindents code, drops link titles, hard breaks, leading tabs and whitespace-only lines, rewrites
// autolinks, tables and headings. Its Markdown of the note as opened (`before`) and after the edit
// (`after`) differ only where the user edited; those lines replace the matching lines of the stored text,
// and every other line keeps the note's own bytes, line endings included.
import DiffMatchPatch from 'diff-match-patch';

const dmp = new DiffMatchPatch();
// A coarser answer past this (still exact, only with larger changed stretches) rather than a stall.
dmp.Diff_Timeout = 0.1;

// Lines with their line feed (the last one may have none).
function lines(text: string): string[] {
  const out = text.split('\n');
  const last = out.pop()!;
  const joined = out.map((line) => `${line}\n`);
  if (last !== '') joined.push(last);
  return joined;
}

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
  for (const [op, text] of dmp.diff_main(aCodes, bCodes, false)) {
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
  // Longest increasing run of b's places (patience sorting).
  const tops: number[] = [];
  const back: number[] = new Array(pairs.length);
  pairs.forEach(([, bAt], k) => {
    let lo = 0;
    let hi = tops.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tops[mid]][1] < bAt) lo = mid + 1;
      else hi = mid;
    }
    back[k] = lo > 0 ? tops[lo - 1] : -1;
    tops[lo] = k;
  });
  const run: [number, number][] = [];
  for (let k = tops.length > 0 ? tops[tops.length - 1] : -1; k !== -1; k = back[k]) run.push(pairs[k]);
  return run.reverse();
}

// The changed stretches between two lists of lines, in order.
function lineChanges(a: string[], b: string[]): Change[] {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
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

// Definitions the engine moved by itself: a stretch that starts with one, taken out in one place and put
// in at another, the same but for blank lines. Neither is an edit of the user's (where a definition
// stands does not change the note).
function withoutMoves(edits: Change[], a: string[], b: string[]): Change[] {
  const text = (lines: string[]) => lines.filter((line) => line.trim() !== '').join('');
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

// The stretches of `a` that `edits` change, grown until no end lies inside a stretch that `engine`
// changes, and joined where they meet.
function grownEdits(edits: Change[], engine: Change[]): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  for (const edit of edits) {
    let from = edit.aFrom;
    let to = edit.aTo;
    for (const r of engine) {
      if (r.aFrom < from && from < r.aTo) from = r.aFrom;
      if (r.aFrom < to && to < r.aTo) to = r.aTo;
    }
    // Grown back over earlier ones: join them all.
    while (out.length > 0 && out[out.length - 1].to >= from) {
      const last = out.pop()!;
      from = Math.min(from, last.from);
      to = Math.max(to, last.to);
      for (const r of engine) if (r.aFrom < to && to < r.aTo) to = r.aTo;
    }
    out.push({ from, to });
  }
  return out;
}

// The stored text with the user's edit applied: `stored` as kept in the database (any line endings),
// `before` and `after` the engine's Markdown of it as opened and as edited, with line feeds.
export function applyEdit(stored: string, before: string, after: string): string {
  if (before === after) return stored;
  // The engine wrote the note as it is stored (a note it wrote, the plain field's text): the edit is all.
  // (An empty note has no ending of its own to keep.)
  if (before === stored && stored !== '') return after;
  // The note's own lines with their endings, and as compared (with line feeds).
  const raw = lines(stored);
  const own = raw.map((line) => (line.endsWith('\r\n') ? `${line.slice(0, -2)}\n` : line));
  const crlfLines = raw.filter((line) => line.endsWith('\r\n')).length;
  const ending = crlfLines > 0 && crlfLines >= raw.filter((line) => line.endsWith('\n')).length - crlfLines ? '\r\n' : '\n';
  const a = lines(before);
  const b = lines(after);
  // Where the engine's text of the note differs from the note's own, and where the user edited. An edit
  // inside a stretch the engine rewrote takes that whole stretch, which is then written as edited; lines
  // only the note has (which the engine dropped) stay next to an edit.
  const engine = lineChanges(a, own);
  const edits = lineChanges(a, b);
  const out: string[] = [];
  let kept = 0;
  const grown = grownEdits(withoutMoves(edits, a, b), engine);
  for (const { from, to } of grown) {
    const ownFrom = Math.max(kept, place(engine, from, true));
    const ownTo = Math.max(ownFrom, place(engine, to, false));
    // One line at a time: a note of megabytes has more lines than a call takes arguments.
    for (let i = kept; i < ownFrom; i++) out.push(raw[i]);
    for (let i = place(edits, from, false), end = place(edits, to, true); i < end; i++) {
      const line = b[i];
      out.push(ending === '\n' || !line.endsWith('\n') ? line : `${line.slice(0, -1)}\r\n`);
    }
    kept = ownTo;
  }
  for (let i = kept; i < raw.length; i++) out.push(raw[i]);
  let text = out.join('');
  // An edit that reached the end keeps the note's own ending there: a final line feed or none.
  if (grown.length > 0 && kept === raw.length) {
    const hadEnd = stored.endsWith('\n');
    if (!hadEnd && text.endsWith('\n')) text = text.replace(/\r?\n$/, '');
    else if (hadEnd && text !== '' && !text.endsWith('\n')) text += ending;
  }
  return text;
}
