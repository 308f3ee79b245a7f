// The preview window end to end: an entry opened from the core shows in the preview page, its files
// load through the clip-preview scheme, and nothing else does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { boxesOverlap, clipboardText, startVexlo, type Vexlo, WAIT_MS } from './harness.ts';

const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==',
  'base64',
);

let vexlo: Vexlo;
let folder: string;

before(async () => {
  vexlo = await startVexlo({ name: 'preview' });
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-preview-'));
});

after(async () => {
  fs.rmSync(folder, { recursive: true, force: true });
  if (!vexlo) return;
  const exit = await vexlo.stop();
  assert.deepEqual(exit, { code: 0, signal: null });
});

// Copies until the entry is recorded: a copy made while the monitor is still starting is not seen.
type Listed = { id: number; content_type: string };

// The entry the copy made: newer than every entry before it (an earlier test's entry of the same type
// must not be taken for it while the capture is still on its way).
async function copyAndFind(copy: Record<string, unknown>, contentType: string): Promise<number> {
  const before = await vexlo.ipc<Listed[]>('get_clipboard_history', { options: { limit: 50 } });
  const newest = Math.max(0, ...before.map((r) => r.id));
  for (let i = 0; i < 100; i += 1) {
    if (i % 10 === 0) await vexlo.sim('copy', copy);
    const list = await vexlo.ipc<Listed[]>('get_clipboard_history', {
      options: { limit: 5 },
    });
    const hit = list.find((r) => r.content_type === contentType && r.id > newest);
    if (hit) return hit.id;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no ${contentType} entry recorded`);
}

async function openPreview(recordId: number): Promise<Page> {
  await vexlo.ipc('open_preview', { recordId });
  return vexlo.openWindowPage('preview');
}

test('a files entry shows its picture and Markdown through the preview', async () => {
  const picture = path.join(folder, 'pic.png');
  const notes = path.join(folder, 'README.md');
  fs.writeFileSync(picture, PIXEL_PNG);
  fs.writeFileSync(notes, '# 标题\n正文');
  const page = await openPreview(await copyAndFind({ files: [picture, notes], cut: false }, 'files'));

  await page.getByText(`1. pic.png · ${PIXEL_PNG.length} B`).waitFor();
  await page.locator('.tv-markdown-file h1', { hasText: '标题' }).waitFor();
  const width = await page
    .locator('img.tv-file-media')
    .evaluate((img: HTMLImageElement) =>
      img.complete && img.naturalWidth > 0
        ? img.naturalWidth
        : new Promise<number>((resolve) => {
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve(-1);
          }),
    );
  assert.equal(width, 1);

  // A file the preview does not show is refused by the scheme.
  const other = path.join(folder, 'other.png');
  fs.writeFileSync(other, PIXEL_PNG);
  const loaded = await page.evaluate(
    (p) =>
      new Promise<string>((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = window.__VexloFileUrl(p);
      }),
    other,
  );
  assert.equal(loaded, 'refused');
  await vexlo.screenshot(page, 'files');
  await page.close();
});

test('a JSON text opens the JSON viewer, which shows and copies every digit of numbers a double cannot hold', async () => {
  const page = await openPreview(await copyAndFind({ text: '{"id": 12345678901234567890, "name": "vexlo", "list": [1e400]}' }, 'text'));
  await page.getByText('JSON 预览').waitFor();
  const treeRow = (key: string) => page.locator('.jv-row', { has: page.locator(':scope > .jv-key', { hasText: `${key}:` }) });
  await treeRow('id').locator('.jv-number', { hasText: /^12345678901234567890$/ }).waitFor();
  for (const [key, copied] of [
    ['id', '12345678901234567890'],
    ['list', '[\n  1e400\n]'],
  ]) {
    await treeRow(key).hover();
    await treeRow(key).getByRole('button', { name: '复制此值' }).click();
    let text = await clipboardText(vexlo);
    for (let i = 0; i < 50 && text !== copied; i++) {
      await page.waitForTimeout(100);
      text = await clipboardText(vexlo);
    }
    assert.equal(text, copied);
  }

  await page.getByText('图', { exact: true }).click();
  await page.locator('.jv-card-row', { hasText: 'id' }).getByText('12345678901234567890', { exact: true }).waitFor();
  await page.getByText('文本', { exact: true }).click();
  await page.getByText('"id": 12345678901234567890').waitFor();
  await page.getByText('1e400', { exact: true }).waitFor();
  await vexlo.screenshot(page, 'json');
  await page.close();
});

test('a Markdown file card fills the window above its file line, scrolls inside and breaks no page policy', async () => {
  const file = path.join(folder, '说明.md');
  const rows = Array.from({ length: 30 }, (_, i) => `第 ${i + 1} 段，[链接](https://example.com/${i})`);
  fs.writeFileSync(
    file,
    [
      '# 说明',
      '| 名称 | 说明 | 备注 |\n|---|---|---|\n| 很长很长的第一列 | 很长很长很长的第二列 | 很长很长很长的第三列 |',
      '```c\nint main(void) { return 0; }\n```',
      ...rows,
    ].join('\n\n'),
  );
  const recordId = await copyAndFind({ files: [file], cut: false }, 'files');
  const violations: string[] = [];
  await vexlo.ipc('open_preview', { recordId });
  const page = await vexlo.openWindowPage('preview', {
    beforeLoad: async (p) => {
      p.on('console', (m) => {
        if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) violations.push(m.text());
      });
      await p.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) => console.error(`Content Security Policy: ${e.violatedDirective}`));
      });
    },
  });
  await page.setViewportSize({ width: 480, height: 360 });
  const rendered = page.locator('.tv-markdown-file');
  await rendered.locator('pre code').first().waitFor();
  await page.waitForTimeout(500);
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    const body = (await page.locator('.tv-body').boundingBox())!;
    const card = (await page.locator('.tv-file-card').boundingBox())!;
    const text = (await rendered.boundingBox())!;
    const line = (await page.locator('.tv-file-line').boundingBox())!;
    const gap = line.y - (text.y + text.height);
    assert.ok(gap >= 4 && gap <= 16, `${gap} px between the text and the file line`);
    // The card takes the window's height (less the body's bottom margin); the text all of the card but the line.
    assert.ok(body.y + body.height - (card.y + card.height) <= 12, `card ends ${body.y + body.height - (card.y + card.height)} px above the body's end`);
    assert.ok(text.height >= card.height - line.height - 40, `text ${text.height} px high in a card of ${card.height}`);
    assert.ok(await rendered.evaluate((el) => el.scrollHeight > el.clientHeight), 'the text scrolls inside the card');
    await vexlo.screenshot(page, `markdown-file-${scheme}`);
  }
  assert.deepEqual(violations, []);
  await page.close();
});

