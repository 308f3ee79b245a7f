// The editor reads its text by converting the whole surface's HTML to Markdown: at every pause in typing,
// and whenever the page reads the text. In a long note that conversion freezes the page for hundreds of
// milliseconds. Between two readings typing changes a few top-level blocks, so the text is the last one
// with the lines of the changed blocks (and their neighbours, which carry the blank lines between blocks)
// converted again. When that cannot be placed exactly, the whole surface is converted as before.

// The top-level blocks' HTML and the Markdown they were converted to.
export interface Converted {
  blocks: string[];
  markdown: string;
}

// Blocks whose Markdown depends on the whole note (definitions gathered at its end, a table of contents,
// front matter): with any of them the whole surface is converted.
const WHOLE_NOTE_KINDS = /data-type="(?:link-ref-defs-block|footnotes-block|footnotes-def|toc-block|yaml-front-matter)"/;

export function needsWholeConversion(html: string): boolean {
  return WHOLE_NOTE_KINDS.test(html);
}

// Where `text` stands in `markdown` as whole lines: its place, 'none', or 'many' when it stands there more
// than once.
function placeOfLines(markdown: string, text: string, atStart: boolean, atEnd: boolean): number | 'none' | 'many' {
  if (atStart) {
    const whole = markdown.startsWith(text) && (atEnd ? markdown.length === text.length : markdown[text.length] === '\n');
    return whole ? 0 : 'none';
  }
  if (atEnd) {
    const at = markdown.length - text.length;
    return at > 0 && markdown.endsWith(text) && markdown[at - 1] === '\n' ? at : 'none';
  }
  let found: number | 'none' = 'none';
  for (let at = markdown.indexOf(text); at !== -1; at = markdown.indexOf(text, at + 1)) {
    if (at === 0 || markdown[at - 1] !== '\n' || markdown[at + text.length] !== '\n') continue;
    if (found !== 'none') return 'many';
    found = at;
  }
  return found;
}

// How many unchanged blocks on either side of a change are converted with it: at least two, whose
// Markdown and the blank lines before and between them must come out the same with the old blocks and
// the new ones (a change that reaches further, such as an opened code fence, needs the whole note); more
// tell apart repeated stretches of a note.
const REACHES = [2, 4, 8, 16];

const leadingBreaks = (text: string, from: number) => /^\n*/.exec(text.slice(from))![0].length;
const trailingBreaks = (text: string, end: number) => /\n*$/.exec(text.slice(0, end))![0].length;

// Whether both conversions of a stretch end (or start) with `edge`, the unchanged blocks there, after (or
// before) the same blank lines.
function sameEdge(before: string, after: string, edge: string, atStartOfPart: boolean): boolean {
  if (edge === '') return false;
  if (atStartOfPart) {
    return before.startsWith(edge) && after.startsWith(edge) && leadingBreaks(before, edge.length) === leadingBreaks(after, edge.length) && leadingBreaks(before, edge.length) > 0;
  }
  const breaks = trailingBreaks(before, before.length - edge.length);
  return before.endsWith(edge) && after.endsWith(edge) && breaks > 0 && breaks === trailingBreaks(after, after.length - edge.length);
}

