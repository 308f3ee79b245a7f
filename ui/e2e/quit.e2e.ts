// Quitting from a page: the core asks the open window to save its notes, the page answers, and only
// then does the program end, with exit code 0.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startVexlo, type Vexlo } from './harness.ts';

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
