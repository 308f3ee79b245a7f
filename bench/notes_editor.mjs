// The notes editor in a real browser (Debian's chromium) against the running program:
// - key to paint: the time from a key press to the end of the next drawn frame, typing into notes of
//   200, 2,000 and 20,000 characters (in the Markdown editor) and one of 50,000 (above the size from which
//   notes open as plain text: typed into the plain text field) (90th percentile of a round of keys,
//   median of the rounds);
// - the first key after a pause in typing (after the editor has handled the keys before it);
// - the pause after typing: the longest task in the pause that follows a round of keys, where the editor
//   reads its text and records its history and the autosave runs (median of the rounds);
// - the notes tab of the panel over 500 notes: the time from the tab's click to its first rows drawn;
// - large notes (1 MB and 5 MB of Markdown): the time from opening the notes window to the whole text
//   shown, and for 1 MB how the page answers afterwards (the longest task in the 3 s after the text
//   showed, and the slowest of ten trivial scripts run in that time);
// - notes up to and around the size from which notes open as plain text (1,000, 3,000, 20,000, 40,000,
//   40,001 and 100,000 characters; written like a README: headings, links, lists, a table, code, link
//   definitions and footnotes), each in whichever editor holds it: the longest task (a) opening it as the first
//   note of a notes window (from the page's start until 2 s after its text showed: for a note in the
//   Markdown editor this includes the editor engine's start), (b) opening it by a click in the list of a
//   notes window that already shows a small note (the engine started; until 2 s after its text showed),
//   with the time from that click to the frame that shows the whole text (the note's last line on the
//   editing surface), then the first letter typed at the note's end: key to paint, and the longest task
//   from the key until 3 s after it (the editor's pause and the save, which tells the edit apart from the
//   note as opened),
//   and (c) pasting 30,000 characters at its end (until 3 s after the paste; a note in the Markdown
//   editor then goes on as plain text, which this includes); median of three runs each;
// - the editor engine's start alone: the longest task of a notes window opening a note of 200 characters
//   (evaluating the engine's script, then the code highlighter's: one task whatever the note's size, paid
//   once by every page that opens a note in the Markdown editor).
// The typing is steady: warm-up keys first (the first keys of a page pay for code and styles met for the
// first time), then keys at about ten a second, never pausing long enough for the editor's own report or
// the autosave to run between them, with gaps that fall at every point of the display's frame. The page
// is composited on the GPU path (in software, through SwiftShader), as the window is on Windows: the
// software-only compositor of --disable-gpu redraws the window's backdrop blur on the CPU for ~80 ms per
// frame, which then paces every key and makes the small note's figure swing between runs.
// Usage: node bench/notes_editor.mjs <vexlo>
// NOTES_SIZES=1000,3000 measures only opening and pasting into notes of those sizes, and the engine's
// start (to look for the size above which notes open as plain text).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../ui/package.json'));
const { chromium } = require('playwright-core');

const [exe] = process.argv.slice(2);
if (!exe) {
  console.error('usage: node bench/notes_editor.mjs <vexlo>');
  process.exit(2);
}
const WARM_UP_KEYS = 20;
// Rounds of typing with a pause between them (where the editor's report and the autosave run); the figure
// is the median of the rounds' 90th percentiles, so that one burst of load on the machine does not decide it.
const ROUNDS = 3;
const KEYS = 100;
// Gaps between keys: about 100 ms, spread over a display frame (16.7 ms) so that the keys do not all
// land at one point of it.
const keyGap = (i) => 92 + ((i * 7) % 17);
const TAB_RUNS = 7;
const LIST_NOTES = 500;
const LARGE_NOTES = [1_000_000, 5_000_000];
const ONLY_SIZES = process.env.NOTES_SIZES?.split(',').map(Number);
const EDGE_NOTES = ONLY_SIZES ?? [1_000, 3_000, 20_000, 40_000, 40_001, 100_000];
const TYPED_NOTES = [200, 2_000, 20_000, 50_000];
// The note a notes window shows before another is opened from its list.
const SMALL_NOTE = 200;
const EDGE_RUNS = 3;
const PASTE_CHARS = 30_000;

