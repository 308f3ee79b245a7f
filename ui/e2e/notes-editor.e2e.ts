// The note editor against the running program: hostile note HTML shows nothing live, links and the
// code copy button go through the core, diagram blocks stay code, a paste of text with a picture inserts
// the text, typing is saved 500 ms after the last key (on the page's own clock) and when the page goes
// away, undo and redo work by keyboard within the opened note, the lightbox zooms with the wheel, the
// editor shows that it is loading, keys typed at the end of a long note land there, letters typed into a
// paragraph (which the page puts in itself) land at the caret with Markdown and input methods working
// around them, edits in the middle of a long note are saved exactly where they were made, a letter typed
// in a footnote label or a link title is saved alone, and a long notes list draws only the rows in view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { loadImageSize, startVexlo, type Vexlo, WAIT_MS } from './harness.ts';
import { FORBIDDEN_ELEMENTS, HOSTILE_CONSTRUCTS, HOSTILE_MARKDOWN, HOSTILE_NOTE, RAW_TEXT_ELEMENTS, rawTextNote } from './hostileMarkdown.ts';
import { PLAIN_EDITOR_CHARS } from '../src/pages/NotesPanel/plainText.ts';
import { REPEATED_LINE_NOTES, typedNote } from './repeatedLineNotes.ts';

// Generous: the editor engine takes seconds to load on a busy machine.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';
const UNSHIPPED_RENDERERS = /\/vendor\/vditor\/dist\/js\/(abcjs|echarts|flowchart|graphviz|markmap|mermaid|plantuml|smiles|wavedrom)/;

interface NoteRecord {
  id: number;
  content: string;
}

interface SimState {
  clipboard: { formats: { name: string; base64: string }[] };
  shell: { file: string }[];
}

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'notes-editor' });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

const surface = (page: Page) => page.locator('[data-testid="note-editor"] .vditor-ir .vditor-reset');

async function simState(): Promise<SimState> {
  return (await vexlo.sim<{ state: SimState }>('state')).state;
}

function clipboardText(state: SimState): string | null {
  const text = state.clipboard.formats.find((f) => f.name === 'CF_UNICODETEXT');
  return text ? Buffer.from(text.base64, 'base64').toString('utf16le').replace(/\0$/, '') : null;
}

async function until<T>(read: () => Promise<T>, ok: (value: T) => boolean): Promise<T> {
  const deadline = Date.now() + WAIT_MS;
  let value = await read();
  while (!ok(value) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    value = await read();
  }
  return value;
}

const storedContent = async (id: number) => (await vexlo.ipc<NoteRecord[]>('get_notes')).find((n) => n.id === id)?.content;

// A page of window `label` (default the notes window) opened on note `id`, watching what it does.
async function openNote(id: number, options: { label?: 'main' | 'notes'; bypassCSP?: boolean; beforeLoad?: (page: Page) => Promise<void> } = {}) {
  const seen = { requests: [] as string[], errors: [] as string[], violations: [] as string[], popups: 0 };
  const page = await vexlo.openWindowPage(options.label ?? 'notes', {
    bypassCSP: options.bypassCSP,
    beforeLoad: async (p) => {
      p.on('request', (r) => seen.requests.push(r.url()));
      p.on('pageerror', (e) => seen.errors.push(e.message));
      p.on('console', (m) => {
        if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) seen.violations.push(m.text());
      });
      p.on('popup', () => seen.popups++);
      await p.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) => console.error(`Content Security Policy: ${e.violatedDirective}`));
      });
      await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
      await options.beforeLoad?.(p);
    },
  });
  await page.setViewportSize({ width: 760, height: 600 });
  if ((options.label ?? 'notes') === 'main') {
    await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
    await page.getByRole('tab', { name: '便签' }).click();
  }
  await surface(page).waitFor({ timeout: WAIT_MS });
  return { page, seen };
}

async function newNote(content: string, title = '测试'): Promise<number> {
  return (await vexlo.ipc<{ id: number }>('save_note', { input: { title, content } })).id;
}

test('hostile note HTML shows nothing live in the editor, even without the page policy; links open through the core', async () => {
  const id = await newNote(`${HOSTILE_NOTE}\n[官网链接](https://example.com/docs)\n\n<p><a href="https://example.com/raw">原始链接</a></p>\n`);
  const { page, seen } = await openNote(id, { bypassCSP: true });
  const url = page.url();
  await surface(page).getByText('不可信的便签').waitFor({ timeout: WAIT_MS });
  // Time for a refresh, a failing picture's handler or a frame to act.
  await page.waitForTimeout(800);
  const found = await surface(page).evaluate(
    (root, forbidden) => Array.from(root.querySelectorAll('.vditor-ir__preview')).flatMap((p) => Array.from(p.querySelectorAll(forbidden)).map((el) => el.outerHTML.slice(0, 80))),
    FORBIDDEN_ELEMENTS,
  );
  assert.deepEqual(found, []);
  assert.equal(await page.evaluate(() => (window as { __ran?: unknown }).__ran), undefined);
  assert.equal(await page.evaluate(() => document.baseURI.startsWith(location.origin)), true);
  assert.equal(await page.locator('body').isVisible(), true);
  // The source of every hostile block is still there to read and edit.
  for (const c of HOSTILE_MARKDOWN) assert.ok((await storedContent(id))?.includes(c.markdown), c.name);

  // A Markdown link and a raw one: both through the core, no popup, the page stays.
  await surface(page).locator('.vditor-ir__link', { hasText: '官网链接' }).click();
  await surface(page).locator('.vditor-ir__preview a', { hasText: '原始链接' }).click({ modifiers: ['Control'] });
  await surface(page).locator('.vditor-ir__preview a', { hasText: '原始链接' }).click({ button: 'middle' });
  const shell = await until(simState, (s) => s.shell.length >= 2);
  assert.deepEqual(shell.shell.map((s) => s.file).sort(), ['https://example.com/docs', 'https://example.com/raw']);
  assert.equal(seen.popups, 0);
  assert.equal(page.url(), url);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('titles, alt texts, heading ids, footnote labels and HTML in link text of a stored note become no element of the page; the page stays', async () => {
  const id = await newNote(['# 标记构造', '', ...HOSTILE_CONSTRUCTS.flatMap((c) => [c.markdown, ''])].join('\n'));
  const { page, seen } = await openNote(id, { bypassCSP: true });
  const url = page.url();
  await surface(page).getByText('标记构造').waitFor({ timeout: WAIT_MS });
  await page.waitForTimeout(800);
  // Any element of the note's own, wherever the editor put it, and anything that restyles or covers the page.
  const found = await page.evaluate(
    (forbidden) => ({
      marked: Array.from(document.querySelectorAll('[class*="hostile-"]')).map((el) => el.className),
      forbidden: Array.from(document.querySelectorAll('[data-testid="note-editor"] .vditor-reset')).flatMap((root) =>
        Array.from(root.querySelectorAll(`${forbidden}, [style*="fixed"]`)).map((el) => el.outerHTML.slice(0, 80)),
      ),
      hidden: getComputedStyle(document.body).display === 'none',
      base: document.baseURI.startsWith(location.origin),
    }),
    FORBIDDEN_ELEMENTS,
  );
  assert.deepEqual(found, { marked: [], forbidden: [], hidden: false, base: true });
  // Nothing covers the page: the editor still takes a click in its own place.
  const box = await surface(page).boundingBox();
  const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-testid="note-editor"]') !== null, {
    x: box!.x + box!.width / 2,
    y: box!.y + 40,
  });
  assert.equal(hit, true);
  assert.equal(page.url(), url);
  assert.equal(seen.popups, 0);
  // The constructs stay the note's text: typing elsewhere saves each of their blocks unchanged (the
  // editor gathers footnote definitions at the end of the note).
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('结尾');
  const stored = await until(() => storedContent(id), (c) => /结尾/.test(c ?? ''));
  for (const c of HOSTILE_CONSTRUCTS) {
    for (const block of c.markdown.split('\n\n')) assert.ok(stored?.includes(block), `${c.name}: ${stored}`);
  }
  await page.close();
});

