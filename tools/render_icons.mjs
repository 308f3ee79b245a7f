// Renders ui/public/icons/icon.svg to the PNG sizes the tray, the windows and the pages use, and
// packs the small ones into favicon.ico (PNG entries). Run after changing the drawing:
//   node tools/render_icons.mjs        (needs ui/node_modules and Debian's chromium)
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'ui/package.json'));
const { chromium } = require('playwright-core');

const iconsDir = path.join(root, 'ui/public/icons');
const svg = fs.readFileSync(path.join(iconsDir, 'icon.svg'), 'utf8');
const SIZES = [16, 24, 32, 48, 64, 128, 256];
const ICO_SIZES = [16, 24, 32, 48, 64, 256];

function ico(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, e);
    header.writeUInt8(size >= 256 ? 0 : size, e + 1);
    header.writeUInt8(0, e + 2); // no palette
    header.writeUInt8(0, e + 3);
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(data.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...pngs.map((p) => p.data)]);
}

const browser = await chromium.launch({ executablePath: process.env.VEXLO_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage();
  const rendered = [];
  for (const size of SIZES) {
    await page.setViewportSize({ width: size, height: size });
    const sized = svg.replace(/width="256" height="256"/, `width="${size}" height="${size}"`);
    await page.setContent(`<html><body style="margin:0;background:transparent">${sized}</body></html>`);
    const data = await page.locator('svg').screenshot({ omitBackground: true });
    fs.writeFileSync(path.join(iconsDir, `icon-${size}.png`), data);
    rendered.push({ size, data });
  }
  const icoPngs = rendered.filter((r) => ICO_SIZES.includes(r.size));
  fs.writeFileSync(path.join(root, 'ui/public/favicon.ico'), ico(icoPngs));
} finally {
  await browser.close();
}
