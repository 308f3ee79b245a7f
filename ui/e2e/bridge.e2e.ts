// The bridge end to end: a page of the running program calls a command, hears an event and loads
// a scheme URL through the service worker, while its own calls bypass the worker.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { loadImageSize, startVexlo, type Vexlo } from './harness.ts';

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'bridge', env: { VEXLO_TEST_SCHEMES: '1' } });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('a command answers through electronAPI', async () => {
  const page = await vexlo.openWindowPage('main');
  assert.equal(await page.evaluate(() => window.electronAPI.getAppVersion()), '2.1.0');
  await vexlo.screenshot(page, 'main');
  await page.close();
});

test('an event reaches the page that subscribed', async () => {
  const page = await vexlo.openWindowPage('main');
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  const heard = await page.evaluate(async () => {
    const event = new Promise((resolve) => window.electronAPI.onPinModeChanged(resolve));
    const answer = await window.electronAPI.setPinMode(true);
    return { answer, payload: await event };
  });
  assert.deepEqual(heard, { answer: true, payload: true });
  await page.close();
});

test('a rejected command reaches the page as a reduced error', async () => {
  const page = await vexlo.openWindowPage('main');
  const error = await page.evaluate(() =>
    // Left out on purpose: the core refuses the call for the missing key.
    (window.electronAPI.setPinMode as () => Promise<unknown>)().then(
      () => null,
      (e: Error) => ({ name: e.name, message: e.message }),
    ),
  );
  assert.deepEqual(error, {
    name: 'Error',
    message: 'invalid args `enabled` for command `set_pin_mode`: command set_pin_mode missing required key enabled',
  });
  await page.close();
});

test('a note-media URL loads through the service worker', async () => {
  // An image under the pages' own content security policy, the way notes show their images.
  const page = await vexlo.openWindowPage('main');
  const size = await loadImageSize(page, 'http://note-media.localhost/__test/pixel.png');
  assert.deepEqual(size, { width: 1, height: 1 });
  await page.close();
});

test("the page's own calls reach the core without the service worker, scheme URLs through it", async () => {
  // A call handed to the worker first was at times dropped with a page that went away before the worker
  // passed it on: the notes' last save on a reload.
  const page = await vexlo.openWindowPage('main');
  assert.equal(await page.evaluate(() => window.electronAPI.getAppVersion()), '2.1.0');
  assert.deepEqual(await loadImageSize(page, 'http://note-media.localhost/__test/pixel.png'), { width: 1, height: 1 });
  // Chromium's timing names the worker's fixed rule a request matched ('' for none: the image went to the
  // worker's fetch event, which mapped it).
  const rules = await page.evaluate(() =>
    Object.fromEntries(
      (performance.getEntriesByType('resource') as (PerformanceResourceTiming & { workerMatchedSourceType?: string })[])
        .filter((e) => e.name.endsWith('/ipc/get_app_version') || e.name.endsWith('/__test/pixel.png'))
        .map((e) => [e.name.endsWith('.png') ? 'image' : 'call', e.workerMatchedSourceType]),
    ),
  );
  assert.deepEqual(rules, { call: 'network', image: '' });
  await page.close();
});

test('a call nested past the limit is refused and the program carries on', async () => {
  const deep = '['.repeat(100_000) + ']'.repeat(100_000);
  const calls: Array<[string, string, string]> = [
    ['save_note', `{"input":{"title":"t","content":${deep}}}`, 'input'],
    ['save_settings', `{"settings":{"theme":${deep}}}`, 'settings'],
    ['save_password_entry', `{"input":{"title":"t","password":"p","notes":${deep}}}`, 'input'],
  ];
  for (const [command, body, key] of calls) {
    const response = await fetch(`${vexlo.baseUrl}/ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${vexlo.token}`, 'X-Vexlo-Window': 'main' },
      body,
    });
    assert.deepEqual(await response.json(), {
      ok: false,
      error: `invalid args \`${key}\` for command \`${command}\`: recursion limit exceeded`,
    });
  }
  assert.equal(await vexlo.ipc('get_app_version'), '2.1.0');
});

test('scheme answers run nothing when opened as a page', async () => {
  for (const path of ['/scheme/note-media/__test/hello.txt', '/scheme/note-media/__test/pixel.png']) {
    const response = await fetch(`${vexlo.baseUrl}${path}`, { headers: { Authorization: `Bearer ${vexlo.token}` } });
    assert.equal(response.status, 200, path);
    assert.equal(response.headers.get('content-security-policy'), "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    assert.equal(response.headers.get('x-content-type-options'), 'nosniff');
    assert.equal(response.headers.get('access-control-allow-origin'), null);
  }
});