// Puts the caret after `text` in the `occurrence`-th block of the surface that holds it (0: the first).
async function caretAtEndOf(page: Page, text: string, occurrence = 0): Promise<void> {
  await surface(page).click();
  await surface(page).evaluate((el, [wanted, nth]) => {
    const block = Array.from(el.querySelectorAll<HTMLElement>(':scope > [data-block="0"]')).filter((b) => b.textContent?.includes(wanted))[nth];
    if (!block) throw new Error(`no block ${nth} with ${wanted}`);
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let last: Text | null = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.textContent!.includes(wanted)) last = node as Text;
    block.scrollIntoView();
    getSelection()!.collapse(last, last!.textContent!.indexOf(wanted) + wanted.length);
  }, [text, occurrence] as const);
}

test('raw-text elements in link and image titles, footnote labels and fence info strings become no element; one letter typed saves only that letter', async () => {
  for (const element of RAW_TEXT_ELEMENTS) {
    const original = rawTextNote(element);
    const id = await newNote(original, element);
    const { page, seen } = await openNote(id, { bypassCSP: true });
    await surface(page).getByText('最后一段文字。').waitFor({ timeout: WAIT_MS });
    const found = await surface(page).evaluate((el, tag) => ({ elements: el.querySelectorAll(tag).length, after: el.textContent?.includes('第一段之后的文字。') }), element);
    assert.deepEqual(found, { elements: 0, after: true }, element);
    await caretAtEndOf(page, '标题');
    await page.keyboard.type('x');
    const stored = await until(() => storedContent(id), (c) => c !== original);
    assert.equal(stored, original.replace('# 标题', '# 标题x'), element);
    assert.deepEqual(seen.errors, [], element);
    await page.close();
  }
});

// Everything the editor's engine would write another way, and what it would drop.
const OWN_FORMS = [
  'Setext 标题',
  '==========',
  '',
  '    indented code',
  '    second line',
  'paragraph right after the code',
  '',
  'hard break  ',
  'backslash break\\',
  'end of breaks',
  '',
  '\tleading tab and zero\u200bwidth space',
  '   ',
  '<https://example.com/auto>',
  '',
  'a | b',
  '--- | ---',
  '1 | 2',
  '',
  '```js title="x.js" {1}',
  'let x = 1;',
  '```',
  '',
  '目标段落',
  '',
  '[ref]: https://example.com/ref "参考标题"',
  '',
  '- item',
  '',
  '  continued',
  '',
];

test('one letter typed in one paragraph changes that paragraph alone: every other byte, line endings and the final line break as stored', async () => {
  const cases = [
    { name: 'LF with a final line break', text: OWN_FORMS.join('\n') },
    { name: 'CRLF without one', text: OWN_FORMS.join('\r\n').replace(/\r\n$/, '') },
  ];
  for (const c of cases) {
    const id = await newNote(c.text);
    const other = await newNote('另一条');
    const before = (await vexlo.ipc<{ id: number; updated_at: number }[]>('get_notes')).find((n) => n.id === id)!;
    // Opened and left, in the editor and in a page that reloads: nothing is saved.
    const { page } = await openNote(id);
    await surface(page).getByText('目标段落').waitFor({ timeout: WAIT_MS });
    await page.locator(`.vx-notes-note[data-note-id="${other}"]`).click();
    await surface(page).getByText('另一条').waitFor({ timeout: WAIT_MS });
    await page.locator(`.vx-notes-note[data-note-id="${id}"]`).click();
    await surface(page).getByText('目标段落').waitFor({ timeout: WAIT_MS });
    await page.reload();
    await surface(page).getByText('目标段落').waitFor({ timeout: WAIT_MS });
    const unchanged = (await vexlo.ipc<{ id: number; content: string; updated_at: number }[]>('get_notes')).find((n) => n.id === id)!;
    assert.deepEqual({ content: unchanged.content, updated_at: unchanged.updated_at }, { content: c.text, updated_at: before.updated_at }, c.name);

    await caretAtEndOf(page, '目标段落');
    await page.keyboard.type('x');
    const stored = await until(() => storedContent(id), (s) => s !== c.text);
    assert.equal(stored, c.text.replace('目标段落', '目标段落x'), c.name);
    await page.close();
  }
});

test('with the page policy: a note with code, diagrams and hostile HTML opens with no violation and no renderer request; the copy button copies', async () => {
  const diagrams = ['echarts', 'abc', 'graphviz', 'flowchart', 'plantuml', 'mermaid', 'markmap', 'mindmap', 'smiles', 'wavedrom']
    .map((lang) => ['```' + lang, `${lang}-source {}`, '```', ''].join('\n'))
    .join('\n');
  const id = await newNote(`${HOSTILE_NOTE}\n\`\`\`ts\nconst answer = 42;\n\`\`\`\n\n${diagrams}`);
  const { page, seen } = await openNote(id, { label: 'main' });
  const code = surface(page).locator('[data-type="code-block"] .vditor-ir__preview').filter({ hasText: 'const answer' });
  await code.locator('code.hljs').waitFor({ timeout: WAIT_MS });
  // Every diagram block stays readable code.
  for (const lang of ['echarts', 'abc', 'graphviz', 'flowchart', 'plantuml', 'mermaid', 'markmap', 'mindmap', 'smiles', 'wavedrom']) {
    await surface(page).locator('.vditor-ir__preview code', { hasText: `${lang}-source {}` }).waitFor({ timeout: WAIT_MS });
  }
  await page.waitForTimeout(800);
  assert.deepEqual(seen.violations, []);
  assert.deepEqual(seen.errors, []);
  assert.deepEqual(seen.requests.filter((u) => UNSHIPPED_RENDERERS.test(u)), []);

  await code.hover();
  await code.locator('.vditor-copy span').click();
  await page.getByText('已复制代码').waitFor({ timeout: WAIT_MS });
  assert.equal(clipboardText(await simState()), 'const answer = 42;');
  assert.deepEqual(seen.violations, []);
  await page.close();
});

test('pasting or dropping text that comes with a picture inserts the text and stores no data-URL picture', async () => {
  const id = await newNote('开头');
  const { page } = await openNote(id);
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await surface(page).evaluate((el, b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.setData('text/plain', '网页里的文字');
    data.setData('text/html', `<p>网页里的文字</p><img src="data:image/png;base64,${b64}">`);
    data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG_BASE64);
  // The same part of a page dragged in.
  await surface(page).evaluate((el, b64) => {
    const data = new DataTransfer();
    data.setData('text/plain', '拖进来的文字');
    data.setData('text/html', `<p>拖进来的文字</p><img src="data:image/png;base64,${b64}">`);
    const box = el.lastElementChild!.getBoundingClientRect();
    const at = { clientX: box.right - 2, clientY: box.top + box.height / 2 };
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true, ...at }));
  }, PNG_BASE64);
  const stored = await until(() => storedContent(id), (c) => /网页里的文字[\s\S]*拖进来的文字|拖进来的文字[\s\S]*网页里的文字/.test(c ?? ''));
  assert.match(stored ?? '', /开头/);
  assert.match(stored ?? '', /网页里的文字/);
  assert.match(stored ?? '', /拖进来的文字/);
  assert.doesNotMatch(stored ?? '', /data:|!\[/);
  assert.equal(await surface(page).locator('img').count(), 0);
  await page.close();
});