// WCAG contrast of a CSS rgb() colour against the dark theme's window colour (32, 32, 32).
function contrastOnDark(color: string): number {
  const [r, g, b] = (color.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);
  const channel = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (x: number, y: number, z: number) => 0.2126 * channel(x) + 0.7152 * channel(y) + 0.0722 * channel(z);
  return (luminance(r, g, b) + 0.05) / (luminance(32, 32, 32) + 0.05);
}

test("the viewer's notices leave the title row and its buttons in sight", async () => {
  const cases = [
    {
      name: 'format',
      text: 'const  answer={a:1,b:[2,3]};\nexport default answer;',
      act: (page: Page) => page.getByRole('button', { name: '格式化', exact: true }).click(),
      notice: '格式化完成',
    },
    {
      name: 'json-node-copy',
      text: '{"name": "vexlo", "size": 3}',
      act: async (page: Page) => {
        const row = page.locator('.jv-row', { has: page.locator(':scope > .jv-key', { hasText: 'name:' }) });
        await row.hover();
        await row.getByRole('button', { name: '复制此值' }).click();
      },
      notice: '已复制节点值',
    },
    {
      name: 'link-open',
      text: 'https://example.com/a?b=1',
      act: (page: Page) => page.getByRole('button', { name: '打开链接', exact: true }).click(),
      notice: '已在浏览器打开链接',
    },
  ];
  for (const c of cases) {
    const page = await openPreview(await copyAndFind({ text: c.text }, 'text'));
    await page.setViewportSize({ width: 480, height: 360 });
    await c.act(page);
    const notice = page.locator('.mantine-Notification-root', { hasText: c.notice });
    await notice.waitFor({ timeout: WAIT_MS });
    // The title row: the title, its summary line and the buttons beside them.
    assert.equal(boxesOverlap(await notice.boundingBox(), await page.locator('.tv-header').boundingBox()), false, c.name);
    await vexlo.screenshot(page, `notice-${c.name}`);
    await page.close();
  }
});