// A note of `chars` characters of everyday Markdown: headings, paragraphs, lists, tasks, code.
function markdownOf(chars) {
  const section = [
    '## 周会纪要',
    '',
    '本周完成了剪贴板历史的检索优化，拼音与首字母匹配更快；下周继续整理便签的导出格式和图片存储。The search index now covers pinyin initials.',
    '',
    '- [x] 整理上周问题',
    '- [ ] 发布 **2.1** 版本，附上 `changelog`',
    '- 联系 [设计组](https://example.com/design) 确认图标',
    '',
    '> 下周一前完成回归测试，记录在共享文档里。',
    '',
    '```ts',
    'const answer: number = 42;',
    '```',
    '',
  ].join('\n');
  let text = '';
  while (text.length < chars) text += section;
  // Whole blocks, and a last paragraph that makes up the size: the keys of every note go into a paragraph.
  text = text.slice(0, text.lastIndexOf('\n\n', chars - 40));
  return `${text}\n\n${'结尾：'.padEnd(chars - text.length - 2, '记')}`;
}

// A note of `chars` characters as people write a README: headings, paragraphs with links to addresses and
// to definitions, lists, tasks, a table, quotes, code, link definitions and footnotes in each section,
// ending in a paragraph. The notes opened and pasted into are of this kind.
function readmeOf(chars) {
  const section = (n) =>
    [
      `## 第 ${n} 节：安装与配置`,
      '',
      `先读[安装说明][install-${n}]，再按 [快速上手](https://example.com/start#${n}) 配置；常见问题见脚注[^${n}]。Run \`npm ci\` before the build.`,
      '',
      '1. 下载安装包并校验 **SHA-256**',
      '2. 运行 `vexlo --setup`，按提示选择数据目录',
      '   - 便签与历史分开存放',
      '- [ ] 检查更新源是否可达',
      '',
      '| 选项 | 默认值 | 说明 |',
      '|:-----|:------:|------|',
      '| `maxItems` | 10000 | 历史条数上限 |',
      '| `hotkey` | Ctrl+Shift+V | 打开面板 |',
      '',
      '> **注意**：升级前请先导出便签，见 <https://example.com/export>。',
      '',
      '```bash',
      'vexlo export --notes ./backup',
      'echo "done"',
      '```',
      '',
      `[install-${n}]: https://example.com/install/${n} "安装说明"`,
      `[^${n}]: 问题多数来自代理设置，详见设置页。`,
      '',
    ].join('\n');
  let text = '';
  for (let n = 1; text.length < chars; n++) text += `${section(n)}\n`;
  const cut = text.lastIndexOf('\n## ', chars - 40);
  text = cut > 0 ? text.slice(0, cut) : '';
  return `${text}\n\n${'结尾：'.padEnd(chars - text.length - 2, '记')}`;
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-notes-bench-'));
for (const sub of ['sim', 'runtime', 'localappdata']) fs.mkdirSync(path.join(root, sub));
const proc = spawn(exe, [], {
  env: {
    ...process.env,
    VEXLO_SIM_ROOT: path.join(root, 'sim'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    LOCALAPPDATA: path.join(root, 'localappdata'),
    VEXLO_SIM_CONTROL: '1',
  },
  stdio: ['ignore', 'pipe', 'ignore'],
});
const uiUrl = new URL(
  await new Promise((resolve, reject) => {
    let buffered = '';
    proc.stdout.on('data', (chunk) => {
      buffered += chunk.toString();
      const match = /Vexlo UI: (\S+)/.exec(buffered);
      if (match) resolve(match[1]);
    });
    proc.once('exit', () => reject(new Error('the program ended before printing its UI address')));
  }),
);
const token = uiUrl.searchParams.get('token');

async function ipc(command, args) {
  const response = await fetch(`${uiUrl.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Vexlo-Window': 'main' },
    body: JSON.stringify(args),
  });
  const answer = await response.json();
  if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

function pageUrl(label, hash) {
  const url = new URL(uiUrl);
  url.pathname = '/index.html';
  url.searchParams.set('label', label);
  url.hash = hash;
  return url.toString();
}

// In the page: for every key press, the time until the frame after it has been drawn; the tasks of 50 ms
// and more, and when the last key came.
const keyProbe = () => {
  window.__keyToPaint = [];
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask' });
  document.addEventListener(
    'keydown',
    (e) => {
      const start = e.timeStamp;
      window.__lastKey = start;
      requestAnimationFrame(() => setTimeout(() => window.__keyToPaint.push(performance.now() - start), 0));
    },
    true,
  );
};

// In the page: when the notes tab was clicked and when its first row was in a drawn frame.
const tabProbe = () => {
  const marks = { click: null, rows: null };
  window.__tabMarks = marks;
  document.addEventListener(
    'click',
    (e) => {
      if (marks.click === null && e.target instanceof Element && e.target.closest('[role="tab"]')?.textContent?.includes('便签')) {
        marks.click = e.timeStamp;
        new MutationObserver((_, observer) => {
          if (document.querySelector('.vx-notes-note')) {
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => (marks.rows = performance.now()), 0));
          }
        }).observe(document, { childList: true, subtree: true });
      }
    },
    true,
  );
};

// Types `count` letters at the steady pace of `keyGap`, timed from the start (a slow key does not delay
// the ones after it).
async function typeSteadily(page, count) {
  const start = performance.now();
  let due = 0;
  for (let i = 0; i < count; i++) {
    await page.keyboard.type('abcdefghij'[i % 10], { delay: 0 });
    due += keyGap(i);
    const wait = start + due - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

// In the page: the tasks of 50 ms and more.
const longTaskProbe = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask' });
};
const longestSince = (page, from) =>
  page.evaluate((t) => Math.max(0, ...window.__longTasks.filter((task) => task.start + task.duration > t).map((task) => task.duration)), from);

// Whether the page shows the whole of a note whose last line is `last`, in whichever editor holds it: the
// Markdown editor once that line is on its surface (the engine builds the surface of the whole note).
const shownProbe = (last) => {
  // The plain text field draws the lines in view.
  const plain = document.querySelector('[data-testid="note-plain-editor"]');
  if (plain) return plain.querySelector('.cm-line') !== null;
  return document.querySelector('[data-testid="note-editor"] .vditor-ir .vditor-reset')?.textContent?.includes(last) ?? false;
};
const lastLine = (content) => content.slice(content.lastIndexOf('\n') + 1);

// The editing surface of whichever editor holds the open note, and whether it is the plain text field.
async function noteField(page) {
  const plain = (await page.locator('[data-testid="note-plain-editor"]').count()) > 0;
  const field = plain ? page.locator('[data-testid="note-plain-editor"] .cm-content') : page.locator('[data-testid="note-editor"] .vditor-ir .vditor-reset');
  return { plain, field };
}

// A note of `chars` characters and a page of its own that will open it, watching for long tasks.
async function notePage(browser, chars, content = markdownOf(chars)) {
  const { id } = await ipc('save_note', { input: { title: `${chars} 字`, content } });
  const context = await browser.newContext({ viewport: { width: 760, height: 600 } });
  const page = await context.newPage();
  await page.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
  await page.addInitScript(longTaskProbe);
  return { id, content, context, page };
}

// A note of `chars` characters opened in a notes window of its own, and a paste at its end: the longest
// task of each.
async function openAndPaste(browser, chars) {
  const { id, content, context, page } = await notePage(browser, chars, readmeOf(chars));
  await page.goto(pageUrl('notes', '#/notes-window'));
  await page.waitForFunction(shownProbe, lastLine(content), { timeout: 10 * 60_000, polling: 100 });
  await page.waitForTimeout(2000);
  const open = await longestSince(page, 0);
  const { plain, field } = await noteField(page);
  await field.click();
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(1000);
  const pastedAt = await field.evaluate((el, text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const at = performance.now();
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    return at;
  }, markdownOf(PASTE_CHARS));
  await page.waitForTimeout(3000);
  const paste = await longestSince(page, pastedAt);
  await context.close();
  await ipc('delete_note', { id });
  return { open, paste, plain };
}

// A notes window showing a note of SMALL_NOTE characters (the engine started), then a note of `chars`
// characters opened by a click in its list: the longest task of the first note's page and of the click.
async function openFromList(browser, chars) {
  const small = await notePage(browser, SMALL_NOTE);
  const content = readmeOf(chars);
  const { id } = await ipc('save_note', { input: { title: `${chars} 字（列表中打开）`, content } });
  const { page, context } = small;
  await page.goto(pageUrl('notes', '#/notes-window'));
  await page.waitForFunction(shownProbe, lastLine(small.content), { timeout: 10 * 60_000, polling: 100 });
  await page.waitForTimeout(3000);
  const engine = await longestSince(page, 0);
  // The frame that first shows the whole text, timed in the page from the click's own event.
  const shownAt = page.evaluate(
    ([probe, noteId, last]) =>
      new Promise((resolve) => {
        const shown = new Function('last', `return (${probe})(last)`);
        const row = document.querySelector(`.vx-notes-note[data-note-id="${noteId}"]`);
        row.addEventListener('click', (e) => {
          const clicked = e.timeStamp;
          const frame = () => (shown(last) ? resolve({ clicked, shown: performance.now() }) : requestAnimationFrame(frame));
          requestAnimationFrame(frame);
        }, { capture: true, once: true });
      }),
    [shownProbe.toString(), id, lastLine(content)],
  );
  await page.locator(`.vx-notes-note[data-note-id="${id}"]`).click();
  const { clicked, shown } = await shownAt;
  await page.waitForTimeout(2000);
  const open = await longestSince(page, clicked);
  const first = await firstLetter(page);
  await context.close();
  await ipc('delete_note', { id });
  await ipc('delete_note', { id: small.id });
  return { engine, open, shown: shown - clicked, ...first };
}

// The first letter typed into the note just opened, at its end: the time from the key to the frame that
// shows it, and the longest task in the 3 s after it (the editor's pause, where it reads its text, and the
// save, which tells the edit apart from the note as opened).
async function firstLetter(page) {
  const { field } = await noteField(page);
  await field.click();
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(1000);
  await page.evaluate(() => {
    window.__firstLetter = null;
    document.addEventListener(
      'keydown',
      (e) => requestAnimationFrame(() => setTimeout(() => (window.__firstLetter = { key: e.timeStamp, painted: performance.now() }), 0)),
      { capture: true, once: true },
    );
  });
  await page.keyboard.type('X');
  const { key, painted: at } = await (await page.waitForFunction(() => window.__firstLetter, null, { timeout: 10 * 60_000, polling: 100 })).jsonValue();
  await page.waitForTimeout(3000);
  return { firstKey: at - key, firstPause: await longestSince(page, key) };
}

const percentile = (values, p) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const median = (values) => percentile(values, 0.5);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
const lines = [];
try {
  // Typing: each note in the notes window, the caret at the end of the text.
  const typing = {};
  for (const chars of ONLY_SIZES ? [] : TYPED_NOTES) {
    const { id } = await ipc('save_note', { input: { title: `${chars} 字`, content: markdownOf(chars) } });
    const context = await browser.newContext({ viewport: { width: 760, height: 600 } });
    const page = await context.newPage();
    await page.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
    await page.addInitScript(keyProbe);
    await page.goto(pageUrl('notes', '#/notes-window'));
    await page.waitForFunction(shownProbe, lastLine(markdownOf(chars)), { timeout: 60_000, polling: 100 });
    const { plain, field } = await noteField(page);
    await field.click();
    await page.keyboard.press('Control+End');
    await page.waitForTimeout(1500);
    await typeSteadily(page, WARM_UP_KEYS);
    await page.waitForTimeout(1500);
    const rounds = [];
    const firsts = [];
    const pauses = [];
    for (let round = 0; round < ROUNDS; round++) {
      await page.evaluate(() => (window.__keyToPaint = []));
      await typeSteadily(page, KEYS);
      await page.waitForTimeout(1500);
      const keys = await page.evaluate(() => window.__keyToPaint);
      rounds.push(percentile(keys, 0.9));
      // The round's first key comes after the pause that ended the one before.
      firsts.push(keys[0]);
      // Tasks that start well after the last key (keys come every ~100 ms) belong to the pause.
      pauses.push(await page.evaluate(() => Math.max(0, ...window.__longTasks.filter((t) => t.start > window.__lastKey + 200).map((t) => t.duration))));
    }
    typing[chars] = { kind: plain ? 'plain text' : 'editor', median: median(rounds), low: Math.min(...rounds), high: Math.max(...rounds), first: median(firsts), firsts, pause: median(pauses), pauses };
    await context.close();
  }
  if (!ONLY_SIZES) {
    const noteName = (chars) => `${chars.toLocaleString('en')}-character note (${typing[chars].kind})`;
    for (const chars of TYPED_NOTES) {
      const { median: p90, low, high } = typing[chars];
      lines.push(`| notes: key to paint, ${noteName(chars)} (p90 of ${KEYS} keys, median of ${ROUNDS} rounds; lowest–highest) | ${p90.toFixed(1)} ms; ${low.toFixed(1)}–${high.toFixed(1)} ms |`);
    }
    for (const chars of TYPED_NOTES) {
      const { first, firsts } = typing[chars];
      lines.push(`| notes: key to paint, first key after a pause in typing, ${noteName(chars)} (median of ${ROUNDS} rounds; each) | ${first.toFixed(1)} ms; ${firsts.map((f) => f.toFixed(1)).join(', ')} ms |`);
    }
    for (const chars of TYPED_NOTES) {
      const { pause, pauses } = typing[chars];
      lines.push(`| notes: longest task in the pause after typing, ${noteName(chars)} (median of ${ROUNDS} rounds; each; 0 = none of 50 ms) | ${pause.toFixed(0)} ms; ${pauses.map((p) => p.toFixed(0)).join(', ')} ms |`);
    }

    // The notes tab over 500 notes.
    for (let i = 0; i < LIST_NOTES; i++) await ipc('save_note', { input: { title: `列表 ${i}`, content: markdownOf(200 + (i % 10) * 300) } });
    const tab = [];
    const context = await browser.newContext({ viewport: { width: 420, height: 700 } });
    const page = await context.newPage();
    await page.addInitScript(tabProbe);
    for (let run = 0; run < TAB_RUNS; run++) {
      await page.goto(pageUrl('main', '#/'));
      await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached', timeout: 60_000 });
      await page.getByRole('tab', { name: '便签' }).click();
      // Polled by a timer, not in every frame: the check would otherwise run inside the frames it measures.
      await page.waitForFunction(() => window.__tabMarks?.rows != null, null, { timeout: 60_000, polling: 100 });
      const marks = await page.evaluate(() => window.__tabMarks);
      tab.push(marks.rows - marks.click);
    }
    await context.close();
    lines.push(`| notes: tab click → first rows drawn, ${LIST_NOTES} notes (first run / median of ${TAB_RUNS}) | ${tab[0].toFixed(0)} ms / ${median(tab).toFixed(0)} ms |`);
  }

  // Notes around the plain-text size.
  const figures = (values) => `${median(values).toFixed(0)} ms; ${values.map((v) => v.toFixed(0)).join(', ')} ms`;
  const engineStarts = [];
  for (const chars of EDGE_NOTES) {
    const runs = [];
    const fromList = [];
    for (let run = 0; run < EDGE_RUNS; run++) {
      runs.push(await openAndPaste(browser, chars));
      fromList.push(await openFromList(browser, chars));
    }
    engineStarts.push(...fromList.map((r) => r.engine));
    const note = `a ${chars.toLocaleString('en')}-character note (${runs[0].plain ? 'plain text' : 'editor'})`;
    const each = `(median of ${EDGE_RUNS}; each)`;
    lines.push(`| notes: ${note}, longest task opening it as a notes window's first note ${each} | ${figures(runs.map((r) => r.open))} |`);
    lines.push(`| notes: ${note}, longest task opening it from the list of a notes window that shows a ${SMALL_NOTE}-character note ${each} | ${figures(fromList.map((r) => r.open))} |`);
    lines.push(`| notes: ${note}, click in the list to the whole text shown ${each} | ${figures(fromList.map((r) => r.shown))} |`);
    lines.push(`| notes: ${note}, opened from the list, first letter typed at its end: key to paint ${each} | ${figures(fromList.map((r) => r.firstKey))} |`);
    lines.push(`| notes: ${note}, opened from the list, first letter typed at its end: longest task from the key to 3 s after it (the editor's pause and the save) ${each} | ${figures(fromList.map((r) => r.firstPause))} |`);
    lines.push(`| notes: ${note}, longest task pasting ${PASTE_CHARS.toLocaleString('en')} characters at its end ${each} | ${figures(runs.map((r) => r.paste))} |`);
  }
  lines.push(`| notes: the editor engine's start, longest task of a notes window opening a ${SMALL_NOTE}-character note (once per page; median of ${engineStarts.length}; lowest–highest) | ${median(engineStarts).toFixed(0)} ms; ${Math.min(...engineStarts).toFixed(0)}–${Math.max(...engineStarts).toFixed(0)} ms |`);

  // Large notes, each in a notes window of its own.
  for (const chars of ONLY_SIZES ? [] : LARGE_NOTES) {
    const { content, context, page } = await notePage(browser, chars);
    const start = performance.now();
    await page.goto(pageUrl('notes', '#/notes-window'));
    await page.waitForFunction(shownProbe, lastLine(content), { timeout: 30 * 60_000, polling: 100 });
    const shown = performance.now() - start;
    let answers = [];
    let longest = 0;
    if (chars === LARGE_NOTES[0]) {
      const shownAt = await page.evaluate(() => performance.now());
      for (let i = 0; i < 10; i++) {
        const asked = performance.now();
        await page.evaluate(() => 1);
        answers.push(performance.now() - asked);
        await new Promise((resolve) => setTimeout(resolve, 300));
      }
      longest = await longestSince(page, shownAt);
    }
    await context.close();
    const size = `${(chars / 1_000_000).toFixed(0)} MB`;
    lines.push(`| notes: a ${size} note, notes window opened → whole text shown | ${shown.toFixed(0)} ms |`);
    if (answers.length > 0) {
      lines.push(`| notes: a ${size} note, afterwards: longest task in 3 s / slowest of 10 trivial scripts | ${longest.toFixed(0)} ms / ${Math.max(...answers).toFixed(0)} ms |`);
    }
  }
} finally {
  await browser.close();
  proc.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`\n| notes in chromium (${os.loadavg().map((l) => l.toFixed(2)).join(' ')} load, ${os.cpus().length} cores) | value |\n|---|---|`);
for (const line of lines) console.log(line);