test('half of a surrogate pair pasted into the editor or the plain field is saved as U+FFFD, its neighbours and later typing too', async () => {
  const cases = [
    { name: 'editor', content: '开头', field: (page: Page) => surface(page) },
    // Over the plain field's size: the note opens as plain text.
    { name: 'plain field', content: `${'长文字。\n'.repeat(30_000)}开头`, field: (page: Page) => page.getByTestId('note-plain-editor').locator('.cm-content') },
  ];
  for (const c of cases) {
    const id = await newNote(c.content);
    const page = await vexlo.openWindowPage('notes', {
      beforeLoad: async (p) => {
        await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
      },
    });
    await c.field(page).waitFor({ timeout: WAIT_MS });
    await c.field(page).click();
    await page.keyboard.press('Control+End');
    await c.field(page).evaluate((el) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'A\ud83dB');
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    assert.match((await until(() => storedContent(id), (s) => s?.includes('B') ?? false)) ?? '', /开头\s*A\ufffdB\s*$/, c.name);
    await page.keyboard.type('C');
    assert.match((await until(() => storedContent(id), (s) => s?.includes('BC') ?? false)) ?? '', /开头\s*A\ufffdBC\s*$/, c.name);
    await page.close();
  }
});

const plainField = (page: Page) => page.getByTestId('note-plain-editor').locator('.cm-content');

// The first lines of the text field, once it has drawn its top (it draws the lines in view).
async function fieldTopLines(page: Page, first: string, count: number): Promise<string[]> {
  await page.getByTestId('note-plain-editor').locator('.cm-scroller').evaluate((el) => (el.scrollTop = 0));
  await page.waitForFunction((text) => document.querySelector('[data-testid="note-plain-editor"] .cm-line')?.textContent === text, first, { timeout: WAIT_MS });
  return page.getByTestId('note-plain-editor').locator('.cm-line').evaluateAll((lines, n) => lines.slice(0, n).map((l) => l.textContent ?? ''), count);
}

const pasteText = (el: Element, pasted: string) => {
  const data = new DataTransfer();
  data.setData('text/plain', pasted);
  el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
};

test('a paste too large for the editor goes on in the text field, which shows the stored text with the paste byte for byte; one undo takes the paste out and keeps what was typed before', async () => {
  const note = '# 粘贴\n\n第一段。\n\n    code();\n    more();\n\n第一行  \n第二行\n\n|a|b|\n|-|-|\n|1|2|\n\n第三段。\n';
  const pasted = '粘贴的一行。\n'.repeat(Math.ceil(PLAIN_EDITOR_CHARS / 7) + 10);
  const cases = [
    { name: 'LF', original: note, typed: null },
    { name: 'CR LF', original: note.replace(/\n/g, '\r\n'), typed: null },
    { name: 'typed before the paste', original: note, typed: '第三段。' },
  ];
  for (const c of cases) {
    const id = await newNote(c.original);
    const { page } = await openNote(id);
    let before = c.original;
    if (c.typed) {
      await caretAtEndOf(page, c.typed);
      await page.keyboard.type('X');
      before = c.original.replace(c.typed, `${c.typed}X`);
    }
    await caretAtEndOf(page, '第一段。');
    await surface(page).evaluate(pasteText, pasted);
    await page.getByTestId('note-plain-editor').waitFor({ timeout: WAIT_MS });
    const end = c.original.includes('\r\n') ? '\r\n' : '\n';
    const expected = before.replace('第一段。', `第一段。${pasted.replace(/\n/g, end)}`);
    assert.equal(await until(() => storedContent(id), (s) => s === expected), expected, c.name);
    // The field shows the note as stored: code indented, the hard break's spaces, the table as written.
    const top = expected.replace(/\r\n/g, '\n').split('\n').slice(0, 8);
    assert.deepEqual(await fieldTopLines(page, top[0], top.length), top, c.name);
    await plainField(page).click();
    await page.keyboard.press('Control+z');
    assert.equal(await until(() => storedContent(id), (s) => s === before), before, c.name);
    await page.close();
  }
});

