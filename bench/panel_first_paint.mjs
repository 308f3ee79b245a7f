// The main panel over a full history: the time from the page receiving its first history answer
// to the first card drawn, and the longest main-thread task, in a real browser (Debian's chromium).
// Usage: node bench/panel_first_paint.mjs <vexlo> <data folder with clipboard.db and settings.json>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../ui/package.json'));
const { chromium } = require('playwright-core');

const [exe, dataDir] = process.argv.slice(2);
if (!exe || !dataDir) {
  console.error('usage: node bench/panel_first_paint.mjs <vexlo> <data folder>');
  process.exit(2);
}
const RUNS = 7;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-panel-bench-'));
const data = path.join(root, 'localappdata', 'Vexlo', 'data');
fs.mkdirSync(data, { recursive: true });
for (const name of ['clipboard.db', 'clipboard.db-grams', 'settings.json']) fs.copyFileSync(path.join(dataDir, name), path.join(data, name));
for (const sub of ['sim', 'runtime']) fs.mkdirSync(path.join(root, sub));

const proc = spawn(exe, [], {
  env: {
    ...process.env,
    VEXLO_SIM_ROOT: path.join(root, 'sim'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    LOCALAPPDATA: path.join(root, 'localappdata'),
    VEXLO_SIM_CONTROL: '1',
  },
  stdio: ['ignore', 'pipe', 'ignore'],
});
const uiUrl = await new Promise((resolve, reject) => {
  let buffered = '';
  proc.stdout.on('data', (chunk) => {
    buffered += chunk.toString();
    const match = /Vexlo UI: (\S+)/.exec(buffered);
    if (match) resolve(match[1]);
  });
  proc.once('exit', () => reject(new Error('the program ended before printing its UI address')));
});
const pageUrl = new URL(uiUrl);
pageUrl.pathname = '/index.html';
pageUrl.searchParams.set('label', 'main');
pageUrl.hash = '#/';

// In the page: when the first history answer has been read, when the first card is in a drawn
// frame, and the longest task.
const probe = () => {
  const marks = { answer: null, card: null, longest: 0 };
  window.__panelMarks = marks;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) marks.longest = Math.max(marks.longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
  const fetch0 = window.fetch;
  window.fetch = async (...args) => {
    const response = await fetch0(...args);
    if (marks.answer === null && String(args[0]).includes('get_clipboard_history')) {
      const json = response.json.bind(response);
      response.json = async () => {
        const body = await json();
        if (marks.answer === null) marks.answer = performance.now();
        return body;
      };
    }
    return response;
  };
  new MutationObserver((_, observer) => {
    if (marks.answer !== null && document.querySelector('.vx-card')) {
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (marks.card = performance.now()), 0));
    }
  }).observe(document, { childList: true, subtree: true });
};

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const results = [];
try {
  const page = await browser.newPage({ viewport: { width: 400, height: 700 } });
  await page.addInitScript(probe);
  for (let i = 0; i < RUNS; i++) {
    await page.goto(pageUrl.toString());
    await page.waitForFunction(() => window.__panelMarks?.card != null, null, { timeout: 60_000 });
    const marks = await page.evaluate(() => window.__panelMarks);
    results.push({ firstCard: marks.card - marks.answer, fromNavigation: marks.card, longest: marks.longest });
  }
} finally {
  await browser.close();
  proc.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const row = (what, pick) =>
  console.log(`| panel: ${what} (first load; median and worst of ${RUNS}) | ${pick(results[0]).toFixed(0)} ms; ${median(results.map(pick)).toFixed(0)} / ${Math.max(...results.map(pick)).toFixed(0)} ms |`);
console.log(`\n| panel in chromium (${os.loadavg().map((l) => l.toFixed(2)).join(' ')} load, ${os.cpus().length} cores) | value |\n|---|---|`);
row('history answer → first card drawn', (r) => r.firstCard);
row('navigation → first card drawn', (r) => r.fromNavigation);
row('longest main-thread task', (r) => r.longest);
