// The editor's Markdown engine (Lute) builds the HTML of the editing surface, which the editor then puts
// into the page as it is. Each of its builders is wrapped so that what a note carries is cleaned before
// it reaches the page: raw HTML blocks show only the notes' allow-list (no form, frame, embed, style,
// <meta> or <base>), diagram blocks stay code and code blocks get a copy button the page handles.
import { prepareCodeBlocks, sanitizeNoteHtml } from '../../markdown/noteHtml';

// The builders whose output the editor inserts into its surface.
const SURFACE_BUILDERS = ['Md2VditorIRDOM', 'SpinVditorIRDOM', 'HTML2VditorIRDOM'] as const;

export function cleanEditorHtml(html: string): string {
  // Only a block's rendered side (its "preview") can hold elements of the note's own; plain text is
  // left as it is, which keeps typing in ordinary paragraphs cheap.
  if (!html.includes('vditor-ir__preview')) return html;
  const template = document.createElement('template');
  template.innerHTML = html;
  template.content.querySelectorAll('.vditor-ir__preview').forEach((preview) => {
    const block = preview.parentElement;
    const kind = block?.getAttribute('data-type');
    if (kind === 'html-block') preview.innerHTML = sanitizeNoteHtml(preview.innerHTML);
    else if (kind === 'code-block') prepareCodeBlocks(block!);
  });
  return template.innerHTML;
}

type LuteInstance = Record<string, unknown>;
interface LuteFactory {
  New(...args: unknown[]): LuteInstance;
  __vexloCleaned?: boolean;
}

// Makes every engine the factory creates from now on clean its surface HTML.
export function cleanLuteFactory(factory: LuteFactory): void {
  if (factory.__vexloCleaned) return;
  const make = factory.New;
  factory.New = function (this: unknown, ...args: unknown[]) {
    const lute = make.apply(this, args);
    for (const name of SURFACE_BUILDERS) {
      const build = lute[name];
      if (typeof build !== 'function') continue;
      lute[name] = (...input: unknown[]) => cleanEditorHtml(String(build.apply(lute, input)));
    }
    return lute;
  };
  factory.__vexloCleaned = true;
}
