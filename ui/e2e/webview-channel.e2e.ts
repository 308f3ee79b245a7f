// The pages as they run inside the program's web views: calls, events and scheme URLs travel over the
// web view's message channel and the host's scheme answers, with no service worker and no event stream
// of the page's own. The host's side is played by webViewHost.ts.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { loadImageSize, startVexlo, type Vexlo, type WindowLabel, WAIT_MS } from './harness.ts';
import { actAsWebViewHost } from './webViewHost.ts';

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'webview-channel', env: { VEXLO_TEST_SCHEMES: '1' } });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

let main: Page;

async function openInWebView(label: WindowLabel): Promise<Page> {
  const page = await vexlo.openWindowPage(label, { beforeLoad: (p) => actAsWebViewHost(vexlo, p, label) });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  return page;
}

test('the main panel works over the web view channel', async () => {
  const page = (main = await openInWebView('main'));
  await page.setViewportSize({ width: 400, height: 640 });
  await page.getByText('复制一些内容开始使用吧').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.evaluate(() => navigator.serviceWorker.getRegistrations().then((r) => r.length)), 0);

  // A copy by another program reaches the page as an event and shows up.
  await vexlo.sim('copy', { text: '网页视图里的条目' });
  await page.locator('[data-tab="clipboard"] .vx-card-text', { hasText: '网页视图里的条目' }).waitFor({ timeout: WAIT_MS });

  // Scheme URLs load without a service worker.
  const size = await loadImageSize(page, 'http://note-media.localhost/__test/pixel.png');
  assert.deepEqual(size, { width: 1, height: 1 });

  // A rejected call comes back as the same error as over the bridge.
  const error = await page.evaluate(() =>
    (window.electronAPI.setPinMode as () => Promise<unknown>)().then(
      () => null,
      (e: Error) => e.message,
    ),
  );
  assert.equal(error, 'invalid args `enabled` for command `set_pin_mode`: command set_pin_mode missing required key enabled');

  await vexlo.screenshot(page, 'main-light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await vexlo.screenshot(page, 'main-dark');
});

test('a second window hears only its own events', async () => {
  const notes = await openInWebView('notes');
  const heard = await notes.evaluate(async () => {
    const event = new Promise((resolve) => window.electronAPI.onPinModeChanged(resolve));
    const answer = await window.electronAPI.setPinMode(false);
    return { answer, payload: await event };
  });
  assert.deepEqual(heard, { answer: false, payload: false });
});

test('quitting waits for the open pages to save their notes over the channel', async () => {
  // The program quits only once every attached page reported its notes saved.
  await main.evaluate(() => void window.electronAPI.quitApp());
  assert.deepEqual(await vexlo.waitForExit(WAIT_MS), { code: 0, signal: null });
});
