// The notes panel against the running program: typing is saved and read back, a save over a newer
// version from another window is refused without losing the text, a pasted image is stored and shown
// through note-media, quitting saves unsaved text first, and note Markdown cannot run script.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo, WAIT_MS } from './harness.ts';

// Generous: the editor engine takes seconds to load on a busy machine.
// A 2×2 red PNG.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';

interface NoteRecord {
  id: number;
  folder_id: number | null;
  title: string;
  content: string;
  updated_at: number;
}

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'notes' });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

const surface = (page: Page) => page.locator('[data-testid="note-editor"] .vditor-ir .vditor-reset');
const footer = (page: Page) => page.getByTestId('notes-footer');

async function openNotesTab(page: Page): Promise<void> {
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  await page.getByRole('tab', { name: '便签' }).click();
  await page.getByTestId('notes-panel').waitFor({ timeout: WAIT_MS });
}

async function noteById(id: number): Promise<NoteRecord | undefined> {
  const notes = await vexlo.ipc<NoteRecord[]>('get_notes');
  return notes.find((n) => n.id === id);
}

async function waitForNote(id: number, test: (n: NoteRecord | undefined) => boolean): Promise<NoteRecord | undefined> {
  const deadline = Date.now() + WAIT_MS;
  let note = await noteById(id);
  while (!test(note) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    note = await noteById(id);
  }
  return note;
}

async function typeInEditor(page: Page, text: string): Promise<void> {
  await surface(page).waitFor({ timeout: WAIT_MS });
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('typing in a new note stores it and the footer says 已保存', async () => {
  const page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 720, height: 560 });
  await openNotesTab(page);
  await page.getByText('还没有便签，新建一条开始记录').waitFor({ timeout: WAIT_MS });
  await page.getByRole('button', { name: '新建便签' }).first().click();
  await surface(page).waitFor({ timeout: WAIT_MS });
  const id = Number(await page.locator('.vx-notes-note.is-selected').getAttribute('data-note-id'));
  assert.ok(id > 0);

  await typeInEditor(page, '会议记录 alpha');
  const stored = await waitForNote(id, (n) => n?.content.trim() === '会议记录 alpha');
  assert.equal(stored?.content.trim(), '会议记录 alpha');
  await footer(page).filter({ hasText: /^9 字 · 已保存$/ }).waitFor({ timeout: WAIT_MS });
  // The list shows the automatic dated title.
  assert.match(stored!.title, /^\d{6}\d{3,}$/);
  await page.close();
});

test('a save from another window first: this page shows the conflict and keeps its text', async () => {
  const main = await vexlo.openWindowPage('main');
  await main.setViewportSize({ width: 720, height: 560 });
  await openNotesTab(main);
  await surface(main).filter({ hasText: 'alpha' }).waitFor({ timeout: WAIT_MS });
  const id = Number(await main.locator('.vx-notes-note.is-selected').getAttribute('data-note-id'));

  // The notes window opens the same note and saves first.
  const other = await vexlo.openWindowPage('notes');
  await other.setViewportSize({ width: 720, height: 560 });
  await surface(other).filter({ hasText: 'alpha' }).waitFor({ timeout: WAIT_MS });
  await typeInEditor(other, ' from-window');
  await footer(other).filter({ hasText: '已保存' }).waitFor({ timeout: WAIT_MS });
  await waitForNote(id, (n) => n?.content.includes('from-window') ?? false);

  // This page still shows its own text and saves over the older version: refused.
  await typeInEditor(main, ' from-panel');
  await main.getByText('便签保存冲突').waitFor({ timeout: WAIT_MS });
  await footer(main).filter({ hasText: '保存失败' }).waitFor({ timeout: WAIT_MS });
  assert.match(await surface(main).innerText(), /alpha[\s\S]*from-panel/);
  const stored = await noteById(id);
  assert.match(stored!.content, /from-window/);
  assert.doesNotMatch(stored!.content, /from-panel/);

  // Clicking the note again loads the stored version.
  await main.locator(`.vx-notes-note[data-note-id="${id}"]`).click();
  await surface(main).filter({ hasText: 'from-window' }).waitFor({ timeout: WAIT_MS });
  await other.close();
  await main.close();
});

