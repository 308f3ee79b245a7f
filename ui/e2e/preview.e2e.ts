// The preview window end to end: an entry opened from the core shows in the preview page, its files
// load through the clip-preview scheme, and nothing else does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo } from './harness.ts';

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
async function copyAndFind(copy: Record<string, unknown>, contentType: string): Promise<number> {
  for (let i = 0; i < 100; i += 1) {
    if (i % 10 === 0) await vexlo.sim('copy', copy);
    const list = await vexlo.ipc<{ id: number; content_type: string }[]>('get_clipboard_history', {
      options: { limit: 5 },
    });
    const hit = list.find((r) => r.content_type === contentType);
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
  await page.locator('.tv-markdown-source', { hasText: '正文' }).waitFor();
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

test('a JSON text opens the JSON viewer', async () => {
  const page = await openPreview(await copyAndFind({ text: '{"id": 12345678901234567890, "name": "vexlo"}' }, 'text'));
  await page.getByText('JSON 预览').waitFor();
  await page.getByText('文本', { exact: true }).click();
  await page.getByText('"id": 12345678901234567890').waitFor();
  await vexlo.screenshot(page, 'json');
  await page.close();
});
