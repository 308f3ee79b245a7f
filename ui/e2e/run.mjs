// `npm run e2e`: the browser tests against the built program, one file after the other.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const e2eDir = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(e2eDir, '..');

if (process.env.VEXLO_E2E !== '1') {
  console.log('e2e: skipped (VEXLO_E2E not set)');
  process.exit(0);
}

const exe = process.env.VEXLO_EXE ?? path.resolve(uiDir, '../build/vexlo');
if (!fs.existsSync(exe)) {
  console.error(`e2e: program not found at ${exe} (run make build, or set VEXLO_EXE)`);
  process.exit(1);
}

const only = process.argv.slice(2);
const windowsProgram = exe.toLowerCase().endsWith('.exe');
const files = fs
  .readdirSync(e2eDir)
  .filter((f) => f.endsWith('.e2e.ts'))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  // The Windows program (under Wine) has no sim control: only the files that never use it.
  .filter((f) => !windowsProgram || !/\.sim\b|__sim/.test(fs.readFileSync(path.join(e2eDir, f), 'utf8')))
  .sort()
  .map((f) => path.join('e2e', f));
if (files.length === 0) {
  console.error('e2e: no test files');
  process.exit(1);
}

const result = spawnSync(process.execPath, ['--import', 'tsx', '--test', '--test-concurrency=1', ...files], {
  cwd: uiDir,
  stdio: 'inherit',
  env: { ...process.env, VEXLO_EXE: exe },
});
process.exit(result.status ?? 1);
