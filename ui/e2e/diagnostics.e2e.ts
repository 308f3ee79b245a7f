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
});
