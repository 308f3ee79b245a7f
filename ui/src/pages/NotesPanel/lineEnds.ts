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
