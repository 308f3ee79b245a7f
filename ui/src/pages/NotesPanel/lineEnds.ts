// A note keeps each line's own ending (CR LF, a lone CR or a lone LF), and the Markdown engine reads all
// three as line ends. Text put together from pieces must not let a lone CR at the end of one piece and a
// line feed at the start of the next read as a single CR LF, which would take a line end out of the note.

// The pieces joined, with a CR put before a line feed that would otherwise make one line end with the CR
// before it.
export function joinKeepingLineEnds(pieces: string[]): string {
  let out = '';
  for (const piece of pieces) {
    if (piece === '') continue;
    out += out.endsWith('\r') && piece.startsWith('\n') ? `\r${piece}` : piece;
  }
  return out;
}

// A line of the stored note: where it starts, its text and its own line ending ('' for a last line
// without one). The engine reads CR LF, a lone CR and a lone LF all as line ends, and so does the merge.
export interface OwnLine {
  at: number;
  text: string;
  end: string;
}

export function ownLines(stored: string): OwnLine[] {
  const out: OwnLine[] = [];
  const ends = /\r\n|\r|\n/g;
  let from = 0;
  for (let m = ends.exec(stored); m; m = ends.exec(stored)) {
    out.push({ at: from, text: stored.slice(from, m.index), end: m[0] });
    from = m.index + m[0].length;
  }
  if (from < stored.length) out.push({ at: from, text: stored.slice(from), end: '' });
  return out;
}
