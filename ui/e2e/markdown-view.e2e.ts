// Rendered Markdown in the preview window: the text viewer's Markdown view renders headings, lists,
// code and links, and nothing the Markdown carries runs script, even with the page's content
// security policy out of the way.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo } from './harness.ts';
import { FORBIDDEN_ELEMENTS, HOSTILE_NOTE } from './hostileMarkdown.ts';

const MARKDOWN = [
  '# 会议纪要',
  '',
  '- **时间**：周一上午',
  '- [链接](https://example.com/agenda)',
  '',
  '<img src="x-missing.png" onerror="window.__ran = (window.__ran || 0) + 1">',
  '<script>window.__ran = (window.__ran || 0) + 1</script>',
  '<a href="javascript:window.__ran=1">点我</a>',
  '',
  '```python',
  'print("合计", 1 + 2)',
  '```',
  '',
  '```echarts',
  '(window.__ran = (window.__ran || 0) + 1, {})',
  '```',
  '',
  HOSTILE_NOTE,
].join('\n');

let vexlo: Vexlo;
let page: Page;

// Copies `text`, waits until the history holds it and opens it in the preview window.
async function copyAndPreview(text: string): Promise<void> {
  let recordId: number | null = null;
  for (let i = 0; i < 100 && recordId === null; i++) {
    if (i % 10 === 0) await vexlo.sim('copy', { text });
    const list = await vexlo.ipc<{ id: number; content: string }[]>('get_clipboard_history', { options: { limit: 5 } });
    recordId = list.find((r) => r.content === text)?.id ?? null;
    if (recordId === null) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(recordId !== null, 'the Markdown text was not recorded');
  await vexlo.ipc('open_preview', { recordId });
}

before(async () => {
  vexlo = await startVexlo({ name: 'markdown-view' });
  await copyAndPreview(MARKDOWN);
  // Without the page's script policy, only the Markdown cleaning stands between the text and the page.
  page = await vexlo.openWindowPage('preview', { bypassCSP: true });
  await page.setViewportSize({ width: 720, height: 640 });
});

after(async () => {
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('the rendered view shows the Markdown and runs none of its script', async () => {
  // The hostile part (a style sheet) makes the text look like CSS: the user picks Markdown.
  await page.getByTitle('语言（自动识别，可手选覆盖）').click();
  await page.getByRole('option', { name: 'Markdown', exact: true }).click();
  await page.getByText('源码', { exact: true }).waitFor();
  await page.getByText('渲染', { exact: true }).click();
  const view = page.locator('.tv-markdown-rendered');
  await view.locator('h1', { hasText: '会议纪要' }).waitFor();
  await view.locator('h1', { hasText: '不可信的便签' }).waitFor();
  await view.locator('li strong', { hasText: '时间' }).waitFor();
  await view.locator('pre code.hljs').first().waitFor();

  // The broken picture has failed to load by now, so an error handler would have run.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.tv-markdown-rendered img')).every((img) => (img as HTMLImageElement).complete));
  const leftovers = await view.evaluate((root, forbidden) => ({
    forbidden: Array.from(root.querySelectorAll(forbidden)).map((el) => el.outerHTML.slice(0, 80)),
    scripts: root.querySelectorAll('script').length,
    handlers: Array.from(root.querySelectorAll('*')).filter((el) => Array.from(el.attributes).some((a) => a.name.startsWith('on'))).length,
    scriptLinks: Array.from(root.querySelectorAll('a')).filter((a) => /^\s*javascript:/i.test(a.getAttribute('href') ?? '')).length,
    charts: root.querySelectorAll('.language-echarts').length,
  }), FORBIDDEN_ELEMENTS);
  assert.deepEqual(leftovers, { forbidden: [], scripts: 0, handlers: 0, scriptLinks: 0, charts: 0 });
  // The chart block stays readable as code.
  await view.locator('pre code', { hasText: 'window.__ran' }).waitFor();
  assert.equal(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran), undefined);

  // A link opens through the core in the browser, not in the preview window.
  await view.getByRole('link', { name: '链接' }).click();
  const notice = page.getByText('已在浏览器打开链接');
  await notice.waitFor();
  assert.equal(page.url().includes('example.com'), false);
  const { state } = await vexlo.sim<{ state: { shell: { file: string }[] } }>('state');
  assert.deepEqual(
    state.shell.map((s) => s.file),
    ['https://example.com/agenda'],
  );
  await notice.waitFor({ state: 'hidden' });
});

test('screenshots of the rendered Markdown in the light and dark themes', async () => {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.getAttribute('data-mantine-color-scheme') === s, scheme);
    await page.locator('.tv-markdown-rendered h1').first().waitFor();
    await vexlo.screenshot(page, `text-viewer-markdown-${scheme}`);
  }
});

test('Markdown the engine cannot read shows as its text, with a note that says why', async () => {
  const unreadable = '- [ ] 交电费\n===\n|---|---|\n\n- 乙\n\n普通段落\n';
  await copyAndPreview(unreadable);
  const shown = await vexlo.openWindowPage('preview');
  await shown.setViewportSize({ width: 720, height: 640 });
  await shown.getByTitle('语言（自动识别，可手选覆盖）').click();
  await shown.getByRole('option', { name: 'Markdown', exact: true }).click();
  await shown.getByText('渲染', { exact: true }).click();
  const view = shown.locator('.tv-markdown-rendered');
  await view.getByRole('note').filter({ hasText: 'Markdown 引擎无法解析' }).waitFor();
  assert.equal(await view.locator('.tv-markdown-source').textContent(), unreadable);
  await vexlo.screenshot(shown, 'markdown-unreadable');
  await shown.close();
});
