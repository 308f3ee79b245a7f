// Chinese typed through the browser's input-method events: while a word is still being chosen (ni'hao,
// 你好shi'jie) no search runs on it, no list shows "no match", and no save stores it; the finished word
// is searched and saved at once.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo, type WindowLabel, WAIT_MS } from './harness.ts';

// Longer than any search's own delay (200 ms), so that a search of the raw letters would have run.
const STEP_PAUSE_MS = 350;
const NAME = '你好世界';

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'ime' });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

// The browser's input-method events, as a Chinese input method sends them.
async function inputMethod(page: Page) {
  const cdp = await page.context().newCDPSession(page);
  return {
    compose: (text: string) => cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length }),
    commit: (text: string) => cdp.send('Input.insertText', { text }),
  };
}

// The arguments of every call of `command` the page makes from now on.
function watchCalls(page: Page, command: string): string[] {
  const calls: string[] = [];
  page.on('request', (r) => {
    if (r.url().endsWith(`/ipc/${command}`)) calls.push(r.postData() ?? '');
  });
  return calls;
}

const raw = (args: string) => /[a-z]'|ni|shi/.test(args);

interface SearchCase {
  name: string;
  label: WindowLabel;
  tab?: string;
  field: string;
  empty: string;
  // The call that runs the search on the core, when it runs there.
  command?: string;
  // Shown once the page has settled (the notes editor takes the focus when it is built).
  ready?: string;
}

const SEARCHES: SearchCase[] = [
  { name: 'history', label: 'main', field: '[data-tab="clipboard"] input[name="clipboard-search"]', empty: '未找到匹配的记录', command: 'get_clipboard_history' },
  { name: 'favourites', label: 'main', tab: '收藏', field: '[data-tab="favorites"] input[name="clipboard-search"]', empty: '未找到匹配的收藏', command: 'get_clipboard_history' },
  { name: 'snippets', label: 'main', tab: '常用语', field: 'input[name="snippets-search"]', empty: '未找到匹配的常用语' },
  {
    name: 'notes',
    label: 'main',
    tab: '便签',
    field: 'input[placeholder="搜索便签（支持拼音/首字母）"]',
    empty: '未找到匹配的便签',
    ready: '[data-testid="note-editor"] .vditor-ir .vditor-reset',
  },
  { name: 'vault', label: 'passwords', field: 'input[placeholder="搜索名称或网址"]', empty: '没有匹配的密码记录', command: 'get_password_entries' },
];

test('searches wait for the composition to end and search the finished word at once', async () => {
  // The program takes in copies once its panel has loaded.
  const panel = await vexlo.openWindowPage('main');
  await panel.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  await vexlo.sim('copy', { text: NAME });
  const entry = await (async () => {
    for (let i = 0; i < 100; i++) {
      const rows = await vexlo.ipc<{ id: number; content: string }[]>('get_clipboard_history', { options: { limit: 10, offset: 0 } });
      const row = rows.find((r) => r.content === NAME);
      if (row) return row;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the copy never reached the history');
  })();
  await panel.close();
  await vexlo.ipc('toggle_favorite_item', { id: entry.id });
  await vexlo.ipc('save_snippet', { input: { groupId: null, title: NAME, content: '常用语正文' } });
  await vexlo.ipc('save_note', { input: { title: NAME, content: '便签正文' } });
  await vexlo.ipc('save_password_entry', { input: { title: NAME, password: 'x' } }, 'passwords');

  for (const c of SEARCHES) {
    const page = await vexlo.openWindowPage(c.label);
    await page.setViewportSize({ width: 420, height: 640 });
    if (c.label === 'main') await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
    if (c.tab) await page.getByRole('tab', { name: c.tab }).click();
    if (c.ready) await page.locator(c.ready).waitFor({ timeout: WAIT_MS });
    const calls = c.command ? watchCalls(page, c.command) : [];
    const field = page.locator(c.field);
    await field.click();
    const ime = await inputMethod(page);
    const steps = async (letters: string[], before: string) => {
      for (const text of letters) {
        await ime.compose(text);
        await page.waitForTimeout(STEP_PAUSE_MS);
        assert.equal(await field.inputValue(), before + text, `${c.name}: the field shows the letters`);
        assert.equal(await page.getByText(c.empty).count(), 0, `${c.name}: "${c.empty}" during "${text}"`);
      }
      assert.deepEqual(calls.filter(raw), [], `${c.name}: searched half-typed text`);
    };
    await steps(['n', 'ni', "ni'h", "ni'hao"], '');
    await ime.commit('你好');
    await page.getByText(NAME).filter({ visible: true }).first().waitFor({ timeout: WAIT_MS });
    await steps(['s', 'shi', "shi'j", "shi'jie"], '你好');
    await ime.commit('世界');
    assert.equal(await field.inputValue(), NAME);
    await page.getByText(NAME).filter({ visible: true }).first().waitFor({ timeout: WAIT_MS });
    if (c.command) {
      const deadline = Date.now() + WAIT_MS;
      while (!calls.some((a) => a.includes(NAME)) && Date.now() < deadline) await page.waitForTimeout(100);
      assert.ok(calls.some((a) => a.includes(NAME)), `${c.name}: the finished word was not searched`);
    }
    assert.equal(await page.getByText(c.empty).count(), 0, c.name);
    await page.close();
  }
});

test('the note autosave never stores a word still being chosen; the finished word is saved', async () => {
  const { id } = await vexlo.ipc<{ id: number }>('save_note', { input: { title: '输入法', content: '前文' } });
  const page = await vexlo.openWindowPage('notes', {
    beforeLoad: async (p) => {
      await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
    },
  });
  const saves = watchCalls(page, 'save_note');
  const surface = page.locator('[data-testid="note-editor"] .vditor-ir .vditor-reset');
  await surface.getByText('前文').waitFor({ timeout: WAIT_MS });
  await surface.click();
  await page.keyboard.press('Control+End');
  const ime = await inputMethod(page);
  for (const text of ['n', 'ni', "ni'h", "ni'hao"]) {
    await ime.compose(text);
    await page.waitForTimeout(STEP_PAUSE_MS);
  }
  // Past the autosave's delay and the editor's own pause.
  await page.waitForTimeout(1500);
  const stored = async () => (await vexlo.ipc<{ id: number; content: string }[]>('get_notes')).find((n) => n.id === id)?.content;
  assert.equal(await stored(), '前文');
  assert.deepEqual(saves.filter(raw), []);
  await ime.commit('你好');
  const deadline = Date.now() + WAIT_MS;
  while (!/你好/.test((await stored()) ?? '') && Date.now() < deadline) await page.waitForTimeout(100);
  assert.match((await stored()) ?? '', /^前文\s*你好\s*$/);
  assert.deepEqual(saves.filter(raw), []);
  await page.close();
});
