// The passwords window against the running program: a new entry is saved encrypted and listed, the
// password shortcut puts it on the clipboard as sensitive content, and clearing the vault empties
// the open window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo } from './harness.ts';

const WAIT_MS = 10_000;

let vexlo: Vexlo;
let page: Page;

interface SimState {
  clipboard: { formats: { name: string; base64: string }[] };
}

function clipboardText(state: SimState): string | null {
  const text = state.clipboard.formats.find((f) => f.name === 'CF_UNICODETEXT');
  if (!text) return null;
  return Buffer.from(text.base64, 'base64').toString('utf16le').replace(/\0$/, '');
}

before(async () => {
  vexlo = await startVexlo({ name: 'passwords' });
  page = await vexlo.openWindowPage('passwords');
  await page.setViewportSize({ width: 520, height: 640 });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  await page.getByText('还没有密码记录，点击“新增”开始使用').waitFor({ timeout: WAIT_MS });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('a saved entry is listed without its secrets and Ctrl+Shift+P copies its password as sensitive text', async () => {
  await page.getByRole('button', { name: '新增' }).click();
  await page.getByLabel('名称').fill('GitHub');
  await page.locator('input[type="password"]').fill('s3cret pass');
  await page.getByRole('button', { name: '保存' }).click();
  await page.getByText('密码已保存').waitFor({ timeout: WAIT_MS });
  await page.locator('.pw-card').getByText('GitHub').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.getByText('s3cret pass').count(), 0);

  await page.locator('.pw-card').first().click();
  await page.keyboard.press('Control+Shift+P');
  await page.getByText('密码已写入系统剪贴板').waitFor({ timeout: WAIT_MS });
  const { state } = await vexlo.sim<{ state: SimState }>('state');
  assert.deepEqual(
    state.clipboard.formats.map((f) => f.name),
    ['ExcludeClipboardContentFromMonitorProcessing', 'CF_UNICODETEXT'],
  );
  assert.equal(clipboardText(state), 's3cret pass');
  const recent = await vexlo.ipc<{ title: string }[]>('get_recent_password_entries', {});
  assert.deepEqual(
    recent.map((r) => r.title),
    ['GitHub'],
  );
  await vexlo.screenshot(page, 'passwords-list');
});

test('clearing the vault elsewhere empties the open window', async () => {
  await vexlo.ipc('clear_password_entries', {}, 'main');
  await page.getByText('还没有密码记录，点击“新增”开始使用').waitFor({ timeout: WAIT_MS });
});
