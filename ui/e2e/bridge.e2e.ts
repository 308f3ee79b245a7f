// The bridge end to end: a page of the running program calls a command, hears an event and loads
// a scheme URL through the service worker.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startVexlo, type Vexlo } from './harness.ts';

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
  // The pages' policy keeps fetch() on the bridge's own origin; this checks the worker's mapping.
  const page = await vexlo.openWindowPage('main', { bypassCSP: true });
  const got = await page.evaluate(async () => {
    const response = await fetch('http://note-media.localhost/__test/hello.txt');
    return { status: response.status, type: response.headers.get('Content-Type'), body: await response.text() };
  });
  assert.equal(got.status, 200);
  assert.match(got.type ?? '', /^text\/plain/);
  assert.equal(got.body, 'hello from note-media');
  await page.close();
});
