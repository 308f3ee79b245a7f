// The editor's Markdown engine (Lute) builds the HTML of the editing surface, which the editor then puts
// into the page as it is. Each of its builders is wrapped so that what a note carries is cleaned before
// it reaches the page. The engine writes some of the note's text into that HTML without escaping it
// (link and image titles, link text made of HTML, heading ids, footnote labels, and attributes it builds
// from them), so such text would become elements of the page. Its HTML therefore goes through the notes'
// allow-list as a whole (no form, frame, embed, style, <meta> or <base>, no attribute of the author's
// beyond it), places that only ever hold text get back as text whatever was parsed into elements there,
// raw HTML blocks show the stricter allow-list of rendered notes, diagram blocks stay code and code blocks
// get a copy button the page handles.
import { prepareCodeBlocks, sanitizeEditorTree, sanitizeNoteHtml, withinEditorAllowList } from '../../markdown/noteHtml';
import { noteEngineSettings } from './engineSettings';

// The builders whose output the editor inserts into its surface.
const SURFACE_BUILDERS = ['Md2VditorIRDOM', 'SpinVditorIRDOM', 'HTML2VditorIRDOM'] as const;

// The engine's markers (brackets, link targets, titles, heading ids, footnote labels) and link text hold
// text only; a <pre> marker holds its code element.
const TEXT_ONLY = 'span.vditor-ir__marker, code.vditor-ir__marker, span.vditor-ir__link, .vditor-ir__marker--hide';
// Elements whose content the parser takes as text up to their end tag: written unescaped where text
// belongs, one would swallow the rest of the surface. Their "<" is written as text first.
const RAW_TEXT = 'style, script, textarea, title, xmp, iframe, noembed, noframes, noscript, plaintext';
const RAW_TEXT_OPEN = /<(?=\/?(?:style|script|textarea|title|xmp|iframe|noembed|noframes|noscript|plaintext)[\s/>])/gi;

