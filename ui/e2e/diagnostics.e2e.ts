// The diagnostics window's page shows the report the core builds: serial number, component status and
// log findings.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startVexlo, type Vexlo } from './harness.ts';

let vexlo: Vexlo;

before(async () => {
  vexlo = await startVexlo({ name: 'diagnostics' });
});

after(async () => {
  if (vexlo) await vexlo.stop();
});

test('the diagnostics page shows the serial number, the components and the findings', async () => {
  const serial = await vexlo.ipc<string>('get_serial_number', {}, 'diagnostics');
  assert.match(serial, /^VX(-[0-9A-F]{4}){4}$/);
  const page = await vexlo.openWindowPage('diagnostics');
  await page.getByText('组件状态').waitFor();
  await page.getByText(serial).first().waitFor();
  await page.getByText('剪贴板监听').waitFor();
  await page.getByText('诊断结论').waitFor();
  assert.equal(await page.title(), '诊断恢复');
  await vexlo.screenshot(page, 'diagnostics-page');

  // The log-file card's icon buttons are reachable by their names.
  await page.getByRole('button', { name: '打开日志目录' }).waitFor();
  await page.getByRole('button', { name: '清空日志' }).click();
  const dialog = page.getByRole('dialog', { name: '清空运行日志' });
  await dialog.getByRole('button', { name: '取消' }).click();
  await dialog.waitFor({ state: 'hidden' });
});

test('long recent entries end in an ellipsis inside the window; an unknown build number is said so', async () => {
  const page = await vexlo.openWindowPage('diagnostics');
  await page.setViewportSize({ width: 540, height: 700 });
  await page.getByText('组件状态').waitFor();
  const long = `[clipboard] ${'读取剪贴板失败，稍后重试 '.repeat(12)}`;
  // The program's own report, with a bare version and long log entries in place of what this machine has.
  await page.route('**/ipc/get_diagnostic_report', async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    Object.assign(body.value.diag, { osName: '', osVersion: 'windows 10.0.' });
    Object.assign(body.value.diagnosis, {
      errorCount: 2,
      warnCount: 1,
      recent: [
        { time: '2026-12-14 10:00:00', level: 'ERROR', message: long, count: 2 },
        { time: '2026-12-14 10:05:00', level: 'WARN', message: `[net] ${'x'.repeat(300)}` },
      ],
    });
    await route.fulfill({ response, json: body });
  });
  await page.getByRole('button', { name: '重新扫描' }).click();
  await page.getByText('windows 10.0. · ', { exact: false }).first().waitFor();

  const rows = page.locator('.vx-diag-row');
  for (let i = 0; i < (await rows.count()); i++) {
    const box = (await rows.nth(i).boundingBox())!;
    assert.ok(box.x + box.width <= 540, `row ${i} ends inside the window`);
  }
  const message = page.locator('.vx-diag-row').getByText(long.slice(0, 20));
  const cut = await message.evaluate((el) => ({ overflowing: el.scrollWidth > el.clientWidth, overflow: getComputedStyle(el).textOverflow }));
  assert.deepEqual(cut, { overflowing: true, overflow: 'ellipsis' });
  await page.getByText('最近异常', { exact: true }).scrollIntoViewIfNeeded();
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await vexlo.screenshot(page, `diagnostics-recent-${scheme}`);
  }
  await page.close();
});
