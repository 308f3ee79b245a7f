// The settings page against the running program: saved changes reach the core and survive a reload,
// shortcut capture refuses combinations without Ctrl or Alt, a shortcut another program holds is
// refused while the old one keeps working, Escape leads back to the list (but only closes an open
// select), the list under the page stays as drawn; and the panel header's recent passwords open the
// passwords window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo, WAIT_MS } from './harness.ts';


let vexlo: Vexlo;
let page: Page;

interface SimWindow {
  label: string | null;
  visible: boolean;
}
interface SimState {
  windows: SimWindow[];
  hotkeys: string[];
}

async function windowVisible(label: string): Promise<boolean> {
  const { state } = await vexlo.sim<{ state: SimState }>('state');
  return state.windows.some((w) => w.label === label && w.visible);
}

async function until(check: () => Promise<boolean>, what: string): Promise<void> {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    if (await check()) return;
    await page.waitForTimeout(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function openSettings(): Promise<void> {
  await page.getByRole('button', { name: '设置' }).click();
  await page.locator('[data-page="settings-page"]').waitFor({ timeout: WAIT_MS });
}

const tab = (name: string) => page.getByRole('tab', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });
const select = (label: string) => page.getByRole('textbox', { name: label, exact: true });

before(async () => {
  vexlo = await startVexlo({ name: 'settings' });
  page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 400, height: 640 });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  await page.locator('[data-page="main-panel"]').waitFor({ timeout: WAIT_MS });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('a fresh install has no update address; five clicks on the version reveal it and an address schedules checks', async () => {
  assert.equal((await vexlo.ipc<{ updateUrl: string }>('get_settings')).updateUrl, '');
  assert.equal(await vexlo.ipc('get_next_update_check_at'), 0);
  await openSettings();
  await tab('关于').click();
  await page.getByText('尚未安排自动检查：请先设置更新地址', { exact: false }).waitFor({ timeout: WAIT_MS });
  const version = page.getByTestId('version-line');
  // No address is no channel of the update source.
  await until(async () => /自定义更新源$/.test(await version.innerText()), 'the channel of the empty address');
  for (let i = 0; i < 5; i++) await version.click();
  const address = field('更新地址（高级）');
  await address.fill(' https://127.0.0.1:9/clipboard/ ');
  await page.getByRole('button', { name: '保存' }).click();
  await page.getByRole('button', { name: '已保存' }).waitFor({ timeout: WAIT_MS });
  assert.equal((await vexlo.ipc<{ updateUrl: string }>('get_settings')).updateUrl, 'https://127.0.0.1:9/clipboard/');
  // The core plans checks on a 5 s beat; the page asks again until the plan has a time.
  await page.getByText('下次检查：', { exact: false }).waitFor({ timeout: WAIT_MS });
  assert.match(await version.innerText(), /自定义更新源$/);
  await page.getByRole('button', { name: '返回' }).click();
  await page.locator('[data-page="main-panel"]').waitFor({ timeout: WAIT_MS });
});

test('a changed history limit and theme are saved as a patch and shown again after a reload', async () => {
  await openSettings();
  await tab('数据').click();
  await field('最大历史条目数').fill('800');
  await tab('通用').click();
  await select('主题').click();
  await page.getByRole('option', { name: '深色' }).click();
  await page.getByRole('button', { name: '保存' }).click();
  await page.getByRole('button', { name: '已保存' }).waitFor({ timeout: WAIT_MS });

  const saved = await vexlo.ipc<{ maxItems: number; theme: string; hotkey: string }>('get_settings');
  assert.equal(saved.maxItems, 800);
  assert.equal(saved.theme, 'dark');
  assert.equal(saved.hotkey, 'Alt+V');
  assert.equal(await page.locator('html').getAttribute('data-app-theme'), 'dark');

  await page.reload();
  await page.locator('[data-page="settings-page"]').waitFor({ timeout: WAIT_MS });
  await tab('通用').click();
  await until(async () => (await select('主题').inputValue()) === '深色', 'the saved theme in the form');
  await tab('数据').click();
  assert.equal(await field('最大历史条目数').inputValue(), '800');
});

test('full-width digits typed with a Chinese input method read as digits', async () => {
  const limit = field('最大历史条目数');
  await limit.fill('');
  await limit.focus();
  await page.keyboard.insertText('６００');
  assert.equal(await limit.inputValue(), '600');
  await page.getByRole('button', { name: '保存' }).click();
  await page.getByRole('button', { name: '已保存' }).waitFor({ timeout: WAIT_MS });
  assert.equal((await vexlo.ipc<{ maxItems: number }>('get_settings')).maxItems, 600);
});

test('an emptied number field shows the value it keeps, and that value is what a save stores', async () => {
  const days = field('历史保留天数');
  const kept = await days.inputValue();
  await days.fill('');
  await days.press('Tab');
  assert.equal(await days.inputValue(), kept);
  await page.getByRole('button', { name: '保存' }).click();
  await page.getByRole('button', { name: '已保存' }).waitFor({ timeout: WAIT_MS });
  assert.equal((await vexlo.ipc<{ retainDays: number }>('get_settings')).retainDays, Number(kept));
});

test('a tab opens at its own top, not where the tab before was scrolled to', async () => {
  const viewport = page.locator('.vx-settings-body .mantine-ScrollArea-viewport');
  await tab('通用').click();
  await viewport.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
  assert.ok((await viewport.evaluate((el) => el.scrollTop)) > 0, 'the general tab is longer than the window');
  await tab('数据').click();
  assert.equal(await viewport.evaluate((el) => el.scrollTop), 0);
});

test('Escape over an open select closes only its list and keeps the edits on the page', async () => {
  await tab('通用').click();
  await field('窗口宽度').fill('900');
  await select('主题').click();
  const list = page.getByRole('listbox');
  await list.waitFor({ timeout: WAIT_MS });
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.equal(await page.locator('[data-page="settings-page"]').count(), 1, 'still on the settings page');
  assert.equal(await field('窗口宽度').inputValue(), '900');

  await page.getByRole('button', { name: '取消' }).click();
  await page.locator('[data-page="main-panel"]').waitFor({ timeout: WAIT_MS });
  await openSettings();
});

test('a shortcut without Ctrl or Alt is refused and nothing is saved', async () => {
  await tab('快捷键').click();
  const panelKey = field('面板快捷键');
  await panelKey.click();
  await page.keyboard.press('Shift+KeyK');
  await page.getByText('快捷键需包含 Ctrl 或 Alt 修饰键').waitFor({ timeout: WAIT_MS });
  await page.keyboard.press('Escape');
  assert.equal(await panelKey.inputValue(), 'Alt+V');
  assert.equal(await page.locator('[data-page="settings-page"]').count(), 1, 'Escape during capture stays on the page');

  await page.getByRole('button', { name: '保存' }).click();
  await page.getByRole('button', { name: '已保存' }).waitFor({ timeout: WAIT_MS });
  const saved = await vexlo.ipc<{ hotkey: string }>('get_settings');
  assert.equal(saved.hotkey, 'Alt+V');
});

test('a shortcut another program holds shows the registration error and the old one keeps working', async () => {
  await vexlo.sim('hotkey-taken', { shortcut: 'Alt+Q' });
  await field('面板快捷键').click();
  await page.keyboard.press('Alt+KeyQ');
  assert.equal(await field('面板快捷键').inputValue(), 'Alt+Q');
  await page.getByRole('button', { name: '保存' }).click();
  const error = page.locator('.vx-settings-error');
  await error.waitFor({ timeout: WAIT_MS });
  assert.match((await error.textContent()) ?? '', /^面板快捷键注册失败：Alt\+Q，可能已被其他程序占用/);
  // The field shows the shortcut that is in effect, not the refused one.
  assert.equal(await field('面板快捷键').inputValue(), 'Alt+V');
  // As wide as the page, not squeezed beside the tabs.
  const [box, pageBox] = [await error.boundingBox(), await page.locator('[data-page="settings-page"]').boundingBox()];
  assert.ok(box!.width >= pageBox!.width - 32, `error ${box!.width} px wide in a ${pageBox!.width} px page`);
  await vexlo.screenshot(page, 'settings-hotkey-taken');

  const saved = await vexlo.ipc<{ hotkey: string }>('get_settings');
  assert.equal(saved.hotkey, 'Alt+V');
  const before = await windowVisible('main');
  await vexlo.sim('key', { chord: 'Alt+V' });
  await until(async () => (await windowVisible('main')) !== before, 'Alt+V to toggle the panel');
});

test('Escape leaves the settings page for the list', async () => {
  // The shortcut above summoned the panel, which shows the list.
  await page.locator('[data-page="main-panel"]').waitFor({ timeout: WAIT_MS });
  await openSettings();
  await page.getByText('设置', { exact: true }).click();
  await page.keyboard.press('Escape');
  await page.locator('[data-page="main-panel"]').waitFor({ timeout: WAIT_MS });
  assert.equal(await page.locator('[data-page="settings-page"]').count(), 0);
});

test('the list stays as drawn while the settings page is open over it', async () => {
  await vexlo.sim('copy', { text: '留在列表里的条目' });
  const card = page.locator('[data-tab="clipboard"] .vx-card', { hasText: '留在列表里的条目' });
  await card.waitFor({ timeout: WAIT_MS });
  const drawn = (await card.elementHandle())!;
  await openSettings();
  assert.equal(await card.isVisible(), false);
  await page.getByRole('button', { name: '返回' }).click();
  await card.waitFor({ timeout: WAIT_MS });
  assert.ok(await drawn.evaluate((el) => el.isConnected), 'the card shown is the one drawn before');
});

test('the recent passwords of the panel header open the passwords window', async () => {
  const entry = await vexlo.ipc<{ id: number }>('save_password_entry', {
    input: { title: 'Mail', username: 'me', password: 'p4ss', category: '', website: '', notes: '' },
  });
  await vexlo.ipc('copy_password_field', { id: entry.id, field: 'username' });
  await page.getByRole('button', { name: '最近使用的密码' }).click();
  const popover = page.getByTestId('recent-passwords');
  await popover.getByText('Mail').waitFor({ timeout: WAIT_MS });
  await popover.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  await vexlo.screenshot(page, 'recent-passwords');
  await popover.getByRole('button', { name: '打开密码管理器' }).click();
  await until(() => windowVisible('passwords'), 'the passwords window');
});

test('screenshots of each settings tab in the light and dark themes', async () => {
  // The test before leaves the passwords window in front, and the panel may still be settling: the
  // address is changed again whenever the page is not showing, until its tabs show, before every tab.
  const showSettings = () =>
    until(async () => {
      if (await tab('快捷键').isVisible()) return true;
      if (!(await page.locator('[data-page="settings-page"]').isVisible())) {
        await page.evaluate(() => (location.hash = '#/settings'));
      }
      return false;
    }, 'the settings page');
  for (const theme of ['light', 'dark']) {
    await vexlo.ipc('save_settings', { settings: { theme } });
    await until(async () => (await page.locator('html').getAttribute('data-app-theme')) === theme, `the ${theme} theme`);
    for (const [name, label] of [
      ['hotkeys', '快捷键'],
      ['general', '通用'],
      ['data', '数据'],
      ['about', '关于'],
    ]) {
      await showSettings();
      await tab(label).click();
      await page.waitForSelector(`[role="tab"][aria-selected="true"]:has-text("${label}")`);
      await vexlo.screenshot(page, `settings-${name}-${theme}`);
    }
  }
});