test('Markdown the editor engine cannot read, pasted after typing: the text field takes over with the paste and the typing, the caret after the paste, a notice that says why', async () => {
  const id = await newNote('开头段落\n');
  const { page, seen } = await openNote(id);
  const pasted = '- [ ] 交电费\n===\n|---|---|\n\n- 乙\n\n普通段落\n';
  await caretAtEndOf(page, '开头段落');
  await page.keyboard.type('甲');
  await page.keyboard.press('Enter');
  await surface(page).evaluate(pasteText, pasted);
  await page.getByRole('note').filter({ hasText: '编辑器无法解析粘贴的 Markdown' }).waitFor({ timeout: WAIT_MS });
  await vexlo.screenshot(page, 'unreadable-paste-plain');
  // The paste went into the empty paragraph Enter made, whose line end follows it.
  const expected = `开头段落甲\n\n${pasted}\n`;
  assert.equal(await until(() => storedContent(id), (s) => s === expected), expected);
  await page.keyboard.type('X');
  const typed = `开头段落甲\n\n${pasted}X\n`;
  assert.equal(await until(() => storedContent(id), (s) => s === typed), typed);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

// A note of exactly `chars` characters of everyday Markdown, ending in 结尾.
function sizedNote(chars: number): string {
  const section = '## 小节\n\n段落文字，撑起一条便签。\n\n- [ ] 任务\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nlet x = 1;\n```\n\n';
  const body = section.repeat(Math.floor((chars - 2) / section.length));
  return `${body}${'文'.repeat(chars - 2 - body.length)}结尾`;
}

test('notes of 3,000 and 20,000 characters open in the Markdown editor; one past the line opens as plain text that takes pasted, dropped and chosen images at the caret and Tab', async () => {
  for (const chars of [3_000, 20_000]) {
    const id = await newNote(sizedNote(chars));
    const { page } = await openNote(id);
    await surface(page).getByText('结尾').waitFor({ timeout: WAIT_MS });
    assert.equal(await page.getByTestId('note-plain-editor').count(), 0, `${chars}`);
    assert.ok((await surface(page).locator('table').count()) > 0, `${chars}: tables drawn`);
    await page.close();
  }
  const content = sizedNote(PLAIN_EDITOR_CHARS + 1);
  const id = await newNote(content);
  const page = await vexlo.openWindowPage('notes', {
    beforeLoad: async (p) => {
      await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
    },
  });
  await page.setViewportSize({ width: 760, height: 600 });
  await plainField(page).waitFor({ timeout: WAIT_MS });
  await page.getByRole('note').filter({ hasText: '图片和格式' }).waitFor();
  await plainField(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Tab');
  await page.keyboard.type('x');
  assert.equal(await until(() => storedContent(id), (s) => s === `${content}  x`), `${content}  x`);
  await plainField(page).evaluate((el, b64) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], 'screen[1].png', { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG_BASE64);
  await until(() => storedContent(id), (s) => s?.includes('![screen 1]') ?? false);
  await plainField(page).locator('.cm-line', { hasText: '![screen 1]' }).waitFor();
  await vexlo.screenshot(page, 'large-note-plain-image');
  // Dropped with a PDF: the image goes in, the PDF is reported as skipped.
  await plainField(page).evaluate((el, b64) => {
    const data = new DataTransfer();
    data.items.add(new File(['%PDF-1.4'], 'report.pdf', { type: 'application/pdf' }));
    data.items.add(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], 'dropped.png', { type: 'image/png' }));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, PNG_BASE64);
  await page.getByText('仅支持 PNG / JPG / GIF / WEBP / BMP 且不超过 32MB：report.pdf').waitFor({ timeout: WAIT_MS });
  await until(() => storedContent(id), (s) => s?.includes('![dropped]') ?? false);
  assert.ok(await page.getByTitle('插入图片（也可直接粘贴 / 拖入图片文件）').isVisible());
  await page.locator('.vx-notes-plain input[type="file"]').setInputFiles({ name: 'chosen.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') });
  const link = (alt: string) => String.raw`\n!\[${alt}\]\(http://note-media\.localhost/[\w.-]+\.png\)\n`;
  const linked = new RegExp(`^${link('screen 1')}${link('dropped')}${link('chosen')}$`);
  const stored = await until(() => storedContent(id), (s) => s?.includes('![chosen]') ?? false);
  assert.ok(stored!.startsWith(`${content}  x`));
  assert.match(stored!.slice(content.length + 3), linked);
  // The images are stored in the program and served from there.
  for (const [url] of stored!.matchAll(/http:\/\/note-media\.localhost\/[\w.-]+\.png/g)) assert.deepEqual(await loadImageSize(page, url), { width: 2, height: 2 });
  await page.close();
});

test('an end tag with no start in a raw HTML block and character references in blocks of source: shown once, a letter typed there saves only that letter', async () => {
  for (const [stored, after, want] of [
    ['</div>\n\t制表开头\n   \n| a | b |\n|---|---|\n| 1 | 2 |\n', '2', '2X'],
    ['</div>\n&amp; 实体 &lt;\n普通段落\n\n结尾\n', '结尾', '结尾X'],
    ['```\n&lt;div&gt; &amp; 代码\n```\n\n结尾\n', '代码', '代码X'],
  ]) {
    const id = await newNote(stored);
    const { page, seen } = await openNote(id);
    await surface(page).getByText(after).first().waitFor({ timeout: WAIT_MS });
    // The block's own text stands once: none of it is left after the block as text of the note's own.
    const strays = await surface(page).evaluate((el) => Array.from(el.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '').length);
    assert.equal(strays, 0, stored);
    if (stored.startsWith('```')) {
      // In the code block's source, where the editor takes typing.
      await surface(page).click();
      await surface(page).evaluate((el, wanted) => {
        const code = el.querySelector('pre.vditor-ir__marker--pre code')!.firstChild as Text;
        getSelection()!.collapse(code, code.data.indexOf(wanted) + wanted.length);
      }, after);
    } else await caretAtEndOf(page, after);
    await page.keyboard.type('X');
    const typed = stored.replace(after, want);
    assert.equal(await until(() => storedContent(id), (s) => s !== stored), typed);
    assert.deepEqual(seen.errors, [], stored);
    await vexlo.screenshot(page, `html-block-${stored.length}`);
    await page.close();
  }
});

test('a note the editor engine cannot read opens as plain text that says so, as the first note or from the list, and a letter saves only that letter', async () => {
  // The engine fails outright on a task item underlined as a heading before a table rule.
  const unreadable = '- [ ] 交电费\r\n===\r\n|---|---|\r\n\r\n- 乙\r\n\r\n普通段落\r\n';
  const id = await newNote(unreadable);
  const other = await newNote('另一条便签\n');
  const notice = (page: Page) => page.getByRole('note').filter({ hasText: '编辑器无法解析此便签的 Markdown' });
  const typed = async (page: Page, expected: string) => {
    await plainField(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('X');
    assert.equal(await until(() => storedContent(id), (s) => s === expected), expected);
  };
  const first = await vexlo.openWindowPage('notes', {
    beforeLoad: async (p) => {
      await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
    },
  });
  await first.setViewportSize({ width: 760, height: 600 });
  await notice(first).waitFor({ timeout: WAIT_MS });
  await vexlo.screenshot(first, 'unreadable-note-plain');
  await typed(first, `${unreadable}X`);
  await first.close();
  // From the list of a window whose editor shows another note; that note opens in the editor again.
  const { page } = await openNote(other);
  await surface(page).getByText('另一条便签').waitFor({ timeout: WAIT_MS });
  await page.locator(`.vx-notes-note[data-note-id="${id}"]`).click();
  await notice(page).waitFor({ timeout: WAIT_MS });
  await typed(page, `${unreadable}XX`);
  await page.locator(`.vx-notes-note[data-note-id="${other}"]`).click();
  await surface(page).getByText('另一条便签').waitFor({ timeout: WAIT_MS });
  assert.equal(await storedContent(other), '另一条便签\n');
  await page.close();
});

test('the text field keeps every byte it did not edit: a lone CR elsewhere, and no line break after text typed at the end', async () => {
  const big = '长文字。\n'.repeat(Math.ceil(PLAIN_EDITOR_CHARS / 5));
  const cases = [
    { name: 'a lone CR elsewhere', content: `${big}甲\r乙\n结尾`, keys: ['X'], expected: `${big}甲\r乙\n结尾X` },
    { name: 'typed after the final line break', content: `${big}结尾\n`, keys: ['X'], expected: `${big}结尾\nX` },
    { name: 'CR LF lines, a new line', content: `${big.replace(/\n/g, '\r\n')}结尾\r\n`, keys: ['X', 'Enter', 'Y'], expected: `${big.replace(/\n/g, '\r\n')}结尾\r\nX\r\nY` },
  ];
  for (const c of cases) {
    const id = await newNote(c.content);
    const page = await vexlo.openWindowPage('notes', {
      beforeLoad: async (p) => {
        await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
      },
    });
    await plainField(page).waitFor({ timeout: WAIT_MS });
    await plainField(page).click();
    await page.keyboard.press('Control+End');
    // The lone CR is a character of its line, shown as such.
    if (c.content.includes('甲\r')) await plainField(page).locator('.cm-line', { hasText: '甲' }).locator('.cm-specialChar').waitFor({ timeout: WAIT_MS });
    for (const key of c.keys) await page.keyboard.press(key);
    assert.equal(await until(() => storedContent(id), (s) => s === c.expected), c.expected, c.name);
    await page.close();
  }
});

test('autosave runs 500 ms after the last key, on the page clock', async () => {
  const id = await newNote('计时');
  const { page, seen } = await openNote(id, { beforeLoad: (p) => p.clock.install() });
  const saves = () => seen.requests.filter((u) => u.endsWith('/ipc/save_note')).length;
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await page.clock.pauseAt(Date.now() + 60_000);

  await page.keyboard.type('a');
  await page.clock.runFor(300);
  await page.keyboard.type('b');
  await page.clock.runFor(499);
  assert.equal(saves(), 0);
  await page.clock.runFor(2);
  assert.equal((await until(async () => saves(), (n) => n > 0)), 1);
  assert.match((await until(() => storedContent(id), (c) => /ab/.test(c ?? ''))) ?? '', /^计时\s*ab\s*$/);
  // The editor's own report of the text, after its pause, saves nothing more.
  await page.clock.runFor(3_000);
  assert.equal(saves(), 1);
  // The clock belongs to the windows' shared context: the next pages get one that runs again.
  await page.clock.resume();
  await page.close();
});

test('typing survives a reload that comes before the autosave', async () => {
  const id = await newNote('重载');
  const { page } = await openNote(id);
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' 刚输入的字');
  await page.reload();
  assert.match((await until(() => storedContent(id), (c) => c?.includes('刚输入的字') ?? false)) ?? '', /^重载\s*刚输入的字\s*$/);
  await surface(page).filter({ hasText: '刚输入的字' }).waitFor({ timeout: WAIT_MS });
  await page.close();
});

test('typing at the end of a 1 MB or 5 MB note survives a reload 150 ms later', async () => {
  for (const size of [1_000_000, 5_000_000]) {
    const content = `${'一行文字，撑起一条很大的便签。\n'.repeat(Math.ceil(size / 16))}结尾`;
    const id = await newNote(content);
    const page = await vexlo.openWindowPage('notes', {
      beforeLoad: async (p) => {
        await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
      },
    });
    const field = page.getByTestId('note-plain-editor').locator('.cm-content');
    await field.waitFor({ timeout: WAIT_MS });
    await field.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('刚输入');
    await page.waitForTimeout(150);
    await page.reload();
    const stored = await until(() => storedContent(id), (c) => c?.endsWith('刚输入') ?? false);
    assert.ok(stored === `${content}刚输入`, `${size}: ${stored?.slice(-20)}`);
    await page.close();
  }
});

test('Ctrl+Z undoes typing at once and after a pause, Ctrl+Y and Ctrl+Shift+Z redo, and the history stays with its note', async () => {
  const first = await newNote('甲便签', '撤销甲');
  const second = await newNote('乙便签', '撤销乙');
  const { page } = await openNote(first, { label: 'main' });
  // The text as words: where the typing lands, paragraph or line, does not matter here.
  const words = async () => (await surface(page).innerText()).trim().replace(/\s+/g, ' ');
  const shows = async (text: string) => assert.equal(await until(words, (t) => t === text), text);
  await surface(page).click();
  await page.keyboard.press('Control+End');

  // Undone before the editor's own pause has passed, and as the first edit of the opened note.
  await page.keyboard.type(' 一');
  await page.keyboard.press('Control+z');
  await shows('甲便签');
  await page.keyboard.press('Control+y');
  await shows('甲便签 一');
  await page.waitForTimeout(800);
  await page.keyboard.type(' 二');
  for (const [key, text] of [
    ['Control+z', '甲便签 一'],
    ['Control+z', '甲便签'],
    ['Control+z', '甲便签'],
    ['Control+Shift+Z', '甲便签 一'],
    ['Control+Shift+Z', '甲便签 一 二'],
    ['Control+Shift+Z', '甲便签 一 二'],
    ['Control+z', '甲便签 一'],
  ]) {
    await page.keyboard.press(key);
    await shows(text);
  }
  // What an undo leaves is saved like typing.
  const stored = (id: number) => async () => (await storedContent(id))?.trim().replace(/\s+/g, ' ');
  assert.equal(await until(stored(first), (c) => c === '甲便签 一'), '甲便签 一');

  // Another note starts with its own history: an undo there never brings the first note's text back.
  await page.locator(`.vx-notes-note[data-note-id="${second}"]`).click();
  await shows('乙便签');
  await surface(page).focus();
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await shows('乙便签');
  await page.waitForTimeout(800);
  assert.equal(await stored(second)(), '乙便签');
  await page.close();
});

test('the wheel zooms the lightbox by 1.15 per step and the page does not scroll', async () => {
  const url = await vexlo.ipc<string>('save_note_image', { input: { dataBase64: PNG_BASE64 } });
  const id = await newNote(`${'行\n\n'.repeat(80)}![pic](${url})\n\n${'尾\n\n'.repeat(40)}`);
  const { page } = await openNote(id);
  const image = surface(page).locator('img[alt="pic"]');
  await image.scrollIntoViewIfNeeded();
  await image.click();
  const lightbox = page.getByRole('dialog', { name: '图片预览' });
  await lightbox.waitFor({ timeout: WAIT_MS });
  const scroller = () => page.evaluate(() => Array.from(document.querySelectorAll('*')).map((el) => el.scrollTop).join(','));
  const before = await scroller();
  const box = (await lightbox.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const zoom = lightbox.locator('.vx-lightbox-zoom');
  await page.mouse.wheel(0, -100);
  await until(() => zoom.innerText(), (z) => z === '115%');
  await page.mouse.wheel(0, -100);
  await until(() => zoom.innerText(), (z) => z === '132%');
  await page.mouse.wheel(0, 100);
  await page.mouse.wheel(0, 100);
  assert.equal(await until(() => zoom.innerText(), (z) => z === '100%'), '100%');
  assert.equal(await scroller(), before);
  await page.keyboard.press('Escape');
  await page.close();
});

test('the editor shows that it is loading until its engine is there', async () => {
  const id = await newNote('加载');
  let release: () => void = () => {};
  const held = new Promise<void>((r) => (release = r));
  const { page } = await (async () => {
    const page = await vexlo.openWindowPage('notes', {
      beforeLoad: async (p) => {
        await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
        await p.route(/lute\.min\.js/, async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    return { page };
  })();
  await page.getByTestId('note-editor-loading').filter({ hasText: '正在加载编辑器…' }).waitFor({ timeout: WAIT_MS });
  await vexlo.screenshot(page, 'notes-editor-loading');
  release();
  await surface(page).filter({ hasText: '加载' }).waitFor({ timeout: WAIT_MS });
  await page.getByTestId('note-editor-loading').waitFor({ state: 'detached', timeout: WAIT_MS });
  await page.close();
});

test('in a long note scrolled to its middle, keys typed after Ctrl+End are saved at its end', async () => {
  const section = '## 小节\n\n段落文字，撑起一条长便签。\n\n- 列表项\n- [ ] 任务\n\n> 引用\n\n```js\nlet x = 1;\n```\n\n';
  // Many screens long, yet under the size above which a note opens as plain text.
  const id = await newNote(`${section.repeat(25)}结尾`);
  const { page } = await openNote(id);
  await surface(page).evaluate((el) => (el.scrollTop = (el.scrollHeight - el.clientHeight) / 2));
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('之后');
  assert.match((await until(() => storedContent(id), (c) => c?.includes('之后') ?? false)) ?? '', /结尾之后\s*$/);
  await page.close();
});

test('Ctrl+End from inside a code block, a formula or a diagram that ends the note, then typing: the keys are saved after it', async () => {
  for (const block of ['```js\nlet x = 1;\n```', '$$\na+b\n$$', '```mermaid\ngraph TD\nA-->B\n```']) {
    const id = await newNote(`段落\n\n${block}\n`);
    const { page } = await openNote(id);
    // A click on the block as shown opens it with the caret in its code.
    await surface(page).locator('.vditor-ir__preview').last().click({ force: true });
    await page.keyboard.press('Control+End');
    await page.keyboard.type('之后');
    const stored = await until(() => storedContent(id), (c) => c?.includes('之后') ?? false);
    assert.equal(stored, `段落\n\n${block}\n\n之后\n`, block);
    await page.close();
  }
});

// Where the caret is: the text before it in its paragraph, and whether it is inside the editor's view.
const caretState = (page: Page) =>
  surface(page).evaluate(async (root) => {
    // As the next frame shows it.
    await new Promise((r) => requestAnimationFrame(r));
    const range = getSelection()!.getRangeAt(0);
    const block = (range.startContainer instanceof Element ? range.startContainer : range.startContainer.parentElement)!.closest('p');
    const before = document.createRange();
    before.selectNodeContents(block ?? root);
    before.setEnd(range.startContainer, range.startOffset);
    const rects = range.getClientRects();
    const caret = rects[rects.length - 1] ?? range.getBoundingClientRect();
    const box = root.getBoundingClientRect();
    return { before: before.toString().slice(-12), inView: caret.top >= box.top - 1 && caret.bottom <= box.bottom + 1 };
  });

test('letters typed into a paragraph land at the caret, which follows them and stays in view; keys, Markdown and an input method right after them work; a click elsewhere keeps them', async () => {
  // Many screens long, yet under the size above which a note opens as plain text.
  const id = await newNote(`${'段落文字，撑起一条长便签。\n\n'.repeat(120)}开头中间结尾`);
  const { page } = await openNote(id);
  await surface(page).click();
  await page.keyboard.press('Control+End');

  // Into the middle of the last paragraph, then on after a pause (the caret moved after each key).
  await surface(page).evaluate((root) => {
    const text = root.lastElementChild!.firstChild!;
    getSelection()!.collapse(text, 2);
  });
  await page.keyboard.type('abc');
  assert.equal((await caretState(page)).before, '开头abc');
  await page.waitForTimeout(600);
  await page.keyboard.type('甲乙');
  assert.equal((await caretState(page)).before, '开头abc甲乙');
  // Keys right after letters (before their caret has moved): Backspace takes the last one, Enter splits
  // after the rest.
  await page.keyboard.type('xyz');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Enter');
  await page.keyboard.type('新段');
  assert.equal((await caretState(page)).before, '新段');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Control+End');

  // Enough letters at the end to wrap past the bottom of the view: the view follows the caret.
  await page.keyboard.type('w'.repeat(400));
  assert.deepEqual(await caretState(page), { before: 'w'.repeat(12), inView: true });

  // Markdown typed among letters: bold and code render as they are completed.
  await page.keyboard.type(' 前 **粗体** 与 `代码` 完');
  await surface(page).locator('p:last-child strong', { hasText: '粗体' }).waitFor({ timeout: WAIT_MS });
  await surface(page).locator('p:last-child code', { hasText: '代码' }).waitFor({ timeout: WAIT_MS });

  // Text from an input method right after letters, then letters again.
  const cdp = await page.context().newCDPSession(page);
  await page.keyboard.type('xy');
  await cdp.send('Input.imeSetComposition', { text: 'zhong', selectionStart: 5, selectionEnd: 5 });
  await cdp.send('Input.insertText', { text: '中文' });
  await page.keyboard.type('uv');
  assert.match((await caretState(page)).before, /完xy中文uv$/);

  // A click into the search field right after typing: the field keeps the focus, the letters are saved.
  await page.keyboard.type('末尾');
  await page.getByPlaceholder('搜索便签（支持拼音/首字母）').click();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'INPUT');
  const stored = await until(async () => (await storedContent(id))?.trimEnd(), (c) => c?.endsWith('uv末尾') ?? false);
  const end = `开头abc甲乙xy中间结尾${'w'.repeat(400)} 前 **粗体** 与 \`代码\` 完xy中文uv末尾`;
  assert.equal(stored?.slice(-end.length - 1), `\n${end}`);
  await page.close();
});

test('a letter typed after one of repeated lines, next to blocks the engine rewrites, is saved on that line alone', async () => {
  for (const note of REPEATED_LINE_NOTES) {
    const id = await newNote(note.stored);
    const { page } = await openNote(id);
    await surface(page).getByText(note.after).first().waitFor({ timeout: WAIT_MS });
    await caretAtEndOf(page, note.after, note.occurrence);
    await page.keyboard.type('X');
    assert.equal(await until(() => storedContent(id), (s) => s !== note.stored), typedNote(note), note.name);
    await page.close();
  }
});

test('definitions in the middle of a note, a pipe escaped in a table cell\'s code, a heading with closing hashes: a save changes only what was typed', async () => {
  const definition = '详见[文档][docs]。\n\n[docs]: https://example.com/docs "文档标题"\n\n后记\n';
  const table = '| a | b |\n|---|---|\n| `a\\|b` 管道符 | 无 |\n| c | d |\n';
  const cases = [
    { name: 'a definition\'s address', stored: definition, after: 'example.com/docs', keys: ['X'], want: definition.replace('docs "', 'docsX "') },
    { name: 'the same, CRLF', stored: definition.replace(/\n/g, '\r\n'), after: 'example.com/docs', keys: ['X'], want: definition.replace('docs "', 'docsX "').replace(/\n/g, '\r\n') },
    { name: 'a definition\'s label', stored: definition, after: '[do', occurrence: 1, shown: 'example.com/docs', keys: ['X'], want: definition.replace('[docs]:', '[doXcs]:') },
    { name: 'a paragraph after a definition', stored: definition, after: '后记', keys: ['X'], want: definition.replace('后记', '后记X') },
    { name: 'a paragraph after a footnote', stored: '正文[^1]\n\n[^1]: 注释\n\t\n* * *\n\n结尾\n', after: '结尾', keys: ['X'], want: '正文[^1]\n\n[^1]: 注释\n\t\n* * *\n\n结尾X\n' },
    { name: 'a table row whose code holds an escaped pipe', stored: table, after: '管道符', keys: ['X'], want: table.replace('管道符', '管道符X') },
    { name: 'another row of that table', stored: table, after: '无', keys: ['X'], want: table.replace('无', '无X') },
    { name: 'Enter inside a heading with closing hashes', stored: '## 带尾 ##\n\n段落\n', after: '带', keys: ['Enter'], want: '## 带 ##\n\n尾\n\n段落\n' },
    {
      name: 'the same, right before a link definition',
      stored: '## 带尾 ##\n[r]: https://x.test "旧标题"\n\n段落\n',
      after: '带',
      keys: ['Enter'],
      want: '## 带 ##\n\n尾\n\n[r]: https://x.test "旧标题"\n\n段落\n',
    },
    {
      name: 'the end of a note with a definition before it',
      stored: '详见[文档][docs]。\n\n[docs]: https://example.com/docs "文档标题"\n\n## 更新\n\n- 第一条\n- 最后一条',
      after: '最后一条',
      keys: ['X'],
      want: '详见[文档][docs]。\n\n[docs]: https://example.com/docs "文档标题"\n\n## 更新\n\n- 第一条\n- 最后一条X',
    },
  ];
  for (const c of cases) {
    const id = await newNote(c.stored);
    const { page, seen } = await openNote(id);
    await surface(page).getByText(c.shown ?? c.after).first().waitFor({ timeout: WAIT_MS });
    await caretAtEndOf(page, c.after, c.occurrence);
    for (const key of c.keys) await page.keyboard.press(key);
    assert.equal(await until(() => storedContent(id), (s) => s !== c.stored), c.want, c.name);
    assert.deepEqual(seen.errors, [], c.name);
    await page.close();
  }
});

test('a definition selected and deleted goes from the note, the rest as stored', async () => {
  for (const ending of ['\n', '\r\n']) {
    const stored = '详见[文档][docs]。\n\n[docs]: https://example.com/docs "文档标题"\n\n后记\n'.replace(/\n/g, ending);
    const id = await newNote(stored);
    const { page, seen } = await openNote(id);
    await surface(page).getByText('后记').waitFor({ timeout: WAIT_MS });
    await surface(page).locator('[data-type="link-ref-defs-block"]').click({ clickCount: 3 });
    await page.keyboard.press('Backspace');
    assert.equal(await until(() => storedContent(id), (s) => s !== stored), '详见[文档][docs]。\n\n后记\n'.replace(/\n/g, ending));
    assert.deepEqual(seen.errors, []);
    await page.close();
  }
});

test('Enter inside a paragraph\'s line that reads like a definition, and a quote deleted between a list and a blank line: the note reads as the editor shows it, the rest as stored', async () => {
  const cases = [
    {
      name: 'Enter in the line',
      stored: '见[链接](https://x.test "标题")说明\r\n[r5]: https://x.test "旧标题"',
      after: '[r5]: ',
      keys: ['ArrowRight', 'Enter'],
      want: '见[链接](https://x.test "标题")说明\r\n[r5]: h\r\n\r\nttps://x.test "旧标题"',
    },
    {
      name: 'the quote selected and deleted',
      stored: '\r[^10]: 注释文字\r- 外层\r  - 内层\r> 注意：备份\r\r标题三\r---',
      after: '注意：备份',
      keys: ['Shift+Home', 'Backspace', 'Backspace'],
      want: '\r[^10]: 注释文字\r- 外层\r  - 内层\r\r标题三\r---',
    },
  ];
  for (const c of cases) {
    const id = await newNote(c.stored);
    const { page, seen } = await openNote(id);
    await surface(page).getByText(c.after).first().waitFor({ timeout: WAIT_MS });
    await caretAtEndOf(page, c.after);
    for (const key of c.keys) await page.keyboard.press(key);
    assert.equal(await until(() => storedContent(id), (s) => s !== c.stored), c.want, c.name);
    assert.deepEqual(seen.errors, [], c.name);
    await page.close();
  }
});

test('a pipe escaped in a table cell\'s code: a letter typed in its row, undone, and the note opened again keep the cell and its backslash', async () => {
  const table = '| a | b |\n|---|---|\n| `a\\|b` 管道符 | 无 |\n| c | d |\n';
  const id = await newNote(table);
  const { page, seen } = await openNote(id);
  await surface(page).getByText('管道符').waitFor({ timeout: WAIT_MS });
  await caretAtEndOf(page, '管道符');
  await page.keyboard.type('X');
  const typed = table.replace('管道符', '管道符X');
  assert.equal(await until(() => storedContent(id), (s) => s === typed), typed);
  await page.keyboard.press('Control+z');
  assert.equal(await until(() => storedContent(id), (s) => s === table), table);
  // Opened again: the row as stored, and a letter in another row saves only that letter.
  await page.reload();
  await surface(page).getByText('管道符').waitFor({ timeout: WAIT_MS });
  // (Two rows of two cells: the escaped pipe splits no cell.)
  assert.equal(await surface(page).locator('tbody td').count(), 4);
  assert.match(await surface(page).locator('tbody tr').first().innerText(), /a\\?\|b[\s\S]*管道符[\s\S]*无/);
  await caretAtEndOf(page, '无');
  await page.keyboard.type('Y');
  const other = table.replace('无', '无Y');
  assert.equal(await until(() => storedContent(id), (s) => s === other), other);
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('a table row deleted with Ctrl+- goes from the note alone, though the editor draws the table anew', async () => {
  // The two lines after the table are rows to the editor; the first goes.
  const stored = '| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n普通段落\r\n第二行接着写\r\n\r\n结尾\r\n';
  const id = await newNote(stored);
  const { page, seen } = await openNote(id);
  await surface(page).getByText('普通段落').waitFor({ timeout: WAIT_MS });
  await caretAtEndOf(page, '普通段落');
  await page.keyboard.press('Control+-');
  assert.equal(await until(() => storedContent(id), (s) => s !== stored), '| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n第二行接着写\r\n\r\n结尾\r\n');
  assert.deepEqual(seen.errors, []);
  await page.close();
});

test('a lone CR before a CR LF shows as the line end it is: two paragraphs, and a paragraph added after the last keeps its own', async () => {
  const stored = '第一段\r\r\n第二段\r';
  const id = await newNote(stored);
  const { page } = await openNote(id);
  await surface(page).getByText('第二段').waitFor({ timeout: WAIT_MS });
  assert.deepEqual(await surface(page).locator('p').allInnerTexts(), ['第一段', '第二段']);
  await caretAtEndOf(page, '第二段', 0);
  await page.keyboard.press('Enter');
  await page.keyboard.type('第三段');
  const saved = await until(() => storedContent(id), (s) => s?.includes('第三段') ?? false);
  assert.ok(saved?.startsWith(stored), JSON.stringify(saved));
  await page.reload();
  await surface(page).getByText('第三段').waitFor({ timeout: WAIT_MS });
  assert.deepEqual(await surface(page).locator('p').allInnerTexts(), ['第一段', '第二段', '第三段']);
  await page.close();
});

test('in a long note, typing, a new paragraph and deletions in its middle are saved exactly there, the rest unchanged', async () => {
  // Distinct sections, in the form the editor writes Markdown, so that each save is the text with the edit.
  const section = (n: number) => `## 第 ${n} 节\n\n段落 ${n} 的文字。\n\n- 列表 ${n}\n- 第二项\n\n> 引用 ${n}\n\n\`\`\`js\nlet x = ${n};\n\`\`\`\n\n`;
  const original = `${Array.from({ length: 24 }, (_, n) => section(n)).join('')}结尾\n`;
  const id = await newNote(original);
  const { page } = await openNote(id);
  await surface(page).click();
  // The caret at the end of a paragraph in the middle of the note.
  await surface(page).evaluate((el) => {
    const paragraph = Array.from(el.querySelectorAll(':scope > p')).find((p) => p.textContent === '段落 12 的文字。')!;
    paragraph.scrollIntoView();
    getSelection()!.collapse(paragraph.lastChild, paragraph.lastChild!.textContent!.length);
  });
  const saved = async (text: string) => assert.equal(await until(() => storedContent(id), (c) => c === text), text);
  // Letters (which the page puts in itself), then text inserted whole, as an input method does.
  await page.keyboard.type('ab甲乙');
  await saved(original.replace('段落 12 的文字。', '段落 12 的文字。ab甲乙'));
  await page.keyboard.press('Enter');
  await page.keyboard.type('新的一段');
  await saved(original.replace('段落 12 的文字。', '段落 12 的文字。ab甲乙\n\n新的一段'));
  for (let i = 0; i < 6; i++) await page.keyboard.press('Backspace');
  await saved(original.replace('段落 12 的文字。', '段落 12 的文字。ab甲'));
  await page.close();
});

test('a 1 MB note opens as plain text that says so, draws only the lines in view, and typing saves every character', async () => {
  const section = '## 小节\n\n段落文字，撑起一条很长的便签。[链接](https://example.com)\n\n- [ ] 任务\n\n```js\nlet x = 1;\n```\n\n';
  const content = `${section.repeat(Math.ceil(1_000_000 / section.length))}结尾`;
  const id = await newNote(content);
  const page = await vexlo.openWindowPage('notes', {
    beforeLoad: async (p) => {
      await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
      // The page as a Windows web view runs it: the text field's stock keys differ by system.
      await p.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' }));
    },
  });
  const plain = page.getByTestId('note-plain-editor');
  await plain.locator('.cm-line', { hasText: '## 小节' }).first().waitFor({ timeout: WAIT_MS });
  // The rich editor laid out every block of such a note and froze the page for half a minute; the
  // plain field lays out what is in view (its speed is measured in the notes bench, not here).
  const drawn = await plain.locator('.cm-line').count();
  assert.ok(drawn < 1_000, `${drawn} lines drawn of a note of ${content.split('\n').length}`);
  await page.getByRole('note').filter({ hasText: '纯文本' }).waitFor();
  await plain.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('之后');
  const stored = await until(() => storedContent(id), (c) => c?.endsWith('结尾之后') ?? false);
  assert.equal(stored, `${content}之后`);
  // Ctrl+Shift+Z redoes, as in the rich editor (it undid once more here).
  await page.keyboard.press('Control+z');
  assert.equal(await until(() => storedContent(id), (c) => c === content), content);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await until(() => storedContent(id), (c) => c === `${content}之后`), `${content}之后`);
  // The size it tells is the one the line is drawn at: characters, spaces and line ends included.
  await page.getByRole('note').filter({ hasText: `约 ${Math.round(content.length / 10_000)} 万字` }).waitFor();
  await vexlo.screenshot(page, 'large-note-plain');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.setViewportSize({ width: 420, height: 640 });
  await vexlo.screenshot(page, 'large-note-plain-420-dark');
  await page.close();
});

test('a list of 500 notes draws only the rows in view and scrolls to the last one', async () => {
  for (let i = 0; i < 500; i++) await newNote(`第 ${i} 条`, `批量 ${String(i).padStart(3, '0')}`);
  const page = await vexlo.openWindowPage('notes');
  await page.setViewportSize({ width: 760, height: 600 });
  await page.locator('.vx-notes-note').first().waitFor({ timeout: WAIT_MS });
  const drawn = await page.locator('.vx-notes-note').count();
  assert.ok(drawn > 10 && drawn < 100, `${drawn} rows drawn`);
  // The oldest note is last in the list.
  const first = await vexlo.ipc<{ id: number; title: string }[]>('get_notes');
  const oldest = first[first.length - 1];
  await page.locator('.vx-notes-tree').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.locator(`.vx-notes-note[data-note-id="${oldest.id}"]`).click({ timeout: WAIT_MS });
  await page.locator('.vx-notes-title', { hasText: oldest.title }).waitFor({ timeout: WAIT_MS });
  await page.close();
});

// A click into a place that holds text only, at the end of `text` there.
async function clickAfter(page: Page, selector: string, text: string): Promise<void> {
  const at = async () =>
    surface(page).evaluate(
      (el, [sel, wanted]) => {
        const place = el.querySelector(sel);
        const node = place && Array.from(place.childNodes).find((c): c is Text => c instanceof Text && c.data.includes(wanted));
        if (!node) throw new Error(`no ${wanted} in ${sel}`);
        const range = document.createRange();
        const end = node.data.indexOf(wanted) + (wanted).length;
        range.setStart(node, end - 1);
        range.setEnd(node, end);
        const box = range.getBoundingClientRect();
        return { x: box.right - 1, y: box.y + box.height / 2 };
      },
      [selector, text] as const,
    );
  // The first click shows the engine's markers around it, the second lands among them.
  for (let i = 0; i < 2; i++) {
    const { x, y } = await at();
    await page.mouse.click(x, y);
  }
}

test('a letter typed with the mouse in a footnote label or a link title is saved alone: the caret mark of the editor stays neither on screen nor in the note, a <wbr> of the note\'s own does', async () => {
  const footnote = '正文[^注]\n\n[^注]: 注释\n';
  const link = '见[链接](https://x.test "标题")。\n';
  const cases = [
    { name: 'a footnote definition\'s label', stored: footnote, place: '[data-type="footnotes-def"]', after: '[^注', want: '正文[^注]\n\n[^注X]: 注释\n' },
    { name: 'a link\'s title (caret put there)', stored: link, put: true, place: '.vditor-ir__marker--title', after: '"标', want: '见[链接](https://x.test "标X题")。\n' },
    { name: 'inside an HTML tag (caret put there)', stored: '前 <br> 后\n', put: true, place: 'code.vditor-ir__marker', after: '<br', want: '前 <brX> 后\n' },
    { name: 'inside an HTML tag of a raw HTML block (caret put there)', stored: '<div>\n<br>\n</div>\n\n后记\n', put: true, place: '[data-type="html-block"]', after: '<br', want: '<div>\n<brX>\n</div>\n\n后记\n' },
    {
      name: 'a footnote label next to a <wbr> the note holds as text',
      stored: '正文[^注] 与 <wbr> 字\n\n[^注]: 注释\n',
      place: '[data-type="footnotes-def"]',
      after: '[^注',
      want: '正文[^注] 与 <wbr> 字\n\n[^注X]: 注释\n',
    },
  ];
  for (const c of cases) {
    const id = await newNote(c.stored);
    const { page, seen } = await openNote(id);
    await surface(page).locator(c.place).first().waitFor({ timeout: WAIT_MS, state: 'attached' });
    // A link's title and an HTML tag show only once the caret is next to them.
    if (c.put) await caretAtEndOf(page, c.after);
    else await clickAfter(page, c.place, c.after);
    await page.keyboard.type('X');
    assert.equal(await until(() => storedContent(id), (s) => s !== c.stored), c.want, c.name);
    assert.equal(await surface(page).evaluate((el) => el.textContent!.includes('<wbr>')), c.stored.includes('<wbr>'), c.name);
    assert.deepEqual(seen.errors, [], c.name);
    await page.close();
  }
  // Typed in a footnote label of its own: it stays the user's text, as stored.
  const own = '正文[^a<wbr>b]\n\n[^a<wbr>b]: 注释\n\n后记\n';
  const id = await newNote(own);
  const { page } = await openNote(id);
  await surface(page).getByText('后记').waitFor({ timeout: WAIT_MS });
  await caretAtEndOf(page, '后记');
  await page.keyboard.type('X');
  assert.equal(await until(() => storedContent(id), (s) => s !== own), own.replace('后记', '后记X'));
  await page.close();
});

test('screenshots: a note with code, a raw HTML block and a diagram in the 420 px panel and the notes window, light and dark', async () => {
  const id = await newNote(
    ['## 周会纪要', '', '- [x] 整理上周问题', '- [ ] 发布 **2.1** 版本', '', '```ts', 'const answer: number = 42;', '```', '', '<form action="/x"><input value="表单"><button>提交</button></form>', '', '```echarts', '{ "series": [] }', '```', '', '[官网](https://example.com/)'].join('\n'),
    '截图',
  );
  const panel = (await openNote(id, { label: 'main' })).page;
  await panel.setViewportSize({ width: 420, height: 640 });
  const window = (await openNote(id)).page;
  for (const scheme of ['light', 'dark'] as const) {
    for (const [page, name] of [
      [panel, 'notes-editor-panel-420'],
      [window, 'notes-editor-window'],
    ] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.locator(`[data-testid="note-editor"].vditor${scheme === 'dark' ? '.vditor--dark' : ':not(.vditor--dark)'} .vditor-ir`).waitFor({ timeout: WAIT_MS });
      await surface(page).locator('code.hljs').first().waitFor({ timeout: WAIT_MS });
      await surface(page).locator('[data-type="code-block"] .vditor-ir__preview').first().hover();
      await page.waitForTimeout(300);
      await vexlo.screenshot(page, `${name}-${scheme}`);
    }
  }
  await window.close();
  await panel.close();
});
