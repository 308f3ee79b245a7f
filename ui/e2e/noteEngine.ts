// The notes editor's own Markdown engine in node, with the editor's Markdown settings, and what the
// editor's text is for a note: as opened, and after an edit (the editor's input handler then gathers
// every link and footnote definition block at the end of the note).
import { createRequire } from 'node:module';
import { ownHtmlBlockPreviews, surfaceForReading } from '../src/pages/NotesPanel/editorHtml';
import { displayForm, saveForm } from '../src/pages/NotesPanel/noteText';

interface Lute {
  Md2VditorIRDOM(markdown: string): string;
  VditorIRDOM2Md(html: string): string;
  SpinVditorIRDOM(html: string): string;
}

let made: Lute | null = null;
export function lute(): Lute {
  if (made) return made;
  const global = globalThis as { window?: unknown; Lute?: { New(): Record<string, (...args: unknown[]) => unknown> } };
  global.window ??= globalThis;
  createRequire(import.meta.url)('vditor/dist/js/lute/lute.min.js');
  const engine = global.Lute!.New();
  const settings: [string, unknown][] = [
    ['SetHeadingAnchor', false], ['SetInlineMathAllowDigitAfterOpenMarker', false], ['SetAutoSpace', false],
    ['SetCallout', true], ['SetToC', false], ['SetFootnotes', true], ['SetFixTermTypo', false],
    ['SetVditorCodeBlockPreview', true], ['SetVditorMathBlockPreview', true], ['SetSanitize', true],
    ['SetChineseParagraphBeginningSpace', false], ['SetRenderListStyle', false], ['SetLinkBase', ''],
    ['SetLinkPrefix', ''], ['SetMark', false], ['SetGFMAutoLink', true], ['SetSup', false], ['SetSub', false],
    ['SetHeadingID', false],
  ];
  for (const [name, value] of settings) engine[name](value);
  made = engine as unknown as Lute;
  return made;
}

// (The editor reads its surface as its readers get it. Its raw HTML blocks' previews are markup of their
// own, which the reading does not look at: here they are left empty.)
const read = (html: string) => saveForm(lute().VditorIRDOM2Md(surfaceForReading(html)).replace(/\u00a0/g, ' '));
const build = (markdown: string) => ownHtmlBlockPreviews(lute().Md2VditorIRDOM(markdown), () => '');

// The editor's text of a stored note as it opens.
export const engineText = (stored: string) => read(build(displayForm(stored)));

// The element starting at `from` in `html` (a <div>), to its matching end tag.
function divAt(html: string, from: number): number {
  const tags = /<div\b|<\/div>/g;
  tags.lastIndex = from;
  let depth = 0;
  for (let m = tags.exec(html); m; m = tags.exec(html)) {
    depth += m[0] === '</div>' ? -1 : 1;
    if (depth === 0) return m.index + m[0].length;
  }
  return html.length;
}

// The editor's text after an edit that made the note `edited`: its definition blocks (link definitions,
// then footnotes) gathered at the end, each kind into its first block.
export function editedText(edited: string): string {
  let html = build(displayForm(edited));
  const gathered: string[] = [];
  for (const type of ['link-ref-defs-block', 'footnotes-block']) {
    const open = `<div data-block="0" data-type="${type}">`;
    let inner = '';
    for (let at = html.indexOf(open); at >= 0; at = html.indexOf(open)) {
      const end = divAt(html, at);
      inner += html.slice(at + open.length, end - '</div>'.length);
      html = html.slice(0, at) + html.slice(end);
    }
    if (inner !== '') gathered.push(`${open}${inner}</div>`);
  }
  return read(html + gathered.join(''));
}

// Whether the engine reads the note (it throws on some Markdown; such a note opens as plain text).
export function readable(stored: string): string | null {
  try {
    return engineText(stored);
  } catch {
    return null;
  }
}

// The kinds of the note's top-level blocks, as the editor builds them.
export const blockKinds = (stored: string) =>
  Array.from(lute().Md2VditorIRDOM(displayForm(stored)).matchAll(/<(\w+) data-block="0"(?: data-type="([\w-]+)")?/g), (m) => `${m[1]}:${m[2] ?? ''}`).join(' ');

// The generated notes' numbers in [0, 1): a run started from the same number draws the same ones, so a
// note a test got wrong can be made again.
export function random(start: number): () => number {
  let state = start;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// How many characters two texts have alike at their start, and then at their end.
export function commonEnds(x: string, y: string): [number, number] {
  let head = 0;
  while (head < x.length && head < y.length && x[head] === y[head]) head++;
  let tail = 0;
  while (tail < x.length - head && tail < y.length - head && x[x.length - 1 - tail] === y[y.length - 1 - tail]) tail++;
  return [head, tail];
}

// Whether the editor shows `after` as `before` with the stored edit on one line (`want` being `stored`
// with it): one line differs, by the same characters put in or taken out. Spacing aside, as the editor
// collapses it.
export function editedAlike(before: string, after: string, stored: string, want: string): boolean {
  const a = before.split('\n');
  const b = after.split('\n');
  if (a.length !== b.length) return false;
  const changed = a.flatMap((line, i) => (line === b[i] ? [] : [i]));
  if (changed.length !== 1) return false;
  const collapse = (text: string) => text.replace(/\s+/g, ' ');
  const change = (x: string, y: string) => {
    const [head, tail] = commonEnds(x, y);
    return `${x.slice(head, x.length - tail)}>${y.slice(head, y.length - tail)}`;
  };
  return change(collapse(a[changed[0]]), collapse(b[changed[0]])) === change(collapse(stored), collapse(want));
}
