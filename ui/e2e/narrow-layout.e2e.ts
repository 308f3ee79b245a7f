// The notes and snippets pages at the sizes their windows open with: the note editor's toolbar stays on
// one row with the rest in a "更多" menu whose entries act like the buttons, a wide table scrolls with a
// drawn scroll bar, and the search fields show their whole placeholders.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Locator, Page } from 'playwright-core';
import { startVexlo, type Vexlo, WAIT_MS } from './harness.ts';

// Generous: the editor engine takes seconds to load on a busy machine.
const TABLE = '| 名称 | 说明 | 备注 |\n|---|---|---|\n| 很长很长的第一列内容 | 很长很长很长的第二列内容 | 很长很长很长的第三列内容 |';

let vexlo: Vexlo;
let noteId: number;

before(async () => {
  vexlo = await startVexlo({ name: 'narrow-layout', scrollbars: true });
  noteId = (await vexlo.ipc<{ id: number }>('save_note', { input: { title: '周会', content: `# 周会\n\n${TABLE}\n\n正文\n` } })).id;
  // A two-digit count beside the snippets' search field.
  for (let i = 0; i < 12; i++) await vexlo.ipc('save_snippet', { input: { title: `常用语 ${i}`, content: '内容' } });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

// The main panel (420 × 640) on its notes tab, or the notes window (520 × 640), showing the note.
async function openNotes(label: 'main' | 'notes'): Promise<Page> {
  const page = await vexlo.openWindowPage(label, {
    beforeLoad: async (p) => {
      await p.addInitScript((id) => localStorage.setItem('notes.lastNoteId', String(id)), noteId);
    },
  });
  await page.setViewportSize(label === 'main' ? { width: 420, height: 640 } : { width: 520, height: 640 });
  if (label === 'main') {
    await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
    await page.getByRole('tab', { name: '便签' }).click();
  }
  await page.locator('.vditor-toolbar button[data-type="bold"] svg use').waitFor({ state: 'attached', timeout: WAIT_MS });
  await page.locator('.vditor-reset table').waitFor({ timeout: WAIT_MS });
  return page;
}

// The toolbar's shown entries: how many rows they take and which buttons they are.
async function toolbarRows(page: Page): Promise<{ rows: number; height: number; shown: string[] }> {
  return page.locator('.vditor-toolbar').evaluate((toolbar) => {
    const shown = Array.from(toolbar.children).filter((el) => (el as HTMLElement).offsetParent !== null) as HTMLElement[];
    const rowEnd = shown[0].offsetTop + shown[0].offsetHeight;
    return {
      // Dividers sit a little lower than buttons; an entry below the first row's end is on a second row.
      rows: shown.some((el) => el.offsetTop >= rowEnd) ? 2 : 1,
      height: toolbar.getBoundingClientRect().height,
      shown: shown.map((el) => el.querySelector(':scope > button')?.getAttribute('aria-label') ?? el.className),
    };
  });
}

// The placeholder's drawn width and the room the field gives it.
function placeholderRoom(input: Locator): Promise<{ text: number; room: number }> {
  return input.evaluate((el: HTMLInputElement) => {
    const style = getComputedStyle(el);
    const placeholder = getComputedStyle(el, '::placeholder');
    const context = document.createElement('canvas').getContext('2d')!;
    context.font = `${placeholder.fontSize} ${placeholder.fontFamily}`;
    return {
      text: context.measureText(el.placeholder).width,
      room: el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
    };
  });
}

async function assertWholePlaceholder(input: Locator, where: string): Promise<void> {
  const { text, room } = await placeholderRoom(input);
  assert.ok(text <= room, `${where}: a placeholder ${text.toFixed(1)} px wide in ${room} px`);
}

test('the editor toolbar is one row in the panel and the notes window; a "更多" entry acts on the selection', async () => {
  const names = ['标题', '粗体', '斜体', '删除线', '有序列表', '无序列表', '任务列表', '引用', '代码块', '行内代码', '分隔线', '插入图片'];
  for (const label of ['main', 'notes'] as const) {
    const page = await openNotes(label);
    const { rows, height, shown } = await toolbarRows(page);
    assert.equal(rows, 1, `${label}: ${shown.join(', ')}`);
    assert.ok(height <= 40, `${label}: toolbar ${height} px high`);
    // Every button is on the row or in the menu, once.
    const more = page.getByRole('button', { name: '更多', exact: true });
    let inMenu: string[] = [];
    if (await more.isVisible()) {
      await more.click();
      await page.getByTestId('note-toolbar-more').getByRole('menuitem').first().waitFor();
      inMenu = await page.getByTestId('note-toolbar-more').getByRole('menuitem').allTextContents();
      await page.keyboard.press('Escape');
    }
    const onRow = shown.filter((s) => s !== '更多').map((s) => s.replace(/\s*<[^>]*>$/, '').replace(/（.*$/, ''));
    const all = [...onRow, ...inMenu.map((s) => s.replace(/(Ctrl|Alt|Shift)\+.*$/, '').replace(/（.*$/, ''))].filter((s) => !s.includes('divider'));
    assert.deepEqual(all, names, `${label}: ${JSON.stringify({ shown, inMenu })}`);
    if (label === 'main') assert.ok(inMenu.length > 0, 'the panel is too narrow for every button');
    await page.close();
  }

  // In the panel, "行内代码" is in the menu: it marks the selected word.
  const page = await openNotes('main');
  const paragraph = page.locator('.vditor-reset p', { hasText: '正文' });
  await paragraph.evaluate((p) => {
    const range = document.createRange();
    range.selectNodeContents(p);
    (p.closest('.vditor-reset') as HTMLElement).focus();
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
  });
  await page.getByRole('button', { name: '更多', exact: true }).click();
  await page.getByRole('menuitem', { name: /行内代码/ }).click();
  const deadline = Date.now() + WAIT_MS;
  let stored = '';
  while (Date.now() < deadline && !stored.includes('`正文`')) {
    await page.waitForTimeout(200);
    stored = (await vexlo.ipc<{ id: number; content: string }[]>('get_notes')).find((n) => n.id === noteId)?.content ?? '';
  }
  assert.match(stored, /`正文`/);
  await page.close();
});

test('a table wider than the panel scrolls sideways with a drawn scroll bar', async () => {
  const page = await openNotes('main');
  const table = page.locator('.vditor-reset table');
  const box = await table.evaluate((el: HTMLElement) => ({ scroll: el.scrollWidth, width: el.clientWidth, bar: el.offsetHeight - el.clientHeight }));
  assert.ok(box.scroll > box.width, `table ${box.scroll} px wide in ${box.width} px`);
  assert.ok(box.bar >= 6, `a scroll bar ${box.bar} px high`);
  await table.evaluate((el) => (el.scrollLeft = el.scrollWidth));
  assert.ok((await table.evaluate((el) => el.scrollLeft)) > 0);
  await page.close();
});

test('screenshots, and whole search placeholders: notes in the panel and the window, snippets in the panel, light and dark', async () => {
  const panel = await openNotes('main');
  const window = await openNotes('notes');
  for (const scheme of ['light', 'dark'] as const) {
    for (const [page, name] of [
      [panel, 'notes-panel-420'],
      [window, 'notes-window-520'],
    ] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.locator(`.vditor${scheme === 'dark' ? '.vditor--dark' : ':not(.vditor--dark)'} .vditor-toolbar button[data-type="bold"]`).waitFor({ timeout: WAIT_MS });
      await assertWholePlaceholder(page.getByPlaceholder('搜索便签（支持拼音/首字母）'), name);
      await page.waitForTimeout(300);
      await vexlo.screenshot(page, `${name}-${scheme}`);
    }
    const more = panel.getByRole('button', { name: '更多', exact: true });
    await more.click();
    await panel.getByTestId('note-toolbar-more').waitFor();
    await vexlo.screenshot(panel, `notes-panel-420-more-${scheme}`);
    await panel.keyboard.press('Escape');
  }
  await window.close();

  await panel.getByRole('tab', { name: '常用语' }).click();
  const search = panel.getByPlaceholder('搜索常用语（支持拼音/首字母）');
  await panel.getByText('12 条').waitFor();
  for (const scheme of ['light', 'dark'] as const) {
    await panel.emulateMedia({ colorScheme: scheme });
    await assertWholePlaceholder(search, 'snippets');
    // Field, count and button share one row.
    const row = await panel.locator('.snippets-toolbar').boundingBox();
    assert.ok(row && row.height <= 36, `snippets toolbar ${row?.height} px high`);
    await vexlo.screenshot(panel, `snippets-panel-420-${scheme}`);
  }
  await panel.close();
});
