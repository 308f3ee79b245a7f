// The main panel against the running program: copies made by another program appear at once, the
// pinyin search filters, a favorite is filed into a new category, and a click pastes into the
// window the user works in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { addForegroundWindow, boxesOverlap, startVexlo, waitForPastes, type Vexlo, WAIT_MS } from './harness.ts';

const TEXTS = ['你好世界', '剪贴板测试', '苹果香蕉'];

let vexlo: Vexlo;
let page: Page;

const clipboardCards = () => page.locator('[data-tab="clipboard"] .vx-card');
const favoriteCards = () => page.locator('[data-tab="favorites"] .vx-card');
const cardTexts = (tab: 'clipboard' | 'favorites') => page.locator(`[data-tab="${tab}"] .vx-card .vx-card-text`).allTextContents();

async function waitForCardTexts(tab: 'clipboard' | 'favorites', expected: string[]): Promise<void> {
  const deadline = Date.now() + WAIT_MS;
  let texts: string[] = [];
  while (Date.now() < deadline) {
    texts = await cardTexts(tab);
    if (JSON.stringify(texts) === JSON.stringify(expected)) return;
    await page.waitForTimeout(100);
  }
  assert.deepEqual(texts, expected);
}

// Notices of commands the core does not carry yet (drag-paste) must not cover the screenshots.
async function dismissNotices(): Promise<void> {
  const notices = page.locator('.mantine-Notification-root');
  for (let i = 0; i < 10 && (await notices.count()) > 0; i++) {
    await notices.first().locator('.mantine-Notification-closeButton').click().catch(() => {});
    await page.waitForTimeout(300);
  }
}

before(async () => {
  vexlo = await startVexlo({ name: 'main-panel' });
  page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 400, height: 640 });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
  await page.getByText('复制一些内容开始使用吧').waitFor({ timeout: WAIT_MS });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('copies made by another program appear newest first without a reload', async () => {
  const shown: string[] = [];
  for (const text of TEXTS) {
    await vexlo.sim('copy', { text });
    shown.unshift(text);
    // One copy at a time: the monitor may fold copies that follow each other too quickly.
    await waitForCardTexts('clipboard', shown);
  }
  assert.deepEqual(await cardTexts('clipboard'), [...TEXTS].reverse());
  await page.getByText('已加载 3 条', { exact: false }).waitFor();
});

test('pinyin initials in the search box filter the list', async () => {
  const search = page.locator('[data-tab="clipboard"] input[name="clipboard-search"]');
  await search.click();
  await search.fill('jtb');
  await waitForCardTexts('clipboard', ['剪贴板测试']);
  await page.getByText('已加载 1 条（筛选中）').waitFor();

  await page.locator('[data-tab="clipboard"]').getByTitle('清空搜索').click();
  await waitForCardTexts('clipboard', [...TEXTS].reverse());
});

test('a starred entry is filed into a new category', async () => {
  const card = clipboardCards().filter({ hasText: '苹果香蕉' });
  await card.hover();
  await card.getByTitle('收藏', { exact: true }).click();
  await card.getByTitle('取消收藏').waitFor();

  await page.getByRole('tab', { name: '收藏' }).click();
  await waitForCardTexts('favorites', ['苹果香蕉']);

  await favoriteCards().first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: '设置分类' }).click();
  const dialog = page.getByRole('dialog', { name: '设置分类' });
  await dialog.getByPlaceholder('新建分类名称').fill('水果');
  await dialog.getByRole('button', { name: '添加' }).click();
  // The new group is chosen in the selector at once.
  const select = await dialog.getByLabel('分类', { exact: true }).elementHandle();
  await page.waitForFunction((el) => (el as HTMLSelectElement).selectedOptions[0]?.textContent === '水果', select, {
    timeout: WAIT_MS,
  });
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.waitFor({ state: 'hidden' });

  await favoriteCards().first().getByTitle('分类：水果').waitFor({ timeout: WAIT_MS });
  const groups = await vexlo.ipc<{ id: number; name: string; count: number }[]>('get_favorite_groups');
  assert.deepEqual(
    groups.map((g) => [g.name, g.count]),
    [['水果', 1]],
  );

  await page.locator('[data-testid="favorite-category-bar"]').getByRole('button', { name: '水果' }).click();
  await waitForCardTexts('favorites', ['苹果香蕉']);
  await page.getByRole('tab', { name: '剪贴板' }).click();
});

