// The passwords window against the running program: a new entry is saved encrypted and listed, the
// password shortcut puts it on the clipboard as sensitive content, and clearing the vault empties
// the open window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { boxesOverlap, startVexlo, type Vexlo, WAIT_MS } from './harness.ts';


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

test('a card reached with the keyboard shows where the focus is', async () => {
  await vexlo.ipc('save_password_entry', { input: { title: '焦点', password: 'x' } }, 'passwords');
  await page.getByRole('button', { name: '刷新密码列表' }).click();
  const card = page.locator('.pw-card', { hasText: '焦点' });
  await card.waitFor({ timeout: WAIT_MS });
  const unfocused = await card.evaluate((el) => getComputedStyle(el).boxShadow);
  for (let i = 0; i < 30 && !(await card.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press('Tab');
  assert.equal(await card.evaluate((el) => el === document.activeElement), true, 'Tab reaches the card');
  assert.notEqual(await card.evaluate((el) => getComputedStyle(el).boxShadow), unfocused);
  await vexlo.screenshot(page, 'card-focus');
});

test('website links start at the card edge and end in an ellipsis; toasts cover no controls', async () => {
  const long = `https://accounts.example.com/${'very-long-path/'.repeat(8)}login?next=%2Fhome`;
  for (const [title, website] of [
    ['短网址', 'github.com'],
    ['长网址', long],
  ]) {
    await vexlo.ipc('save_password_entry', { input: { title, password: 'x', website } }, 'passwords');
  }
  await page.getByRole('button', { name: '刷新密码列表' }).click();
  for (const [title, website] of [
    ['短网址', 'github.com'],
    ['长网址', long],
  ]) {
    const card = page.locator('.pw-card', { hasText: title });
    const link = card.locator('.pw-website');
    await link.waitFor({ timeout: WAIT_MS });
    const titleBox = (await card.getByText(title, { exact: true }).boundingBox())!;
    assert.ok(Math.abs((await link.boundingBox())!.x - titleBox.x) < 4, `${title}: the link starts under the title`);
    const text = link.locator('.pw-website-text');
    assert.equal(await text.textContent(), website);
    const cut = await text.evaluate((el) => ({
      overflowing: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow === 'ellipsis',
      right: el.getBoundingClientRect().right,
      cardRight: el.closest('.pw-card')!.getBoundingClientRect().right,
    }));
    assert.equal(cut.overflowing, website === long, `${title}: only the long link is cut`);
    assert.ok(cut.ellipsis && cut.right <= cut.cardRight, `${title}: cut inside the card with an ellipsis`);
  }

  // An entry without a user name: copying it shows the failure toast.
  await page.locator('.pw-card', { hasText: '短网址' }).getByRole('button', { name: '复制用户名' }).click();
  const toast = page.locator('.mantine-Notification-root', { hasText: '该条目没有用户名' });
  await toast.waitFor({ timeout: WAIT_MS });
  const toastBox = await toast.boundingBox();
  for (const control of [
    page.getByText('密码管理器', { exact: true }),
    page.getByRole('button', { name: '关闭密码管理器' }),
    page.getByPlaceholder('搜索名称或网址'),
    page.getByRole('button', { name: '新增' }),
  ]) {
    assert.equal(boxesOverlap(toastBox, await control.boundingBox()), false);
  }
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await vexlo.screenshot(page, `passwords-links-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
});

test('from the minimum window width up the search box shows its whole placeholder and nothing in the toolbar or a short category is cut', async () => {
  const title = '工作邮箱（公司内网 Exchange 账户）';
  await vexlo.ipc('save_password_entry', { input: { title, password: 'x', category: '工作' } }, 'passwords');
  await page.getByRole('button', { name: '刷新密码列表' }).click();
  const badge = page.locator('.pw-card', { hasText: title }).getByText('工作', { exact: true });
  await badge.waitFor({ timeout: WAIT_MS });
  for (const [width, height] of [
    [420, 480],
    [520, 640],
  ]) {
    await page.setViewportSize({ width, height });
    const search = page.getByPlaceholder('搜索名称或网址');
    const room = await search.evaluate((el) => {
      const input = el as HTMLInputElement;
      const style = getComputedStyle(input);
      const context = document.createElement('canvas').getContext('2d')!;
      context.font = style.font;
      const inner = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return inner - context.measureText(input.placeholder).width;
    });
    assert.ok(room >= 0, `${width} px: the placeholder is cut by ${-room} px`);
    for (const control of [
      search,
      page.getByRole('textbox', { name: '密码分类筛选' }),
      page.getByRole('button', { name: '刷新密码列表' }),
      page.getByRole('button', { name: '新增' }),
    ]) {
      const box = (await control.boundingBox())!;
      assert.ok(box.x >= 0 && box.x + box.width <= width, `${width} px: a toolbar control ends outside the window`);
    }
    assert.ok(await badge.evaluate((el) => el.scrollWidth <= el.clientWidth), `${width} px: a long title cuts the short category`);
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await vexlo.screenshot(page, `passwords-${width}-${scheme}`);
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
});