test('highlighted code keeps readable colours in the dark and night themes', async () => {
  const page = await openPreview(await copyAndFind({ text: 'const greeting = "hello";\nexport default greeting;' }, 'text'));
  await page.setViewportSize({ width: 480, height: 360 });
  const string = page.locator('.hljs-string').first();
  const settings = await vexlo.ipc<Record<string, unknown>>('get_settings');
  try {
    for (const theme of ['dark', 'night']) {
      await vexlo.ipc('save_settings', { settings: { ...settings, theme } });
      await page.waitForFunction((t) => document.documentElement.getAttribute('data-app-theme') === t, theme);
      const ratio = contrastOnDark(await string.evaluate((el) => getComputedStyle(el).color));
      assert.ok(ratio >= 4.5, `${theme}: string contrast ${ratio.toFixed(2)}`);
      await vexlo.screenshot(page, `code-${theme}`);
    }
  } finally {
    await vexlo.ipc('save_settings', { settings });
  }
  await page.waitForFunction(() => document.documentElement.getAttribute('data-app-theme') === 'system');
  await vexlo.screenshot(page, 'code-light');
  await page.close();
});

test('the JSON edit view tells what is wrong in Chinese, in sight in the smallest window', async () => {
  const page = await openPreview(await copyAndFind({ text: '{"name": "测试", "list": [1, 2, {"deep": true}], "n": 1700000000}' }, 'text'));
  await page.setViewportSize({ width: 480, height: 360 });
  await page.getByText('JSON 预览').waitFor();
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.getByText('图', { exact: true }).click();
    const toggle = page.getByRole('button', { name: '展开为子卡片' }).first();
    const row = page.locator('.jv-card-row', { has: toggle });
    assert.equal(boxesOverlap(await toggle.boundingBox(), await row.locator('.jv-key').boundingBox()), false);
    const card = await page.locator('.jv-card').first().boundingBox();
    assert.ok(card && (await row.boundingBox())!.height <= card.height);
    const key = await row.locator('.jv-key').textContent();
    await toggle.click();
    await page.getByRole('button', { name: '折叠子卡片' }).first().waitFor();
    // The card just opened lies a column to the right, beyond a 480-pixel window: it is scrolled into sight.
    await page.waitForFunction((name) => {
      const graph = document.querySelector('.jv-graph')!.getBoundingClientRect();
      const card = Array.from(document.querySelectorAll('.jv-card')).find((c) => c.querySelector('.jv-card-name')?.textContent === name);
      const box = card?.getBoundingClientRect();
      return box !== undefined && box.left >= graph.left && box.right <= graph.right;
    }, key);
    await vexlo.screenshot(page, `json-graph-${scheme}`);
  }

  await page.getByText('编辑', { exact: true }).click();
  await page.getByLabel('编辑 JSON').fill('{"a": 1,, }');
  const status = page.getByText('✗ 第 1 行第 9 列：属性名须用双引号括起，此处却是“,”');
  await status.waitFor();
  assert.ok((await status.boundingBox())!.y + 10 <= 360, 'the status line is inside the window');
  await vexlo.screenshot(page, 'json-edit-dark');
  await page.getByLabel('编辑 JSON').fill('{"a": 1}');
  await page.getByText('✓ JSON 有效（修改实时生效到其他视图与复制）').waitFor();
  await page.emulateMedia({ colorScheme: 'light' });
  await vexlo.screenshot(page, 'json-edit-light');
  await page.close();
});
