// A page opened with the run's token or a one-time code keeps neither in its address once loaded, and the
// tab reloads (F5, a tab the browser restores) with the cookie it was given. The Windows program, whose
// panel opens in the browser at start when there is no web view runtime, hands the browser a real
// one-time code; the page opened here with a code and the token stands in for it elsewhere.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium, type Browser } from 'playwright-core';
import { isWindowsProgram, startVexlo, WAIT_MS, windowPageUrl, type Vexlo } from './harness.ts';

const browserLog = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-browser-')), 'opened');

let vexlo: Vexlo;
let browser: Browser;

before(async () => {
  vexlo = await startVexlo({ name: 'page-address', env: { VEXLO_TEST_BROWSER_LOG: browserLog } });
  browser = await chromium.launch({
    executablePath: process.env.VEXLO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close().catch(() => {});
  fs.rmSync(path.dirname(browserLog), { recursive: true, force: true });
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

// The address the program handed to the browser for its panel, with its one-time code.
async function addressFromProgram(): Promise<string> {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const opened = fs.existsSync(browserLog) ? fs.readFileSync(browserLog, 'utf8') : '';
    const line = opened.split('\n').find((l) => l.includes('/index.html?label=main&code='));
    if (line) return line.trim();
    if (Date.now() > deadline) throw new Error(`the panel's page never opened in the browser (opened: ${opened})`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('the address keeps no token or code after load, and the tab reloads with its cookie', async () => {
  const address = isWindowsProgram()
    ? await addressFromProgram()
    : `${windowPageUrl(vexlo.baseUrl, vexlo.token, 'main')}`.replace('#/', `&code=${'c'.repeat(64)}#/`);
  const context = await browser.newContext();
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const first = await page.goto(address);
  assert.equal(first?.status(), 200);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount);
  const params = new URL(page.url()).searchParams;
  assert.deepEqual([params.has('token'), params.has('code'), params.get('label')], [false, false, 'main']);

  // The same address again, as a tab the browser restores asks for it: the spent code is no key, the
  // cookie is.
  const again = await page.goto(address);
  assert.equal(again?.status(), 200);
  const reloaded = await page.reload();
  assert.equal(reloaded?.status(), 200);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount);
  assert.equal(new URL(page.url()).searchParams.has('code'), false);

  // Without the cookie the spent code opens nothing (only the program's own code does, and only once).
  // The page with the cookie is closed first: its reload's burst of connections is over, and under
  // Wine a burst beyond the listener's backlog is refused outright.
  await context.close();
  if (isWindowsProgram()) {
    const stranger = await browser.newContext();
    const refused = await (await stranger.newPage()).goto(address);
    assert.equal(refused?.status(), 403);
    await stranger.close();
  }
});
