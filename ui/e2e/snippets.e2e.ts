// The snippets panel against the running program: snippets made through the dialog are listed,
// pinyin initials filter them, a click pastes into the window the user works in, and a group
// deleted by two clicks leaves its snippets ungrouped.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { addForegroundWindow, startVexlo, waitForPastes, type Vexlo, WAIT_MS } from './harness.ts';


let vexlo: Vexlo;
let page: Page;

const panel = () => page.locator('[data-tab="snippets"]');
const cardLabels = () => panel().locator('.snippet-row .snippet-row-label').allTextContents();

async function waitForLabels(expected: string[]): Promise<void> {
  const deadline = Date.now() + WAIT_MS;
  let labels: string[] = [];
  while (Date.now() < deadline) {
    labels = await cardLabels();
    if (JSON.stringify(labels) === JSON.stringify(expected)) return;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(labels, expected);
}

before(async () => {
  vexlo = await startVexlo({ name: 'snippets' });
  await vexlo.ipc('save_snippet_group', { input: { name: '工作' } });
  const [group] = await vexlo.ipc<{ id: number }[]>('get_snippet_groups');
  await vexlo.ipc('save_snippet', { input: { groupId: group.id, title: '会议地址', content: '北京市海淀区中关村大街 1 号' } });
  await vexlo.ipc('save_snippet', { input: { title: '', content: '祝您生活愉快！\n第二行' } });
  page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 420, height: 640 });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  await page.getByRole('tab', { name: '常用语' }).click();
  await waitForLabels(['祝您生活愉快！', '会议地址']);
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('a snippet made in the dialog is stored and listed first', async () => {
  await panel().getByRole('button', { name: '新建', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '新建常用语' });
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByText('内容不能为空').waitFor();

  await dialog.getByLabel('标题').fill('  签名  ');
  await dialog.getByLabel('内容').fill('此致\n敬礼');
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await waitForLabels(['签名', '祝您生活愉快！', '会议地址']);

  const stored = await vexlo.ipc<{ title: string; content: string; group_id: number | null }[]>('get_snippets');
  assert.deepEqual(stored[0], { ...stored[0], title: '签名', content: '此致\n敬礼', group_id: null });
  await panel().getByText('3 条', { exact: true }).waitFor();
});

test('the snippet dialog opens with the focus in its content, and its close button has a name', async () => {
  await panel().getByRole('button', { name: '新建', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '新建常用语' });
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
  assert.equal(await dialog.getByLabel('内容').evaluate((el) => el === document.activeElement), true);
  await dialog.getByRole('button', { name: '关闭' }).click();
  await dialog.waitFor({ state: 'hidden' });
});

test('text, pinyin and pinyin initials in the search box filter the snippets', async () => {
  const search = panel().locator('input[name="snippets-search"]');
  for (const [query, expected] of [
    ['hyd', ['会议地址']],
    ['zhongguancun', ['会议地址']],
    ['shqm', []],
    ['此致', ['签名']],
    ['qm jl', ['签名']],
  ] as const) {
    await search.fill(query);
    await waitForLabels([...expected]);
  }
  await panel().getByText('未找到匹配的常用语').waitFor({ state: 'detached' });
  await search.fill('不存在的词');
  await panel().getByText('未找到匹配的常用语').waitFor();
  await panel().getByTitle('清空').click();
  await waitForLabels(['签名', '祝您生活愉快！', '会议地址']);
});

test('clicking a snippet pastes its text into the window in front', async () => {
  const hwnd = await addForegroundWindow(vexlo);
  await panel().locator('.snippet-row', { hasText: '会议地址' }).locator('.snippet-row-label').click();
  assert.deepEqual(await waitForPastes(vexlo, WAIT_MS), [{ hwnd, text: '北京市海淀区中关村大街 1 号' }]);
});

test('a snippet dragged out of the panel pastes into the window under the mouse', async () => {
  await page.getByRole('tab', { name: '常用语' }).click();
  interface SimWindow {
    hwnd: number;
    title: string;
    label: string | null;
    x: number;
    y: number;
    width: number;
    height: number;
  }
  const { state } = await vexlo.sim<{ state: { windows: SimWindow[] } }>('state');
  const notepad = state.windows.find((w) => w.title === '记事本')!;
  const panelWindow = state.windows.find((w) => w.label === 'main')!;
  // A point of the foreign window that the panel does not cover.
  const target = { x: notepad.x + 10, y: notepad.y + notepad.height - 10 };
  const inPanel = (w: SimWindow) => target.x >= w.x && target.x < w.x + w.width && target.y >= w.y && target.y < w.y + w.height;
  assert.equal(inPanel(panelWindow), false);

  // The paste click above left a session armed that the simulated mouse never saw released.
  await vexlo.sim('mouse', { button: 'left', action: 'up', x: 0, y: 0 });
  // The user's press on the card, as the desktop sees it and as the page does.
  await vexlo.sim('mouse', { button: 'left', action: 'down', x: panelWindow.x + 200, y: panelWindow.y + 130 });
  const card = panel().locator('.snippet-row', { hasText: '签名' });
  const box = (await card.locator('.snippet-row-label').boundingBox())!;
  await page.mouse.move(box.x + 10, box.y + box.height / 2);
  await page.mouse.down();
  const hint = page.locator('.drag-paste-hint.is-outside');
  for (let i = 0; i < 100 && !(await hint.isVisible()); i++) {
    await vexlo.sim('mouse', { button: 'left', action: 'move', x: target.x + (i % 2), y: target.y });
    await page.waitForTimeout(100);
  }
  assert.equal(await hint.locator('.drag-paste-hint-source').textContent(), '常用语 · 签名');
  assert.match((await card.getAttribute('class')) ?? '', /is-drag-source/);

  await vexlo.sim('mouse', { button: 'left', action: 'up', x: target.x, y: target.y });
  await page.mouse.up();
  const pastes = await waitForPastes(vexlo, WAIT_MS, 2);
  assert.deepEqual(pastes[1], { hwnd: notepad.hwnd, text: '此致\n敬礼' });
  await hint.waitFor({ state: 'detached', timeout: WAIT_MS });
});

test('a group deleted with two clicks leaves its snippets ungrouped', async () => {
  // The paste above sent the panel back to the history tab.
  await page.getByRole('tab', { name: '常用语' }).click();
  const groupRow = panel().locator('.snippet-filter', { hasText: '工作' });
  await groupRow.click();
  await waitForLabels(['会议地址']);

  await groupRow.hover();
  const remove = groupRow.getByTitle('删除分组（条目移入未分组）');
  await remove.click();
  await remove.locator('xpath=self::*[@data-armed]').waitFor();
  assert.equal((await vexlo.ipc<unknown[]>('get_snippet_groups')).length, 1);
  await remove.click();

  await groupRow.waitFor({ state: 'detached' });
  // The filter falls back to all snippets, where the former group's snippet shows as ungrouped.
  await waitForLabels(['签名', '祝您生活愉快！', '会议地址']);
  await panel().locator('.snippet-row', { hasText: '会议地址' }).getByText('未分组').waitFor();
  assert.deepEqual(await vexlo.ipc('get_snippet_groups'), []);
});

test('screenshots of the snippets panel in the light and dark themes', async () => {
  await panel().getByRole('button', { name: '新建分组' }).click();
  const dialog = page.getByRole('dialog', { name: '新建分组' });
  await dialog.getByPlaceholder('分组名称').fill('常用回复');
  await dialog.getByPlaceholder('分组名称').press('Enter');
  await dialog.waitFor({ state: 'hidden' });
  await panel().locator('.snippet-filter', { hasText: '常用回复' }).waitFor();
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.getAttribute('data-mantine-color-scheme') === s, scheme);
    await page.mouse.move(0, 0);
    await vexlo.screenshot(page, `snippets-panel-${scheme}`);
  }
});

test('clearing all data empties the panel and closes an open dialog', async () => {
  await panel().getByRole('button', { name: '新建', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '新建常用语' });
  await dialog.waitFor();
  await vexlo.ipc('clear_all_data');
  await dialog.waitFor({ state: 'hidden' });
  await panel().getByText('还没有常用语，点击"新建"添加').waitFor();
  await panel().getByText('0 条', { exact: true }).waitFor();
  assert.equal(await panel().locator('.snippet-filter', { hasText: '常用回复' }).count(), 0);
});
