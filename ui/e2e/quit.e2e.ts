// Quitting from a page: the core asks the open window to save its notes, the page answers, and only
// then does the program end, with exit code 0.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startVexlo, type Vexlo, WAIT_MS } from './harness.ts';

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'quit' });
});

after(async () => {
  if (vexlo) await vexlo.stop();
});

test('quit_app from a page ends the program with code 0 once the page has answered the flush', async () => {
  const page = await vexlo.openWindowPage('main');
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  // Records the request beside the shell's own answer, to see that the page was asked.
  await page.evaluate(() => {
    const seen: unknown[] = [];
    (window as unknown as { flushRequests: unknown[] }).flushRequests = seen;
    window.electronAPI.onFlushNotesBeforeQuit((requestId) => seen.push(requestId));
  });

  assert.equal(await page.evaluate(() => window.electronAPI.quitApp()), null);
  const exit = await vexlo.waitForExit(4_000);
  assert.deepEqual(exit, { code: 0, signal: null }, 'ended before the 5 s flush time-out, so the page answered');
  assert.deepEqual(await page.evaluate(() => (window as unknown as { flushRequests: unknown[] }).flushRequests), [1]);
});

test('typing in a note after the program ended: the notice that it is gone leaves the note\'s title in view', async () => {
  const own = await startVexlo({ name: 'quit-notice' });
  try {
    const { id } = await own.ipc<{ id: number }>('save_note', { input: { title: '标题在此', content: '正文\n' } });
    const page = await own.openWindowPage('notes', {
      beforeLoad: async (p) => {
        await p.addInitScript((noteId) => localStorage.setItem('notes.lastNoteId', String(noteId)), id);
      },
    });
    await page.setViewportSize({ width: 760, height: 600 });
    const editor = page.locator('[data-testid="note-editor"] .vditor-ir .vditor-reset');
    await editor.getByText('正文').waitFor({ timeout: WAIT_MS });
    await page.evaluate(() => window.electronAPI.quitApp());
    await own.waitForExit(WAIT_MS);
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('字');
    const notice = page.locator('.mantine-Notification-root').filter({ hasText: 'Vexlo 已不再运行' });
    await notice.waitFor({ timeout: WAIT_MS });
    await own.screenshot(page, 'core-gone-notice');
    const title = (await page.locator('.vx-notes-header').boundingBox())!;
    const box = (await notice.boundingBox())!;
    assert.ok(box.y >= title.y + title.height || box.y + box.height <= title.y, `notice ${JSON.stringify(box)} over the title ${JSON.stringify(title)}`);
  } finally {
    await own.stop();
  }
});
