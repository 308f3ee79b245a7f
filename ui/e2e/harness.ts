// Starts the program on a fresh simulated machine and drives its UI in Debian's chromium.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const ARTIFACTS_DIR = path.join(UI_DIR, 'e2e-artifacts');
const CHROMIUM = process.env.VEXLO_CHROMIUM ?? '/usr/bin/chromium';
const UI_LINE = /^Vexlo UI: (http:\/\/127\.0\.0\.1:(\d+))\/\?token=(\S+)\s*$/;
// How long a test waits for a state it expects (a page drawn, a note stored, a paste made): long enough
// that only a fault runs past it, even on a machine at load 30. Speed is measured in bench/, not here.
export const WAIT_MS = 120_000;

export type WindowLabel = 'main' | 'notes' | 'preview' | 'passwords' | 'diagnostics';

// Each window's page, as the program opens it.
export const WINDOW_URLS: Record<WindowLabel, string> = {
  main: 'index.html',
  notes: 'index.html#/notes-window',
  passwords: 'index.html?window=passwords#/passwords-window',
  diagnostics: 'index.html?window=diagnostics#/diagnostics',
  preview: 'index.html#/text-viewer',
};

export interface StartOptions {
  // Added to the program's environment (e.g. VEXLO_TEST_SCHEMES=1).
  env?: Record<string, string>;
  args?: string[];
  // Names the artifact folder; defaults to a time stamp.
  name?: string;
  // Scroll bars drawn as in the program's web views (headless pages hide them by default).
  scrollbars?: boolean;
  // Files put into the program's data folder before it starts (name → text), e.g. an earlier edition's
  // store that it imports at start.
  dataFiles?: Record<string, string>;
}