test('a pasted image is stored and shown through note-media', async () => {
  const page = await vexlo.openWindowPage('main');
  await openNotesTab(page);
  await surface(page).waitFor({ timeout: WAIT_MS });
  await surface(page).click();
  await page.keyboard.press('Control+End');
  await surface(page).evaluate((el, b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'screen[1].png', { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, PNG_BASE64);

  const image = surface(page).locator('img[src^="http://note-media.localhost/"]');
  await image.waitFor({ timeout: WAIT_MS });
  assert.equal(await image.getAttribute('alt'), 'screen 1');
  await page.waitForFunction(
    (el) => el instanceof HTMLImageElement && el.complete && el.naturalWidth === 2,
    await image.elementHandle(),
    { timeout: WAIT_MS },
  );
  const id = Number(await page.locator('.vx-notes-note.is-selected').getAttribute('data-note-id'));
  const stored = await waitForNote(id, (n) => /!\[screen 1\]\(http:\/\/note-media\.localhost\/[\w.-]+\.png\)/.test(n?.content ?? ''));
  assert.match(stored!.content, /!\[screen 1\]\(http:\/\/note-media\.localhost\/[\w.-]+\.png\)/);

  // A note image opens in the lightbox.
  await image.click();
  const lightbox = page.getByRole('dialog', { name: '图片预览' });
  await lightbox.waitFor({ timeout: WAIT_MS });
  // Zooming in stops at 800 %.
  for (let i = 0; i < 12; i++) await lightbox.getByTitle('放大（滚轮）').click();
  assert.equal(await lightbox.locator('.vx-lightbox-zoom').innerText(), '800%');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: '图片预览' }).waitFor({ state: 'detached', timeout: WAIT_MS });

  // Dropped with a PDF: the image goes in, the PDF is reported as skipped.
  await surface(page).evaluate((el, b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File(['%PDF-1.4'], 'report.pdf', { type: 'application/pdf' }));
    data.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, PNG_BASE64);
  await page.getByText('仅支持 PNG / JPG / GIF / WEBP / BMP 且不超过 32MB：report.pdf').waitFor({ timeout: WAIT_MS });
  await surface(page).locator('img[alt="dropped"]').waitFor({ timeout: WAIT_MS });
  await page.close();
});

test('script in note Markdown runs nothing, even without the page security policy', async () => {
  const content = [
    '# 导入的便签',
    '',
    '<script>window.__noteXss = "script"</script>',
    '',
    '<img src="x-missing.png" onerror="window.__noteXss = \'onerror\'">',
    '',
    'text <img src=y onerror=window.__noteXss=1> after',
  ].join('\n');
  const saved = await vexlo.ipc<{ id: number }>('save_note', { input: { title: 'xss', content } });
  const page = await vexlo.openWindowPage('main', { bypassCSP: true });
  await page.evaluate((id) => localStorage.setItem('notes.lastNoteId', String(id)), saved.id);
  await openNotesTab(page);
  await surface(page).filter({ hasText: '导入的便签' }).waitFor({ timeout: WAIT_MS });
  // Give a failing image load time to fire its handler.
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => (window as unknown as { __noteXss?: unknown }).__noteXss), undefined);
  assert.equal(await surface(page).locator('[onerror], script').count(), 0);
  await page.close();
});

