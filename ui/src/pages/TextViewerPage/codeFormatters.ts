// The page's own formatters for languages without a parser-based one: tag indenting for XML, clause
// breaking for SQL, brace indenting for C-like languages and whitespace tidying for Python.

export function indentXml(text: string, unit: string): string {
  const compact = text.replace(/>\s+</g, '><');
  const pieces = compact.match(/<[^>]*>|[^<]+/g) ?? [];
  const lines: string[] = [];
  let depth = 0;
  for (const piece of pieces) {
    if (piece.startsWith('<')) {
      if (piece.startsWith('</')) depth = Math.max(0, depth - 1);
      lines.push(unit.repeat(depth) + piece);
      const opening = !piece.startsWith('</') && !piece.endsWith('/>') && !piece.startsWith('<!') && !piece.startsWith('<?');
      if (opening) depth += 1;
    } else {
      const trimmed = piece.trim();
      if (trimmed) lines.push(unit.repeat(depth) + trimmed);
    }
  }
  return lines.join('\n');
}

const SQL_CLAUSES =
  /\b(SELECT|FROM|WHERE|GROUP BY|ORDER BY|HAVING|LIMIT|OFFSET|INSERT INTO|VALUES|UPDATE|SET|DELETE FROM|CREATE TABLE|LEFT JOIN|RIGHT JOIN|INNER JOIN|FULL JOIN|JOIN|UNION ALL|UNION)\b/gi;

export function breakSqlClauses(text: string, unit: string): string {
  const kept: string[] = [];
  const protect = (piece: string) => {
    kept.push(piece);
    return `\u0000${kept.length - 1}\u0000`;
  };
  let sql = text.replace(/--[^\n]*|\/\*[\s\S]*?(\*\/|$)|N?'(?:[^']|'')*'|"[^"]*"|\[[^\]]*\]/g, protect);
  sql = sql.replace(/\s+/g, ' ').trim();
  sql = sql.replace(SQL_CLAUSES, (word: string) => `\n${word.toUpperCase()}`);
  sql = sql.replace(/\b(AND|OR|ON)\b/gi, (word: string) => `\n${unit}${word.toUpperCase()}`);
  sql = sql
    .split('\n')
    .map((line) => line.replace(/\s+$/, ''))
    .filter((line) => line.trim() !== '')
    .join('\n');
  sql = sql.replace(/\s*,\s*/g, ', ');
  return sql.replace(/\u0000(\d+)\u0000/g, (_m, index: string) => kept[Number(index)]);
}

// Only whitespace up to and including the next line break: the line break at hand starts a blank line.
const BLANK_LINE_AHEAD = /[^\S\n]*\n/y;

// Lines are rebuilt from the tokens inside braces. Outside them (includes, declarations, a function's
// head) the text's own line breaks stay. With `preprocessor` (C and C++), a line that begins with "#" is
// kept as written, with its continuation lines: joined with the next line it would mean something else.
// With `lineBreaksEndStatements` (Go, Rust), where a line break may end a statement that has no ";",
// the text's own line breaks stay inside braces too: joined, two statements would read as one.
export function indentBraces(
  text: string,
  unit: string,
  { preprocessor = false, lineBreaksEndStatements = false } = {},
): string {
  const out: string[] = [];
  let line = '';
  let depth = 0;
  let atLineStart = true; // only whitespace since the last line break of the text
  const endLine = () => {
    const trimmed = line.trim();
    if (trimmed) out.push(unit.repeat(depth) + trimmed);
    line = '';
  };
  const append = (piece: string) => {
    line += piece;
  };
  const space = () => {
    if (line.trim() !== '' && !line.endsWith(' ')) line += ' ';
  };
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '\n') {
      atLineStart = true;
      if (depth > 0 && !lineBreaksEndStatements) {
        space();
        continue;
      }
      endLine();
      // A blank line between top-level pieces stays (one, however many there were).
      BLANK_LINE_AHEAD.lastIndex = i + 1;
      if (out.length > 0 && out[out.length - 1] !== '' && BLANK_LINE_AHEAD.test(text)) out.push('');
      continue;
    }
    const wasAtLineStart = atLineStart;
    if (!/\s/.test(c)) atLineStart = false;
    if (c === '#' && wasAtLineStart && preprocessor) {
      let end = i;
      do {
        end = text.indexOf('\n', end + 1);
      } while (end !== -1 && /\\\s*$/.test(text.slice(i, end)));
      if (end === -1) end = text.length;
      endLine();
      out.push(...text.slice(text.lastIndexOf('\n', i) + 1, end).split('\n').map((l) => l.trimEnd()));
      i = end - 1;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      append(text.slice(i, j + 1));
      i = j;
    } else if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i);
      space();
      append(text.slice(i, end === -1 ? text.length : end));
      endLine();
      i = (end === -1 ? text.length : end) - 1;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end === -1 ? text.length : end + 2;
      space();
      append(text.slice(i, stop));
      i = stop - 1;
    } else if (c === '{') {
      space();
      append('{');
      endLine();
      depth += 1;
    } else if (c === '}') {
      endLine();
      depth = Math.max(0, depth - 1);
      line = '}';
    } else if (c === ';') {
      append(';');
      endLine();
    } else if (/\s/.test(c)) {
      space();
    } else {
      append(c);
    }
  }
  endLine();
  while (out.length > 0 && out[out.length - 1] === '') out.pop();
  return out.join('\n');
}

export function tidyPython(text: string): string {
  return text
    .split('\n')
    .map((line) => line.replace(/\t/g, '    ').replace(/\s+$/, ''))
    .join('\n')
    .replace(/\n{4,}/g, '\n\n\n');
}
