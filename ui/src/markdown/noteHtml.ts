// What a note's Markdown may put on a page. Notes hold text from anywhere (pasted web pages, imports),
// and every page holds the core's command facade, so nothing the rendered HTML carries may run, submit,
// frame, navigate or restyle the page. The renderer's own sanitising keeps forms, frames, styles and
// <base>; after it, the HTML goes through this allow-list. Links leave only through the core
// (openMarkdownLink), and diagram blocks stay code.
import DOMPurify from 'dompurify';

// Rendered as plain code: their renderers are not shipped with the program, evaluate the block's text as
// code (charts, waveforms) or let a diagram reach page functions (mermaid's loose mode).
export const DIAGRAMS_AS_CODE = [
  'abc',
  'echarts',
  'flowchart',
  'graphviz',
  'markmap',
  'mermaid',
  'mindmap',
  'plantuml',
  'smiles',
  'wavedrom',
];

// Text structure and pictures only: no form controls, frames, embeds, styles, metadata or scripts.
const ALLOWED_TAGS = [
  'a', 'abbr', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'center', 'cite', 'code', 'col', 'colgroup',
  'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'font', 'h1', 'h2', 'h3',
  'h4', 'h5', 'h6', 'hr', 'i', 'img', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby',
  's', 'samp', 'small', 'span', 'strike', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot',
  'th', 'thead', 'time', 'tr', 'tt', 'u', 'ul', 'var', 'wbr',
];
// No id, style or data attributes, and no classes of the author's: the page's own classes and ids must
// not be borrowed (a full-window overlay, a clobbered global).
const ALLOWED_ATTR = [
  'href', 'src', 'alt', 'title', 'width', 'height', 'align', 'colspan', 'rowspan', 'start', 'reversed', 'open',
  'lang', 'dir', 'datetime', 'cite', 'color', 'type', 'checked', 'disabled',
];
// The renderer's own classes that the rendered HTML needs: code languages (highlighting, math) and task items.
const RENDERER_CLASS = /^(language-[\w+#.-]+|vditor-task)$/;

// Cleans `root` in place to the allow-list; `attributes` and `keepClass` widen it for the HTML a
// renderer or the editor builds around the author's.
function purify(root: Element, attributes: string[], keepClass: RegExp, dataAttributes = false): void {
  DOMPurify.sanitize(root, {
    IN_PLACE: true,
    ALLOWED_TAGS: [...ALLOWED_TAGS, 'input'],
    ALLOWED_ATTR: [...ALLOWED_ATTR, ...attributes],
    ALLOW_DATA_ATTR: dataAttributes,
  });
  root.querySelectorAll('input').forEach((input) => {
    if (input.type !== 'checkbox') input.remove();
  });
  root.querySelectorAll('[class]').forEach((el) => {
    const keep = Array.from(el.classList).filter((c) => keepClass.test(c));
    if (keep.length > 0) el.className = keep.join(' ');
    else el.removeAttribute('class');
  });
}

// Parsed in a template, which is inert: nothing in it loads or runs, and a <base> in it is not weighed
// against the page's policy (as it would be in the sanitiser's own parse, which reports a violation).
function inertRoot(html: string): HTMLDivElement {
  const template = document.createElement('template');
  template.innerHTML = html;
  const root = template.content.ownerDocument.createElement('div');
  root.append(...Array.from(template.content.childNodes));
  return root;
}

// Raw HTML the note's author wrote, cleaned to the allow-list. `rendererClasses` keeps the classes the
// static renderer puts on code blocks and task items (its output mixes with the author's HTML).
export function sanitizeNoteHtml(html: string, rendererClasses = false): string {
  const root = inertRoot(html);
  purify(root, rendererClasses ? ['class'] : [], rendererClasses ? RENDERER_CLASS : /$^/);
  // Task boxes are shown and never submitted (there is no form to submit them to).
  root.querySelectorAll('input').forEach((input) => (input.disabled = true));
  return root.innerHTML;
}

// The editor's own markup around the note's text: its classes, its data attributes, the ids of headings
// ("ir-" and the heading's id) and the tooltips of footnote references. Task boxes stay clickable.
const EDITOR_CLASS = /^(vditor-[\w-]+|language-[\w+#.-]+)$/;

const EDITOR_ATTR = new Set([...ALLOWED_ATTR, 'class', 'id', 'aria-label', 'contenteditable', 'spellcheck']);
const EDITOR_TAGS = new Set([...ALLOWED_TAGS, 'input'].map((t) => t.toUpperCase()));
const UNSAFE_URL = /^\s*(?:javascript|vbscript|data):/i;

// Whether everything in `root` is within what sanitizeEditorTree keeps, so that it would change nothing.
export function withinEditorAllowList(root: ParentNode): boolean {
  for (const el of Array.from(root.querySelectorAll('*'))) {
    if (!EDITOR_TAGS.has(el.tagName)) return false;
    for (const { name, value } of Array.from(el.attributes)) {
      if (!EDITOR_ATTR.has(name) && !name.startsWith('data-') && !name.startsWith('aria-')) return false;
      if ((name === 'href' || name === 'src') && UNSAFE_URL.test(value)) return false;
    }
    if (el.id && !el.id.startsWith('ir-')) return false;
    for (const c of Array.from(el.classList)) if (!EDITOR_CLASS.test(c)) return false;
  }
  return true;
}

// Cleans the editor's surface HTML in `root` (in place) to the same allow-list, keeping what the editor
// builds around the text.
export function sanitizeEditorTree(root: Element): void {
  purify(root, [...EDITOR_ATTR], EDITOR_CLASS, true);
  root.querySelectorAll('[id]').forEach((el) => {
    if (!el.id.startsWith('ir-')) el.removeAttribute('id');
  });
}

const COPY_ICON =
  '<svg viewBox="0 0 32 32"><path d="M22.545-0h-17.455c-1.6 0-2.909 1.309-2.909 2.909v20.364h2.909v-20.364h17.455v-2.909zM26.909 5.818h-16c-1.6 0-2.909 1.309-2.909 2.909v20.364c0 1.6 1.309 2.909 2.909 2.909h16c1.6 0 2.909-1.309 2.909-2.909v-20.364c0-1.6-1.309-2.909-2.909-2.909zM26.909 29.091h-16v-20.364h16v20.364z"></path></svg>';

const DIAGRAM_SELECTOR = DIAGRAMS_AS_CODE.map((lang) => `.language-${lang}`).join(',');

// Prepares the code blocks of rendered HTML:
// - a diagram becomes plain code, so no renderer is asked for;
// - each block gets a copy button without inline handlers (the renderer's own come with onclick
//   attributes, which the page's script policy refuses); the page copies on its click
//   (copyCodeOfButton). The height the renderer would set tells it the block is done.
// The editor's source view of a block (what the user edits) is left as it is.
export function prepareCodeBlocks(root: ParentNode): void {
  const isSource = (el: Element) => el.parentElement?.classList.contains('vditor-ir__marker--pre') ?? false;
  root.querySelectorAll(DIAGRAM_SELECTOR).forEach((el) => {
    if (isSource(el)) return;
    const code = document.createElement('code');
    code.className = 'language-plaintext';
    code.textContent = el.textContent;
    if (el.parentElement?.tagName === 'PRE') {
      el.replaceWith(code);
    } else {
      const pre = document.createElement('pre');
      pre.append(code);
      el.replaceWith(pre);
    }
  });
  root.querySelectorAll('pre > code').forEach((code) => {
    const pre = code.parentElement!;
    if (isSource(code) || pre.querySelector(':scope > .vditor-copy')) return;
    (code as HTMLElement).style.maxHeight = '100000px';
    const copy = document.createElement('div');
    copy.className = 'vditor-copy';
    copy.innerHTML = `<span aria-label="复制" class="vditor-tooltipped vditor-tooltipped__w">${COPY_ICON}</span>`;
    code.before(copy);
  });
}

// The text a copy button of prepareCodeBlocks stands for, or null when the target is no such button.
export function copyCodeOfButton(target: EventTarget | null): string | null {
  if (!(target instanceof Element)) return null;
  const button = target.closest('.vditor-copy span');
  const code = button?.parentElement?.parentElement?.querySelector(':scope > code');
  if (!code) return null;
  return (code.textContent ?? '').replace(/\u00a0/g, ' ').replace(/\n$/, '');
}

// The static renderer's HTML (text viewer, Markdown file cards), before it goes into the page.
export function cleanRenderedMarkdown(html: string): string {
  const template = document.createElement('template');
  template.innerHTML = sanitizeNoteHtml(html, true);
  prepareCodeBlocks(template.content);
  return template.innerHTML;
}
