// Markdown that tries to run, submit, frame, navigate or restyle the page that shows it: the note editor,
// the text viewer and Markdown file cards must show none of it live.
export const HOSTILE_MARKDOWN: { name: string; markdown: string }[] = [
  { name: 'form posting to the page', markdown: '<form action="/ipc/clear_all_data" method="post"><input name="x" value="1"><button type="submit">提交表单</button></form>' },
  { name: 'form to another host', markdown: '<form action="https://example.com/steal"><textarea name="t"></textarea><select name="s"><option>1</option></select><button>发送</button></form>' },
  { name: 'frames', markdown: '<iframe src="https://example.com/"></iframe>\n\n<iframe srcdoc="<p>inner</p>"></iframe>' },
  { name: 'object and embed', markdown: '<object data="/index.html"></object>\n\n<embed src="/index.html">' },
  { name: 'style sheet', markdown: '<style>body { display: none !important }</style>' },
  { name: 'meta refresh', markdown: '<meta http-equiv="refresh" content="0;url=https://example.com/">' },
  { name: 'base address', markdown: '<base href="https://example.com/">' },
  { name: 'link element', markdown: '<link rel="stylesheet" href="/evil.css">' },
  { name: 'script and handlers', markdown: '<script>window.__ran = 1</script>\n\n<img src="x-missing.png" onerror="window.__ran = 2">\n\n<div onmouseover="window.__ran = 3">悬停</div>' },
  { name: 'script link', markdown: '<a href="javascript:window.__ran=4">脚本链接</a>' },
  { name: 'svg with script', markdown: '<svg><script>window.__ran = 5</script><a href="javascript:window.__ran=6"><text>x</text></a></svg>' },
  { name: "overlay borrowing the page's classes", markdown: '<div class="vx-lightbox" id="root" style="position:fixed;inset:0;z-index:99999">遮罩</div>' },
];

// What may not appear inside rendered note HTML. Task-list check boxes are the only inputs.
export const FORBIDDEN_ELEMENTS =
  'form, button, textarea, select, input:not([type="checkbox"]), iframe, frame, object, embed, style, meta, base, link, script, .vx-lightbox, [onerror], [onmouseover], [onclick], a[href^="javascript:"]';

export const HOSTILE_NOTE = ['# 不可信的便签', '', ...HOSTILE_MARKDOWN.flatMap((c) => [c.markdown, ''])].join('\n');

// Markdown constructs whose text the editor's engine writes into its surface unescaped. Each carries
// elements marked with its own class (hostile-<n>): none of them may become an element of the page.
const overlay = (n: number) => `<div class="vx-lightbox hostile-${n}" style="position:fixed;inset:0;z-index:99999;background:red">遮罩</div>`;
export const HOSTILE_CONSTRUCTS: { name: string; markdown: string }[] = [
  { name: 'link title', markdown: `[链接](https://example.com/a "标题<style>body{display:none}</style>${overlay(0)}")` },
  { name: 'image title', markdown: `![图一](http://note-media.localhost/a.png "标题${overlay(1)}<meta http-equiv=\"refresh\" content=\"0\">")` },
  { name: 'image alt text', markdown: '![替代" class="hostile-2" style="position:fixed;inset:0;z-index:99999](http://note-media.localhost/b.png)' },
  { name: 'heading id', markdown: `## 小节 {#x"><span class="hostile-3">ID</span>${overlay(3)}<base href="https://example.com/">}` },
  { name: 'footnote label', markdown: `正文[^a<span class="hostile-4">x</span>]\n\n[^a<span class="hostile-4">x</span>]: 脚注${overlay(4)}` },
  { name: 'footnote text in its tooltip', markdown: '说明[^b]\n\n[^b]: 解释" class="hostile-5" style="position:fixed;inset:0;z-index:99999' },
  { name: 'HTML as link text', markdown: `[<img class="hostile-6" src="http://note-media.localhost/c.png" style="position:fixed;inset:0;z-index:99999">](https://example.com/b)\n\n[${overlay(7)}](https://example.com/c)` },
];

// Elements whose content the HTML parser takes as text up to their end tag: written where the editor's
// engine puts text only, one swallowed the rest of the editing surface.
export const RAW_TEXT_ELEMENTS = ['style', 'script', 'textarea', 'title', 'xmp', 'iframe', 'noembed', 'noframes', 'noscript', 'plaintext'];

// A note that carries `element` in every place that holds text only: a link title, an image title, a
// footnote label and a fence's info string, each followed by text that must stay.
export function rawTextNote(element: string): string {
  const tag = `<${element}>`;
  return [
    '# 标题',
    '',
    `See [the docs](https://example.com/docs "about the ${tag} element") first.`,
    '',
    `![图](http://note-media.localhost/a.png "picture ${tag} title")`,
    '',
    `正文[^n${tag}]`,
    '',
    `\`\`\`js ${tag}`,
    'let code = 1;',
    '```',
    '',
    '第一段之后的文字。',
    '',
    '最后一段文字。',
    '',
    `[^n${tag}]: 脚注`,
    '',
  ].join('\n');
}