function parse(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

const inPreview = (el: Element) => el.closest('.vditor-ir__preview') !== null;

// The engine writes a raw HTML block's HTML into the block's preview as the note has it, after the block's
// source (escaped, in its code element). An end tag there without its start tag in the block (a `</div>`
// of the note's own) would close the block's own elements in the surface, and the rest of the block would
// stand after the block as stray text: shown twice, and read back as a paragraph the user never wrote.
// Each preview's HTML is made into markup of its own (`own`) before the surface is put together.
const HTML_BLOCK_SOURCE = /<code data-type="html-block">([^<]*)<\/code><\/pre><pre class="vditor-ir__preview" data-render="2">/g;
const PREVIEW_END = '</pre></div>';
const ENTITIES: Record<string, string> = { lt: '<', gt: '>', quot: '"', '#39': "'", amp: '&' };
const unescapeText = (text: string) => text.replace(/&(lt|gt|quot|#39|amp);/g, (_m, name: string) => ENTITIES[name]);

export function ownHtmlBlockPreviews(html: string, own: (raw: string) => string): string {
  if (!html.includes('data-type="html-block"')) return html;
  let out = '';
  let from = 0;
  for (const m of html.matchAll(HTML_BLOCK_SOURCE)) {
    const start = m.index + m[0].length;
    if (start < from) continue;
    // The preview holds the block's source as the note has it (some of its ">" written as "&gt;"); anything
    // else is left as the engine wrote it.
    const raw = unescapeText(m[1]);
    const end = html.indexOf(PREVIEW_END, start);
    if (end < 0 || html.slice(start, end).replace(/&gt;/g, '>') !== raw.replace(/&gt;/g, '>')) continue;
    out += html.slice(from, start) + own(raw);
    from = end;
  }
  return out + html.slice(from);
}

// While the editor redraws a block it marks the caret with a <wbr> in the block's HTML, and takes it out of
// the redrawn block again to put the caret there. The engine writes that mark where the caret is, also into
// a place that holds text only (a footnote definition's label, a link title): made text there, it would stay
// on screen and in the note as "<wbr>", text the user never typed. A <wbr> of the note's own text reaches
// the engine escaped: where the redrawn HTML holds one, the marks cannot be told from it and all stay text.
function caretMarks(input: unknown): number {
  const html = String(input);
  if (/&lt;wbr/i.test(html)) return 0;
  return html.split('<wbr>').length - 1;
}

export function cleanEditorHtml(html: string, caretMarksIn = 0): string {
  html = ownHtmlBlockPreviews(html, (raw) => sanitizeNoteHtml(raw));
  let root = parse(html);
  let changed = false;
  if (Array.from(root.querySelectorAll(RAW_TEXT)).some((el) => !inPreview(el))) {
    // The escaped form is what the surface gets: the original would swallow the rest of it again.
    root = parse(html.replace(RAW_TEXT_OPEN, '&lt;'));
    changed = true;
  }
  let caretMarksLeft = caretMarksIn;
  const asText = (el: Element) => {
    if (caretMarksLeft > 0 && el.tagName === 'WBR' && el.attributes.length === 0) {
      caretMarksLeft--;
      return;
    }
    el.replaceWith(el.outerHTML);
    changed = true;
  };
  root.querySelectorAll(TEXT_ONLY).forEach((place) => Array.from(place.children).forEach(asText));
  // A footnote's definition starts with its label as text, then its blocks.
  root.querySelectorAll('[data-type="footnotes-def"]').forEach((definition) => {
    for (const node of Array.from(definition.childNodes)) {
      if (node instanceof Element && node.hasAttribute('data-block')) break;
      if (node instanceof Element) asText(node);
    }
  });
  root.querySelectorAll('[data-type="html-block"] > .vditor-ir__preview').forEach((preview) => {
    preview.innerHTML = sanitizeNoteHtml(preview.innerHTML);
    changed = true;
  });
  // An element of the template's own document: nothing in it loads.
  const wrapper = root.ownerDocument.createElement('div');
  wrapper.append(root);
  // The allow-list's full pass only where something lies outside it (the engine's own HTML never does).
  if (!withinEditorAllowList(wrapper)) {
    sanitizeEditorTree(wrapper);
    changed = true;
  }
  wrapper.querySelectorAll('[data-type="code-block"]').forEach((block) => {
    prepareCodeBlocks(block);
    changed = true;
  });
  return changed ? wrapper.innerHTML : html;
}

// The engine writes a table cell's code as it reads it, so a pipe there (typed as `\|` in the note) would
// end the cell when the Markdown is read again: the row gains a cell and loses its last one. The readers
// of the surface get such pipes escaped, as the note has them.
const SURFACE_READERS = ['VditorIRDOM2Md', 'SpinVditorIRDOM'] as const;
const TABLE = /<table\b[\s\S]*?<\/table>/g;
const CODE_TEXT = /(<code\b[^>]*>)([^<]*)(?=<\/code>)/g;

export function escapeTableCodePipes(html: string): string {
  if (!html.includes('<table')) return html;
  return html.replace(TABLE, (table) => table.replace(CODE_TEXT, (_m, open: string, code: string) => open + code.replace(/\|/g, '\\|')));
}

// The engine reads the source of a raw HTML block, a fenced code block or a formula block from its code element,
// then decodes its character references once more: a note's `&amp;` or `&lt;` there would come back as `&`
// or `<`. Its readers get each `&` of such source escaped once more, so that the block reads as the note
// has it. (The editor marks the caret with a <wbr> in the source while it reads a block it is editing.)
const BLOCK_SOURCE =
  /((?:data-type="code-block-info">[^<]*<\/span>|data-type="math-block-open-marker">[^<]*<\/span>|data-type="html-block" class="vditor-ir__node[^"]*">)<pre class="vditor-ir__marker--pre vditor-ir__marker"><code\b[^>]*>)((?:[^<]|<wbr>)*)(?=<\/code>)/g;

// The surface's HTML as the engine's readers get it.
export function surfaceForReading(html: string): string {
  const read = html.includes('vditor-ir__marker--pre') ? html.replace(BLOCK_SOURCE, (_m, open: string, code: string) => open + code.replace(/&amp;/g, '&amp;amp;')) : html;
  return escapeTableCodePipes(read);
}

type LuteInstance = Record<string, unknown>;
interface LuteFactory {
  New(...args: unknown[]): LuteInstance;
  __vexloCleaned?: boolean;
}

// The engine fails outright on some Markdown (it throws where its parser meets a form it does not
// expect); the editor then shows nothing of the note. Whoever listens hears of it as it happens.
let engineFailed: ((error: unknown) => void) | null = null;
export function onEngineFailure(listener: ((error: unknown) => void) | null): void {
  engineFailed = listener;
}

// Set while the engine is only asked whether it reads a text: its failure then is no one's to hear of.
let asking = false;

// Whether the engine reads `markdown` as the editor converts a pasted text (a paste it cannot read would
// fail inside the editor's paste handling, after the paste was taken from the page).
export function engineReads(lute: unknown, markdown: string): boolean {
  const build = (lute as LuteInstance | null)?.Md2VditorIRDOM;
  if (typeof build !== 'function') return true;
  asking = true;
  try {
    build.call(lute, markdown);
    return true;
  } catch {
    return false;
  } finally {
    asking = false;
  }
}

// Makes every engine the factory creates from now on clean its surface HTML, and tell of a failure.
export function cleanLuteFactory(factory: LuteFactory): void {
  if (factory.__vexloCleaned) return;
  const make = factory.New;
  factory.New = function (this: unknown, ...args: unknown[]) {
    const lute = make.apply(this, args);
    noteEngineSettings(lute);
    // A heading's "{#id}" stays text of the heading: as an id the engine writes it into an attribute
    // unescaped, which text in it can leave (the note's own markup, a lost heading level on saving).
    // The static renderer sets ids on for itself.
    (lute.SetHeadingID as ((on: boolean) => void) | undefined)?.call(lute, false);
    for (const name of SURFACE_BUILDERS) {
      const build = lute[name];
      if (typeof build !== 'function') continue;
      lute[name] = (...input: unknown[]) => {
        let html: string;
        try {
          html = String(build.apply(lute, input));
        } catch (e) {
          if (!asking) engineFailed?.(e);
          throw e;
        }
        return cleanEditorHtml(html, name === 'SpinVditorIRDOM' ? caretMarks(input[0]) : 0);
      };
    }
    for (const name of SURFACE_READERS) {
      const readSurface = lute[name];
      if (typeof readSurface !== 'function') continue;
      lute[name] = (html: unknown, ...rest: unknown[]) => readSurface.call(lute, surfaceForReading(String(html)), ...rest);
    }
    return lute;
  };
  factory.__vexloCleaned = true;
}
