// Renders Markdown with the editor library's static preview, served from our own files. The page
// holds the core's command facade, so nothing the Markdown carries may run script: the HTML is
// cleaned again after the library's own sanitising, and diagram blocks stay plain code: their
// renderers run after the cleaning, and some evaluate their text as code (charts, waveforms), let
// diagrams call page functions (mermaid's loose mode) or are not shipped with the program.
import DOMPurify from 'dompurify';
import VditorMethods from 'vditor/dist/method';
import { vditorCdn, vditorHljsStyle } from '../../shell/vditor';

export const MAX_RENDERED_MARKDOWN = 524_288;

const UNRENDERED_BLOCKS = ['echarts', 'wavedrom', 'mermaid', 'markmap', 'mindmap', 'plantuml'];

export function cleanPreviewHtml(html: string): string {
  // A template's content is inert: nothing in it loads or runs while it is rewritten.
  const template = document.createElement('template');
  template.innerHTML = DOMPurify.sanitize(html);
  const blocks = template.content.querySelectorAll(UNRENDERED_BLOCKS.map((lang) => `.language-${lang}`).join(','));
  blocks.forEach((block) => {
    const pre = document.createElement('pre');
    const code = pre.appendChild(document.createElement('code'));
    code.className = 'language-plaintext';
    code.textContent = block.textContent;
    (block.parentElement?.tagName === 'PRE' ? block.parentElement : block).replaceWith(pre);
  });
  return template.innerHTML;
}

export interface PreviewLook {
  dark: boolean;
  // The UI theme name; "night" gets its own code style.
  theme: string;
}

export function renderMarkdownPreview(target: HTMLDivElement, markdown: string, look: PreviewLook): Promise<void> {
  const mode = look.dark ? 'dark' : 'light';
  const cdn = vditorCdn();
  return VditorMethods.preview(target, markdown, {
    mode,
    lang: 'zh_CN',
    cdn,
    theme: { current: mode, path: `${cdn}/dist/css/content-theme` },
    hljs: { enable: true, style: vditorHljsStyle(look.theme, look.dark), lineNumber: false },
    markdown: { sanitize: true },
    // Embedded players would reach out to video sites.
    render: { media: { enable: false } },
    transform: cleanPreviewHtml,
    // The code blocks' copy buttons come with inline handlers, which the page's script policy
    // blocks; the preview's own click handler copies instead.
    after: () => {
      target.querySelectorAll('.vditor-copy [onclick]').forEach((el) => {
        el.removeAttribute('onclick');
        el.removeAttribute('onmouseover');
      });
    },
  });
}