test('screenshots of the notes panel and the notes window in the light and dark themes', async () => {
  await vexlo.ipc('save_note_folder', { input: { id: null, parentId: null, name: '工作' } });
  const [folder] = await vexlo.ipc<{ id: number }[]>('get_note_folders');
  const content = [
    '## 周会纪要',
    '',
    '- [x] 整理上周问题',
    '- []',
    '- 发布 **2.1** 版本',
    '',
    '> 下周一前完成回归测试',
    '',
    '```ts',
    'const answer: number = 42;',
    '```',
  ].join('\n');
  const rich = await vexlo.ipc<{ id: number }>('save_note', { input: { title: '周会', content, folderId: folder.id } });
  const page = await vexlo.openWindowPage('main');
  await page.evaluate((id) => localStorage.setItem('notes.lastNoteId', String(id)), rich.id);
  await page.setViewportSize({ width: 720, height: 560 });
  await openNotesTab(page);
  await surface(page).waitFor({ timeout: WAIT_MS });
  const notes = await vexlo.openWindowPage('notes');
  await notes.setViewportSize({ width: 760, height: 560 });
  await surface(notes).waitFor({ timeout: WAIT_MS });
  for (const scheme of ['light', 'dark'] as const) {
    for (const [p, name] of [
      [page, 'notes-panel'],
      [notes, 'notes-window'],
    ] as const) {
      await p.emulateMedia({ colorScheme: scheme });
      await p.waitForFunction((s) => document.documentElement.getAttribute('data-mantine-color-scheme') === s, scheme);
      // The editor is rebuilt for the new scheme.
      await p.locator(`[data-testid="note-editor"].vditor${scheme === 'dark' ? '.vditor--dark' : ':not(.vditor--dark)'} .vditor-ir`).waitFor({ timeout: WAIT_MS });
      await p.mouse.move(0, 0);
      await p.waitForTimeout(300);
      await vexlo.screenshot(p, `${name}-${scheme}`);
    }
  }
  await notes.close();
  await page.close();
});

test('folders, moving, renaming, searching and deleting through the panel', async () => {
  const page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 720, height: 560 });
  await openNotesTab(page);
  const { id } = await vexlo.ipc<{ id: number }>('save_note', { input: { title: '', content: '## 项目计划\n正文' } }, 'notes');
  const row = page.locator(`.vx-notes-note[data-note-id="${id}"]`);
  await row.waitFor({ timeout: WAIT_MS });
  await row.click();

  await page.getByRole('button', { name: '新建文件夹' }).click();
  const dialog = page.getByRole('dialog', { name: '新建文件夹' });
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByText('文件夹名称不能为空').waitFor({ timeout: WAIT_MS });
  await dialog.getByPlaceholder('文件夹名称').fill('归档');
  await dialog.getByPlaceholder('文件夹名称').press('Enter');
  await dialog.waitFor({ state: 'detached', timeout: WAIT_MS });
  const folderRow = page.locator('.vx-notes-group').filter({ hasText: '归档' });
  await folderRow.waitFor({ timeout: WAIT_MS });
  const folderId = (await vexlo.ipc<{ id: number; name: string }[]>('get_note_folders')).find((f) => f.name === '归档')!.id;

  await row.hover();
  await row.getByTitle('移动到文件夹').click();
  await page.getByRole('menuitem', { name: '归档' }).click();
  assert.equal((await waitForNote(id, (n) => n?.folder_id === folderId))?.folder_id, folderId);

  await page.locator('.vx-notes-title').click();
  await page.getByPlaceholder('便签名称').fill('新计划');
  await page.getByPlaceholder('便签名称').press('Enter');
  assert.equal((await waitForNote(id, (n) => n?.title === '新计划'))?.title, '新计划');

  // Initials of the content find the note; a query with no match says so.
  const search = page.getByPlaceholder('搜索便签（支持拼音/首字母）');
  await search.fill('xmjh');
  await page.locator('.vx-notes-hit').filter({ hasText: '新计划' }).waitFor({ timeout: WAIT_MS });
  await search.fill('nothing-like-this');
  await page.getByText('未找到匹配的便签').waitFor({ timeout: WAIT_MS });
  await page.getByTitle('清空').click();

  await page.getByTitle('删除便签').click();
  await page.getByText('确定删除「新计划」吗？此操作不可撤销。').waitFor({ timeout: WAIT_MS });
  await page.getByRole('dialog', { name: '删除确认' }).getByRole('button', { name: '删除' }).click();
  await row.waitFor({ state: 'detached', timeout: WAIT_MS });
  assert.equal(await noteById(id), undefined);
  await page.close();
});

