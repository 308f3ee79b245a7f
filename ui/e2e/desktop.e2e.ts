// The desktop as a user meets it: the tray shows the panel, and pin mode reaches every open window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startVexlo, type Vexlo } from './harness.ts';

interface SimWindow {
  label: string | null;
  visible: boolean;
  focusable: boolean;
  always_on_top: boolean;
}

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'desktop', args: ['--hidden'] });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

async function mainWindow(): Promise<SimWindow | undefined> {
  const { state } = await vexlo.sim<{ state: { windows: SimWindow[] } }>('state');
  return state.windows.find((w) => w.label === 'main');
}

test('the tray toggle shows the hidden panel', async () => {
  // The address is printed before the setup hook has built the panel.
  const deadline = Date.now() + 5000;
  while (!(await mainWindow()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal((await mainWindow())?.visible, false, 'a --hidden start leaves the panel hidden');
  await vexlo.sim('tray', { item: 'toggle' });
  const main = await mainWindow();
  assert.equal(main?.visible, true);
  assert.equal(main?.always_on_top, true);
  await vexlo.sim('tray', { item: 'toggle' });
  assert.equal((await mainWindow())?.visible, false);
});

test('pin mode set in one page reaches every open page', async () => {
  const main = await vexlo.openWindowPage('main');
  const notes = await vexlo.openWindowPage('notes');
  for (const page of [main, notes]) await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  type Listening = Window & { pinHeard?: Promise<unknown> };
  for (const page of [main, notes]) {
    await page.evaluate(() => {
      (window as Listening).pinHeard = new Promise((resolve) => window.electronAPI.onPinModeChanged(resolve));
    });
  }
  const answer = await notes.evaluate(() => window.electronAPI.setPinMode(true));
  assert.equal(answer, true);
  const heard = await Promise.all([main, notes].map((page) => page.evaluate(() => (window as Listening).pinHeard)));
  assert.deepEqual(heard, [true, true]);
  assert.equal(await main.evaluate(() => window.electronAPI.getPinMode()), true);
  await main.close();
  await notes.close();
});
