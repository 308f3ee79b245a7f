// Pictures copied by another program: a large one shows in its card at once and is swapped for its
// thumbnail once that is made, without a reload.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';
import type { Page } from 'playwright-core';
import { startVexlo, type Vexlo, WAIT_MS } from './harness.ts';


let vexlo: Vexlo;
let page: Page;

function chunk(type: string, body: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, crc]);
}

// An opaque RGB picture: a blue band on the left, a diagonal gradient elsewhere.
function png(width: number, height: number): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const at = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const p = at + 1 + x * 3;
      const band = x < width / 5;
      rows[p] = band ? 30 : (x * 255) / width;
      rows[p + 1] = band ? 90 : (y * 255) / height;
      rows[p + 2] = band ? 200 : 120;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The width and height a PNG data URL's header states.
function size(url: string): { width: number; height: number } {
  const bytes = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

before(async () => {
  vexlo = await startVexlo({ name: 'image-capture' });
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

test('a large copied picture shows at once and then as its thumbnail', async () => {
  const picture = png(2400, 1200);
  const sources: string[] = [];
  // Every source the card's picture has had, from before the copy on.
  await page.evaluate(() => {
    const seen: string[] = ((window as unknown as { seenSources: string[] }).seenSources = []);
    new MutationObserver(() => {
      const img = document.querySelector<HTMLImageElement>('[data-tab="clipboard"] .vx-card .vx-card-image');
      if (img && seen[seen.length - 1] !== img.src) seen.push(img.src);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
  });
  await vexlo.sim('copy', { png_base64: picture.toString('base64') });
  const image = page.locator('[data-tab="clipboard"] .vx-card .vx-card-image');
  await page.waitForFunction(
    () => {
      const img = document.querySelector<HTMLImageElement>('[data-tab="clipboard"] .vx-card .vx-card-image');
      return !!img && img.complete && img.naturalWidth === 480;
    },
    undefined,
    { timeout: WAIT_MS },
  );
  sources.push(...(await page.evaluate(() => (window as unknown as { seenSources: string[] }).seenSources)));
  // The picture itself (stored as a PNG of its own, re-encoded from its pixels) may show first, unless
  // both announcements reach the page within one frame; nothing else shows.
  const thumbnail = sources[sources.length - 1];
  assert.ok(thumbnail.startsWith('data:image/png;base64,') && size(thumbnail).width === 480, 'its thumbnail last');
  const before = sources.slice(0, -1);
  assert.ok(before.length <= 1, `nothing else in between: ${before.length} sources before the thumbnail`);
  for (const full of before) assert.deepEqual(size(full), { width: 2400, height: 1200 }, 'the picture first');
  assert.equal(await image.count(), 1);
  assert.equal(await page.locator('.vx-card-image-broken').count(), 0);
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.getAttribute('data-mantine-color-scheme') === s, scheme);
    await vexlo.screenshot(page, `image-card-${scheme}`);
  }
});