// The Markdown of `blocks`, from the previous conversion and a conversion of the changed stretch with
// unchanged blocks on either side; null when that cannot be placed exactly: the stretch's old Markdown is
// not found exactly once in the previous text as whole lines, or the change reaches past the stretch.
export function spliceMarkdown(prev: Converted, blocks: string[], convert: (html: string) => string): string | null {
  const old = prev.blocks;
  const max = Math.min(old.length, blocks.length);
  let head = 0;
  while (head < max && old[head] === blocks[head]) head++;
  if (head === old.length && head === blocks.length) return prev.markdown;
  let tail = 0;
  while (tail < max - head && old[old.length - 1 - tail] === blocks[blocks.length - 1 - tail]) tail++;
  for (const reach of REACHES) {
    const from = Math.max(0, head - reach);
    const kept = Math.max(0, tail - reach);
    const atStart = from === 0;
    const atEnd = kept === 0;
    if (atStart && atEnd) return null;
    // A conversion of part of the note ends like the end of a note (trailing blanks dropped); inside the
    // note the part's last line ends where the separator before the next block starts.
    const part = (html: string) => (atEnd ? convert(html) : convert(html).trimEnd());
    const before = part(old.slice(from, old.length - kept).join(''));
    if (before === '') return null;
    const at = placeOfLines(prev.markdown, before, atStart, atEnd);
    if (at === 'none') return null;
    if (at === 'many') continue;
    const after = part(blocks.slice(from, blocks.length - kept).join(''));
    if (after === '') return null;
    if (!atStart && !sameEdge(before, after, convert(old.slice(from, from + 2).join('')).trimEnd(), true)) return null;
    if (!atEnd && !sameEdge(before, after, convert(old.slice(old.length - kept - 2, old.length - kept).join('')).trimEnd(), false)) return null;
    return prev.markdown.slice(0, at) + after + prev.markdown.slice(at + before.length);
  }
  return null;
}

interface Lute {
  VditorIRDOM2Md(html: string): string;
}

export interface SurfaceMarkdown {
  uninstall(): void;
  // Keeps the surface as it is now; the answer converts it when first asked (the editor's Markdown of
  // the note as opened, which a save compares the edited text with), unless it was read elsewhere first.
  snapshot(): () => string;
}

// Makes the engine's whole-surface conversions of `surface` go through `spliceMarkdown`; other HTML (a
// copied selection) is converted as it is. `readElsewhere`, where given, reads a kept surface off the
// page's thread exactly as the engine would: in a long note converting it here is a freeze of a second
// or more, which the first edit after opening would otherwise pay.
export function cacheSurfaceMarkdown(lute: Lute, surface: HTMLElement, readElsewhere?: (html: string) => Promise<string>): SurfaceMarkdown {
  const convert = lute.VditorIRDOM2Md.bind(lute);
  let last: Converted | null = null;
  // The surface as last kept, converted when first needed: the first conversion after an edit then
  // converts only what changed since.
  let kept: { blocks: string[]; read(): string } | null = null;
  const blocksOf = (): string[] | null => {
    const children = surface.children;
    if (children.length === 0 || children.length !== surface.childNodes.length) return null;
    return Array.from(children, (child) => child.outerHTML);
  };
  lute.VditorIRDOM2Md = (html: string) => {
    const blocks = blocksOf();
    if (!blocks) return convert(html);
    let length = 0;
    for (const block of blocks) length += block.length;
    if (length !== html.length || blocks.join('') !== html) return convert(html);
    const whole = needsWholeConversion(html);
    const unchanged = (from: { blocks: string[] }) => from.blocks.length === blocks.length && from.blocks.every((block, i) => block === blocks[i]);
    // The kept surface's reading is a base for this one where it helps: the same surface (its reading is
    // the answer), or a surface converted by its changed blocks. Before a whole conversion it would only
    // be converted sooner than asked.
    if (!last && kept && (unchanged(kept) || !whole)) last = { blocks: kept.blocks, markdown: kept.read() };
    let markdown: string;
    if (last && unchanged(last)) markdown = last.markdown;
    else markdown = (last && !whole && spliceMarkdown(last, blocks, convert)) || convert(html);
    last = { blocks, markdown };
    return markdown;
  };
  return {
    uninstall() {
      lute.VditorIRDOM2Md = convert;
    },
    snapshot() {
      const blocks = blocksOf();
      const html = blocks ? blocks.join('') : surface.innerHTML;
      // The surface was converted as it is (the page compared it with the text it opened).
      let markdown: string | null = last && last.blocks.join('') === html ? last.markdown : null;
      const read = () => (markdown ??= convert(html));
      if (markdown === null && readElsewhere) {
        readElsewhere(html).then(
          (elsewhere) => void (markdown ??= elsewhere),
          // Not read there (superseded, or no worker): converted here when first asked, as without it.
          () => {},
        );
      }
      last = null;
      kept = blocks ? { blocks, read } : null;
      return read;
    },
  };
}
