// The main panel's lists at full length: 10,000 history entries scroll to the last one with only the
// cards in view drawn, and a search afterwards answers at once; 100 favourite categories leave the
// favourites in sight. The entries come in as an earlier edition's store, imported at start.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo, WAIT_MS } from './harness.ts';

const ENTRIES = 10_000;
const CATEGORIES = 100;
// Cards drawn at a time: those in the panel's height and a few around them, far below the list's length.
const MAX_CARDS = 60;

let vexlo: Vexlo;
let page: Page;

function legacyStore(): string {
  const favoriteGroups = Array.from({ length: CATEGORIES }, (_, i) => ({ id: i + 1, name: `分类${i + 1}` }));
  const records = Array.from({ length: ENTRIES }, (_, i) => ({
    content: `条目 ${i} ${'内容'.repeat(i % 7)}`,
    // Recent, so that the clean-up by age keeps them.
    created_at: Date.now() - (ENTRIES - i) * 1000,
    ...(i % 50 === 0 ? { is_favorite: 1, favorite_group_id: (i / 50) % CATEGORIES + 1 } : {}),
  }));
  return JSON.stringify({ favoriteGroups, records });
}

before(async () => {
  vexlo = await startVexlo({
    name: 'long-lists',
    dataFiles: { 'clipboard-data.json': legacyStore(), 'settings.json': JSON.stringify({ maxItems: ENTRIES }) },
  });
  page = await vexlo.openWindowPage('main');
  await page.setViewportSize({ width: 400, height: 640 });
  await page.waitForSelector('html[data-vexlo-events="open"]', { state: 'attached' });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

const cards = (tab: string) => page.locator(`[data-tab="${tab}"] .vx-card`);

// The list is at its top and its first card shows `text`, whole, at the top of the view (after the
// cards drawn first have been measured).
async function atTop(tab: string, text: string) {
  const scroller = page.locator(`[data-tab="${tab}"] [data-testid="history-scroll"]`);
  await page.waitForTimeout(300);
  const [offset, view, first] = [await scroller.evaluate((el) => el.scrollTop), (await scroller.boundingBox())!, cards(tab).filter({ hasText: text }).first()];
  const box = (await first.boundingBox())!;
  assert.equal(offset, 0, `${tab} opened ${offset} px down`);
  assert.ok(box.y >= view.y - 1 && box.y < view.y + 40, `${tab}: the first card at ${box.y} px, the list at ${view.y} px`);
}

// The favourites' list has stopped moving: its scroll offset the same over several checks.
async function scrolledStill() {
  await page.waitForFunction(
    () => {
      const el = document.querySelector('[data-tab="favorites"] [data-testid="history-scroll"]');
      const seen = window as unknown as { __lastTops?: number[] };
      const tops = [...(seen.__lastTops ?? []), el?.scrollTop ?? -1].slice(-3);
      seen.__lastTops = tops;
      return tops.length === 3 && tops.every((t) => t === tops[0]);
    },
    null,
    { polling: 100, timeout: WAIT_MS },
  );
  await page.evaluate(() => delete (window as unknown as { __lastTops?: number[] }).__lastTops);
}

test('10,000 entries scroll to the last one with only the cards in view drawn; a search then answers', async () => {
  const counts = page.locator('[data-tab="clipboard"] [data-testid="history-counts"]');
  await page.waitForFunction((text) => document.querySelector('[data-tab="clipboard"] [data-testid="history-counts"]')?.textContent?.includes(text), `总条目 ${ENTRIES} 条`, { timeout: WAIT_MS }).catch(async (e) => {
    throw new Error(`${e}: ${await counts.textContent()}`);
  });
  const scroller = page.locator('[data-tab="clipboard"] [data-testid="history-scroll"]');
  let most = 0;
  const deadline = Date.now() + 5 * 60_000;
  while (!(await counts.textContent())?.startsWith(`已加载 ${ENTRIES} 条`) && Date.now() < deadline) {
    await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.waitForTimeout(50);
    most = Math.max(most, await cards('clipboard').count());
    assert.ok(most <= MAX_CARDS, `${most} cards drawn at once`);
  }
  assert.match((await counts.textContent()) ?? '', new RegExp(`^已加载 ${ENTRIES} 条`));
  // The oldest entry is the last card, in sight.
  await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
  const oldest = cards('clipboard').filter({ has: page.locator('.vx-card-text', { hasText: /^条目 0\s*$/ }) });
  await oldest.waitFor({ timeout: WAIT_MS });
  const [box, view] = [await oldest.boundingBox(), await scroller.boundingBox()];
  assert.ok(box!.y + box!.height <= view!.y + view!.height + 1 && box!.y >= view!.y - 1, 'the last card is in view');

  await page.locator('[data-tab="clipboard"] input[name="clipboard-search"]').fill('条目 9999');
  await cards('clipboard').filter({ hasText: '条目 9999' }).first().waitFor({ timeout: WAIT_MS });
  assert.ok((await cards('clipboard').count()) <= MAX_CARDS);
  // A new search starts at its top, with its best match first, wherever the list was scrolled.
  await atTop('clipboard', '条目 9999');
  await vexlo.screenshot(page, 'history-searched');
});

test('100 favourite categories scroll inside their bar and leave the first favourite in sight', async () => {
  await page.getByRole('tab', { name: '收藏' }).click();
  const first = cards('favorites').first();
  await first.waitFor({ timeout: WAIT_MS });
  // The newest favourite first, at the top of the list.
  await atTop('favorites', '条目 9950');
  const bar = page.getByTestId('favorite-category-bar');
  await bar.getByText(`分类${CATEGORIES}`).waitFor({ state: 'attached', timeout: WAIT_MS });
  const [card, barBox, viewport] = [await first.boundingBox(), await bar.boundingBox(), page.viewportSize()];
  assert.ok(barBox!.height <= 100, `the category bar is ${barBox!.height} px high`);
  assert.ok(card!.y + card!.height <= viewport!.height, `the first favourite ends at ${card!.y + card!.height} px`);
  // The last category is reached by scrolling the bar.
  await bar.getByText(`分类${CATEGORIES}`).scrollIntoViewIfNeeded();
  await bar.getByText(`分类${CATEGORIES}`).click();
  await cards('favorites').first().waitFor({ timeout: WAIT_MS });
  // Adding, renaming and deleting stay in sight wherever the categories are scrolled to.
  for (const top of [0, 1e6]) {
    await bar.locator('.vx-category-chips').evaluate((el, y) => (el.scrollTop = y), top);
    const shown = (await bar.boundingBox())!;
    for (const control of [bar.getByRole('button', { name: '新增' }), bar.getByTitle('重命名分类'), bar.getByTitle(/^删除分类/)]) {
      const box = (await control.boundingBox())!;
      assert.ok(box.y >= shown.y && box.y + box.height <= shown.y + shown.height, `${await control.textContent()} at ${box.y} px, bar ${shown.y}–${shown.y + shown.height} px`);
    }
  }
  await vexlo.screenshot(page, 'favorites-many-categories');

  // Scrolled down the whole list, a pin or a delete leaves the view where it was: the card under the
  // pointer goes (to the top, or away) and a neighbour takes its place, the others stay put.
  await bar.getByText('全部', { exact: true }).click();
  await atTop('favorites', '条目 9950');
  const scroller = page.locator('[data-tab="favorites"] [data-testid="history-scroll"]');
  const favCounts = page.locator('[data-tab="favorites"] [data-testid="history-counts"]');
  // Every favourite loaded (past the first page), then the view well into the second page.
  const favorites = ENTRIES / 50;
  const deadline = Date.now() + WAIT_MS;
  while (!(await favCounts.textContent())?.startsWith(`已加载 ${favorites} 条`) && Date.now() < deadline) {
    await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await page.waitForTimeout(50);
  }
  assert.match((await favCounts.textContent()) ?? '', new RegExp(`^已加载 ${favorites} 条`));
  await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight - 3 * el.clientHeight));
  await scrolledStill();
  const view = (await scroller.boundingBox())!;
  const pointer = { x: view.x + view.width / 2, y: view.y + view.height / 2 };
  // The entry of the card under the pointer, by its number (its text may end in a space), and whether it
  // shows itself pinned.
  const cardAt = () =>
    page.evaluate(({ x, y }) => {
      const card = document.elementFromPoint(x, y)?.closest('.vx-card');
      const entry = /条目 (\d+)/.exec(card?.querySelector('.vx-card-text')?.textContent ?? '')?.[1] ?? null;
      return { entry, pinned: card?.classList.contains('is-pinned') ?? false };
    }, pointer);
  for (const action of ['置顶', '删除']) {
    // The pointer first: the card under it shows its buttons, which may make it taller.
    await page.mouse.move(pointer.x, pointer.y);
    await scrolledStill();
    const before = await scroller.evaluate((el) => el.scrollTop);
    const { entry } = await cardAt();
    assert.ok(entry, 'a card under the pointer');
    const card = cards('favorites').filter({ has: page.locator('.vx-card-text', { hasText: new RegExp(`^条目 ${entry}(\\s|$)`) }) });
    await card.getByRole('button', { name: action, exact: true }).click();
    if (action === '删除') await card.getByRole('button', { name: '再次点击确认删除' }).click();
    // Done when the card has gone from under the pointer or shows itself pinned.
    await page.waitForFunction(
      ({ x, y, entry }) => {
        const under = document.elementFromPoint(x, y)?.closest('.vx-card');
        return !new RegExp(`^条目 ${entry}(\\s|$)`).test(under?.querySelector('.vx-card-text')?.textContent ?? '') || under!.classList.contains('is-pinned');
      },
      { ...pointer, entry },
      { timeout: WAIT_MS },
    );
    await scrolledStill();
    const after = await scroller.evaluate((el) => el.scrollTop);
    assert.ok(Math.abs(after - before) < 200, `${action}: the view moved from ${before} to ${after} px`);
  }
  // Back on the history, its list is where it was left: at the top of the search's answers.
  await page.getByRole('tab', { name: '剪贴板' }).click();
  await atTop('clipboard', '条目 9999');
});