test('a long category name ends in an ellipsis inside its chip, with the whole name as its title', async () => {
  await page.getByRole('tab', { name: '收藏' }).click();
  const bar = page.locator('[data-testid="favorite-category-bar"]');
  const name = '非常非常长的收藏分类名称用来检查截断效果';
  await bar.getByTitle('新增分类').click();
  await bar.getByPlaceholder('分类名称').fill(name);
  await bar.getByPlaceholder('分类名称').press('Enter');
  const chip = bar.getByTitle(name);
  await chip.waitFor({ timeout: WAIT_MS });
  const cut = await chip.evaluate((button) => {
    // The innermost element that holds the name is the one that must cut it.
    let el = button as HTMLElement;
    while (el.children.length === 1) el = el.children[0] as HTMLElement;
    return {
      overflowing: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow === 'ellipsis',
      inside: el.getBoundingClientRect().right <= button.getBoundingClientRect().right,
    };
  });
  assert.deepEqual(cut, { overflowing: true, ellipsis: true, inside: true });
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await vexlo.screenshot(page, `main-panel-long-category-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.getByRole('tab', { name: '剪贴板' }).click();
});

test('clicking an entry pastes it into the window in front', async () => {
  const hwnd = await addForegroundWindow(vexlo);
  await clipboardCards().filter({ hasText: '你好世界' }).locator('.vx-card-meta').click();
  assert.deepEqual(await waitForPastes(vexlo, WAIT_MS), [{ hwnd, text: '你好世界' }]);
});

test('the recent-passwords popover closes on Escape and on a press anywhere outside it, a card included', async () => {
  const popover = page.getByTestId('recent-passwords');
  const outside: [string, () => Promise<void>][] = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['a card', () => clipboardCards().first().locator('.vx-card-meta').click()],
    ['the search box', () => page.locator('[data-tab="clipboard"] input[name="clipboard-search"]').click()],
  ];
  for (const [what, close] of outside) {
    await page.getByRole('button', { name: '最近使用的密码' }).click();
    await popover.waitFor({ timeout: WAIT_MS });
    await close();
    await popover.waitFor({ state: 'hidden', timeout: WAIT_MS }).catch(() => assert.fail(`${what} left the popover open`));
  }
});

test('the scroll buttons and the drag hint leave the last card and the counts line readable', async () => {
  await page.getByRole('tab', { name: '剪贴板' }).click();
  const long = (i: number) => `长条目 ${i} ${'很长的一段文字 '.repeat(12)}`;
  for (let i = 0; i < 8; i++) {
    await vexlo.sim('copy', { text: long(i) });
    await clipboardCards().filter({ hasText: `长条目 ${i} ` }).waitFor({ timeout: WAIT_MS });
  }
  const scroller = page.locator('[data-tab="clipboard"] .vx-list-scroll');
  await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
  const toTop = page.locator('[data-tab="clipboard"]').getByTitle('回到顶部（最新条目）');
  await toTop.waitFor();
  assert.equal(boxesOverlap(await toTop.boundingBox(), await clipboardCards().last().boundingBox()), false);

  await toTop.click();
  await page.waitForFunction(() => document.querySelector('[data-tab="clipboard"] .vx-list-scroll')?.scrollTop === 0);
  const source = clipboardCards().first();
  await source.getByText('长条目 7').waitFor();
  // The desktop's mouse hook sees a press before the page does: the simulated button goes down over the
  // panel, then the page's press asks for the session (a session whose button is already up ends at once).
  const { state } = await vexlo.sim<{ state: { windows: { label: string | null; x: number; y: number }[] } }>('state');
  const panel = state.windows.find((w) => w.label === 'main')!;
  await vexlo.sim('mouse', { button: 'left', action: 'down', x: panel.x + 20, y: panel.y + 20 });
  const box = (await source.locator('.vx-card-meta').boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // The pointer leaves the panel; moves count once the core holds the new session.
  const hint = page.locator('.drag-paste-hint.is-outside');
  for (let i = 0; i < 100 && !(await hint.isVisible()); i++) {
    await vexlo.sim('mouse', { button: 'left', action: 'move', x: 1500 + (i % 2), y: 900 });
    await page.waitForTimeout(100);
  }
  const chip = hint.locator('.drag-paste-hint-source');
  assert.match((await chip.textContent()) ?? '', /^文本 · 长条目 7/);
  assert.ok((await chip.boundingBox())!.width > 60, 'the source chip shows its label');
  const label = await chip.evaluate((el) => ({ title: el.getAttribute('title'), text: el.textContent, cut: el.scrollWidth > el.clientWidth }));
  assert.deepEqual(label, { title: label.text, text: label.text, cut: true }, 'the cut label is whole in the tooltip');
  const counts = page.locator('[data-tab="clipboard"] [data-testid="history-counts"]');
  assert.equal(boxesOverlap(await hint.boundingBox(), await counts.boundingBox()), false);
  await vexlo.screenshot(page, 'main-panel-drag-hint');

  // Released back over the panel: the drag ends without pasting.
  await vexlo.sim('mouse', { button: 'left', action: 'move', x: panel.x + 20, y: panel.y + 20 });
  await vexlo.sim('mouse', { button: 'left', action: 'up', x: panel.x + 20, y: panel.y + 20 });
  await page.mouse.up();
  await hint.waitFor({ state: 'detached', timeout: WAIT_MS });
});

test('screenshots of the panel in the light and dark themes', async () => {
  await page.getByRole('tab', { name: '剪贴板' }).click();
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.getAttribute('data-mantine-color-scheme') === s, scheme);
    await page.mouse.move(0, 0);
    await dismissNotices();
    await vexlo.screenshot(page, `main-panel-${scheme}`);
  }
});