test('the notes tab shows what other windows changed after the panel fetched the notes ahead of it', async () => {
  const kept = await vexlo.ipc<{ id: number }>('save_note', { input: { title: '先取-保留', content: '保留' } });
  const gone = await vexlo.ipc<{ id: number }>('save_note', { input: { title: '先取-删除', content: '删除' } });
  const page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 720, height: 560 });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  const fetchedNotes = () =>
    page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/ipc/get_notes')).length);
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/ipc/get_notes')), null, { timeout: WAIT_MS });
  const before = await fetchedNotes();

  const { id: added } = await vexlo.ipc<{ id: number }>('save_note', { input: { title: '先取-新建', content: '新' } }, 'notes');
  await vexlo.ipc('delete_note', { id: gone.id }, 'notes');
  await vexlo.ipc('save_note_folder', { input: { id: null, parentId: null, name: '先取文件夹' } }, 'notes');
  const folder = (await vexlo.ipc<{ id: number; name: string }[]>('get_note_folders')).find((f) => f.name === '先取文件夹')!;
  await vexlo.ipc('save_note', { input: { id: kept.id, folderId: folder.id } }, 'notes');
  // The panel asks again once it has heard of the changes.
  await page.waitForFunction(
    (n) => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/ipc/get_notes')).length > n,
    before,
    { timeout: WAIT_MS },
  );

  await openNotesTab(page);
  await page.locator(`.vx-notes-note[data-note-id="${added}"]`).waitFor({ timeout: WAIT_MS });
  await page.locator('.vx-notes-group').filter({ hasText: '先取文件夹' }).waitFor({ timeout: WAIT_MS });
  // The moved note is listed under its folder: the folder's row comes right before it.
  const keptRow = page.locator(`.vx-notes-note[data-note-id="${kept.id}"]`);
  await keptRow.waitFor({ timeout: WAIT_MS });
  const [folderTop, keptTop] = await Promise.all([
    page.locator('.vx-notes-group').filter({ hasText: '先取文件夹' }).evaluate((e) => e.getBoundingClientRect().top),
    keptRow.evaluate((e) => e.getBoundingClientRect().top),
  ]);
  assert.ok(keptTop > folderTop, `the moved note (${keptTop}) shows under its folder (${folderTop})`);
  assert.equal(await page.locator(`.vx-notes-note[data-note-id="${gone.id}"]`).count(), 0);
  await page.close();
});

test('the notes move into their own window and back to the panel tab', async () => {
  const page = await vexlo.openWindowPage('main');
  await openNotesTab(page);
  await page.getByRole('button', { name: '分离' }).click();
  await page.getByTitle('便签在独立窗口中，点击打开').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.getByRole('tab', { name: '便签' }).count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('notes.detached')), '1');
  const { state } = await vexlo.sim<{ state: { windows: { label: string | null; visible: boolean }[] } }>('state');
  assert.ok(state.windows.some((w) => w.label === 'notes' && w.visible));

  const notes = await vexlo.openWindowPage('notes');
  await notes.getByTitle('还原到面板页签').click();
  await page.getByRole('tab', { name: '便签' }).waitFor({ timeout: WAIT_MS });
  assert.equal(await page.evaluate(() => localStorage.getItem('notes.detached')), '0');
  await notes.close();
  await page.close();
});

test('quitting with unsaved text saves it before the program ends', async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-notes-quit-'));
  const env = { VEXLO_SIM_ROOT: path.join(root, 'sim'), LOCALAPPDATA: path.join(root, 'localappdata') };
  const first = await startVexlo({ name: 'notes-quit', env });
  try {
    const { id } = await first.ipc<{ id: number }>('save_note', { input: { title: '草稿', content: '' } });
    const page = await first.openWindowPage('main');
    await openNotesTab(page);
    await typeInEditor(page, 'unsaved words');
    // Quit at once, well inside the autosave delay.
    await page.evaluate(() => void window.electronAPI.quitApp());
    assert.deepEqual(await first.waitForExit(WAIT_MS), { code: 0, signal: null });

    const second = await startVexlo({ name: 'notes-quit-reopen', env });
    try {
      const notes = await second.ipc<NoteRecord[]>('get_notes');
      assert.equal(notes.find((n) => n.id === id)?.content.trim(), 'unsaved words');
    } finally {
      await second.stop();
    }
  } finally {
    await first.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