export interface PageOptions {
  // A page in a context of its own that ignores the page's content security policy.
  bypassCSP?: boolean;
  // Runs before the page is opened, e.g. to watch its requests from the first one on.
  beforeLoad?: (page: Page) => void | Promise<void>;
}

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export interface Vexlo {
  baseUrl: string;
  token: string;
  artifacts: string;
  process: ChildProcess;
  // POST /__sim/<op>; resolves with the answer object, rejects when it is not ok.
  sim<T = Record<string, unknown>>(op: string, body?: unknown): Promise<T>;
  // POST /ipc/<command> as window `label`, outside any page; resolves with the value, rejects with the error.
  ipc<T = unknown>(command: string, args?: Record<string, unknown>, label?: WindowLabel): Promise<T>;
  openWindowPage(label: WindowLabel, options?: PageOptions): Promise<Page>;
  screenshot(page: Page, name: string): Promise<string>;
  waitForExit(timeoutMs: number): Promise<Exit | null>;
  // Asks the program to quit (quit_app), then signals it if it does not end; resolves with how it ended.
  stop(): Promise<Exit>;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Whether two elements' boxes (from `locator.boundingBox()`) share any area.
export function boxesOverlap(a: Box | null, b: Box | null): boolean {
  if (!a || !b) throw new Error('an element to compare has no box (not shown)');
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// A page URL of the bridge for window `label`: the window's URL plus its label and the token.
export function windowPageUrl(baseUrl: string, token: string, label: WindowLabel): string {
  const url = new URL(WINDOW_URLS[label], `${baseUrl}/`);
  url.searchParams.set('label', label);
  url.searchParams.set('token', token);
  if (!url.hash) url.hash = '#/';
  return url.toString();
}

function programPath(): string {
  return process.env.VEXLO_EXE ?? path.resolve(UI_DIR, '../build/vexlo');
}

// vexlo.exe runs under Wine; it has no sim control, and it finds its data folder through the portable
// folder given as a Windows path (Wine's drive Z: is the Linux root).
export function isWindowsProgram(exe: string = programPath()): boolean {
  return exe.toLowerCase().endsWith('.exe');
}

function windowsPath(linuxPath: string): string {
  return `Z:${linuxPath.replaceAll('/', '\\')}`;
}

function waitForUiLine(proc: ChildProcess, log: fs.WriteStream, timeoutMs: number): Promise<RegExpMatchArray> {
  return new Promise((resolve, reject) => {
    let buffered = '';
    let stderrTail = '';
    const fail = (why: string) => {
      clearTimeout(timer);
      reject(new Error(`${why}\nstderr (last lines):\n${stderrTail.split('\n').slice(-20).join('\n')}`));
    };
    const timer = setTimeout(() => fail(`no "Vexlo UI:" line within ${timeoutMs} ms`), timeoutMs);
    proc.stderr!.on('data', (chunk: Buffer) => {
      stderrTail = (stderrTail + chunk.toString()).slice(-8000);
    });
    proc.stdout!.on('data', (chunk: Buffer) => {
      buffered += chunk.toString();
      let nl: number;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const match = UI_LINE.exec(line);
        if (match) {
          clearTimeout(timer);
          resolve(match);
          return;
        }
      }
    });
    proc.once('exit', (code, signal) => fail(`the program ended before printing its UI address (code ${code}, signal ${signal})`));
    proc.once('error', (e) => fail(`the program could not be started: ${e.message}`));
    log.on('error', () => {});
  });
}

export async function startVexlo(options: StartOptions = {}): Promise<Vexlo> {
  const exe = programPath();
  if (!fs.existsSync(exe)) throw new Error(`e2e: program not found at ${exe} (run make build, or set VEXLO_EXE)`);

  const name = options.name ?? new Date().toISOString().replace(/[:.]/g, '-');
  const artifacts = path.join(ARTIFACTS_DIR, name);
  fs.mkdirSync(artifacts, { recursive: true });
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexlo-e2e-'));
  const dir = (sub: string) => {
    const p = path.join(temp, sub);
    fs.mkdirSync(p, { recursive: true, mode: 0o700 });
    return p;
  };

  const log = fs.createWriteStream(path.join(artifacts, 'program.log'));
  const windows = isWindowsProgram(exe);
  if (options.dataFiles) {
    const data = windows ? dir('portable/data') : dir('localappdata/Vexlo/data');
    for (const [name, text] of Object.entries(options.dataFiles)) fs.writeFileSync(path.join(data, name), text);
  }
  const proc = windows
    ? spawn(path.resolve(UI_DIR, '../scripts/wine-run.sh'), [exe, ...(options.args ?? [])], {
        env: { ...process.env, VEXLO_PORTABLE_DIR: windowsPath(dir('portable')), ...options.env },
        stdio: ['ignore', 'pipe', 'pipe'],
      })
    : spawn(exe, options.args ?? [], {
        env: {
          ...process.env,
          VEXLO_SIM_ROOT: dir('sim'),
          XDG_RUNTIME_DIR: dir('runtime'),
          LOCALAPPDATA: dir('localappdata'),
          VEXLO_SIM_CONTROL: '1',
          ...options.env,
        },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
  proc.stdout!.pipe(log, { end: false });
  proc.stderr!.pipe(log, { end: false });
  let exit: Exit | null = null;
  const exited = new Promise<Exit>((resolve) =>
    proc.once('exit', (code, signal) => {
      exit = { code, signal };
      resolve(exit);
    }),
  );

  let match: RegExpMatchArray;
  try {
    match = await waitForUiLine(proc, log, WAIT_MS);
  } catch (e) {
    proc.kill('SIGKILL');
    throw e;
  }
  const [, baseUrl, , token] = match;

  let browser: Browser | null = null;
  let shared: BrowserContext | null = null;
  const extraContexts: BrowserContext[] = [];
  let pageCount = 0;

  const launch = async () => {
    browser ??= await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      ignoreDefaultArgs: options.scrollbars ? ['--hide-scrollbars'] : undefined,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    return browser;
  };

  const recordConsole = (page: Page, label: string) => {
    const file = fs.createWriteStream(path.join(artifacts, `console-${label}-${++pageCount}.log`));
    page.on('console', (m) => file.write(`[${m.type()}] ${m.text()}\n`));
    page.on('pageerror', (e) => file.write(`[pageerror] ${e.stack ?? e.message}\n`));
    page.on('close', () => file.end());
  };

  const post = async (url: string, body: unknown, headers: Record<string, string> = {}) => {
    const response = await fetch(`${baseUrl}${url}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, ...headers },
      body: JSON.stringify(body ?? {}),
    });
    const text = await response.text();
    try {
      return JSON.parse(text) as Record<string, unknown>;
    } catch {
      throw new Error(`POST ${url}: HTTP ${response.status}: ${text.slice(0, 200)}`);
    }
  };

  const waitForExit = async (timeoutMs: number) => {
    if (exit) return exit;
    let timer: NodeJS.Timeout | undefined;
    const timeout = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), timeoutMs)));
    const result = await Promise.race([exited, timeout]);
    clearTimeout(timer);
    return result;
  };

  return {
    baseUrl,
    token,
    artifacts,
    process: proc,

    async sim(op, body) {
      const answer = await post(`/__sim/${op}`, body);
      if (answer.ok !== true) throw new Error(`sim ${op}: ${String(answer.error ?? JSON.stringify(answer))}`);
      return answer as never;
    },

    async ipc(command, args, label = 'main') {
      const answer = await post(`/ipc/${command}`, args ?? {}, { 'X-Vexlo-Window': label });
      if (answer.ok === true) return answer.value as never;
      throw answer.error;
    },

    async openWindowPage(label, pageOptions = {}) {
      const b = await launch();
      let context: BrowserContext;
      if (pageOptions.bypassCSP) {
        context = await b.newContext({ bypassCSP: true });
        context.setDefaultTimeout(WAIT_MS);
        extraContexts.push(context);
      } else {
        // One context for all windows: they share local storage like the program's webviews.
        shared ??= await b.newContext();
        shared.setDefaultTimeout(WAIT_MS);
        context = shared;
      }
      const page = await context.newPage();
      recordConsole(page, label);
      await pageOptions.beforeLoad?.(page);
      await page.goto(windowPageUrl(baseUrl, token, label));
      // The shell renders only once the service worker controls the page (a page in a web view needs none).
      await page.waitForFunction(
        () =>
          (navigator.serviceWorker?.controller != null || (window as { chrome?: { webview?: unknown } }).chrome?.webview) &&
          document.getElementById('root')?.childElementCount,
      );
      return page;
    },

    async screenshot(page, shotName) {
      const file = path.join(artifacts, `${shotName}.png`);
      // Transitions finished at once: a theme just switched shows its end state.
      await page.screenshot({ path: file, animations: 'disabled' });
      return file;
    },

    waitForExit,

    async stop() {
      for (const c of extraContexts) await c.close().catch(() => {});
      await shared?.close().catch(() => {});
      await browser?.close().catch(() => {});
      if (!exit) await post('/ipc/quit_app', {}, { 'X-Vexlo-Window': 'main' }).catch(() => {});
      let result = await waitForExit(10_000);
      if (!result) {
        proc.kill('SIGTERM');
        result = await waitForExit(5_000);
      }
      if (!result) {
        proc.kill('SIGKILL');
        result = await exited;
      }
      log.end();
      fs.rmSync(temp, { recursive: true, force: true });
      return result;
    },
  };
}

// The natural size of an image the page loads from `url` under its own content security policy, or
// "failed".
export function loadImageSize(page: Page, url: string): Promise<{ width: number; height: number } | string> {
  return page.evaluate(
    (src) =>
      new Promise<{ width: number; height: number } | string>((resolve) => {
        const img = new Image();
        img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
        img.onerror = () => resolve('failed');
        img.src = src;
      }),
    url,
  );
}

export interface Paste {
  hwnd: number;
  text: string | null;
}

// Another program's window, brought to the front as the window the user works in.
export async function addForegroundWindow(vexlo: Vexlo, title = '记事本'): Promise<number> {
  const { hwnd } = await vexlo.sim<{ hwnd: number }>('window', { action: 'add', pid: 999, title, x: 100, y: 100, width: 800, height: 600 });
  await vexlo.sim('window', { action: 'foreground', hwnd });
  return hwnd;
}

// The Ctrl+V pastes foreign windows received, once there are at least `count` (fewer after the time-out).
export async function waitForPastes(vexlo: Vexlo, timeoutMs = WAIT_MS, count = 1): Promise<Paste[]> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const { state } = await vexlo.sim<{ state: { pastes: Paste[] } }>('state');
    if (state.pastes.length >= count || Date.now() >= deadline) return state.pastes.map(({ hwnd, text }) => ({ hwnd, text }));
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The text on the simulated clipboard, or null when it holds none.
export async function clipboardText(vexlo: Vexlo): Promise<string | null> {
  const { state } = await vexlo.sim<{ state: { clipboard: { formats: { name: string; base64: string }[] } } }>('state');
  const text = state.clipboard.formats.find((f) => f.name === 'CF_UNICODETEXT');
  return text ? Buffer.from(text.base64, 'base64').toString('utf16le').replace(/\0$/, '') : null;
}
