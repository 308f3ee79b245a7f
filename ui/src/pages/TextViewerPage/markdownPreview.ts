// Renders Markdown with the editor library's static preview, served from our own files. The page
// holds the core's command facade, so the HTML goes through the notes' allow-list after the library's
// own sanitising, and diagram blocks stay plain code (see markdown/noteHtml).
import VditorMethods from 'vditor/dist/method';
import { cleanRenderedMarkdown } from '../../markdown/noteHtml';
import { vditorCdn, vditorHljsStyle } from '../../shell/vditor';

export const MAX_RENDERED_MARKDOWN = 524_288;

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
    transform: cleanRenderedMarkdown,
  });
}
