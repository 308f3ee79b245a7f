// The rules of the settings page that do not need a page: texts, channels, shortcut capture, patches.
import { DEFAULT_SETTINGS, type AppSettings } from '../../shell/settingsStore';

// The settings the page edits: all but the two the updater writes (the store keeps no layout version).
export type EditableSettings = Omit<AppSettings, 'lastUpdateCheckAt' | 'skippedUpdateVersion'>;

const EDITABLE_KEYS = (Object.keys(DEFAULT_SETTINGS) as (keyof AppSettings)[]).filter(
  (key) => key !== 'lastUpdateCheckAt' && key !== 'skippedUpdateVersion',
);

// A deep copy of the editable keys of a record (or of the settings store, which holds more).
export function editableOf(settings: AppSettings): EditableSettings {
  const out: Record<string, unknown> = {};
  for (const key of EDITABLE_KEYS) {
    const value = settings[key];
    out[key] = Array.isArray(value) ? [...value] : value;
  }
  return out as unknown as EditableSettings;
}

// Every key whose JSON text differs from the baseline's.
export function settingsPatch(draft: EditableSettings, baseline: EditableSettings): Partial<EditableSettings> {
  const patch: Record<string, unknown> = {};
  for (const key of Object.keys(draft) as (keyof EditableSettings)[]) {
    if (JSON.stringify(draft[key]) !== JSON.stringify(baseline[key])) patch[key] = draft[key];
  }
  return patch as Partial<EditableSettings>;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// ---- update channels ----

export type UpdateChannel = 'stable' | 'test' | 'custom';

function normalizeAddress(address: string): string {
  return address.trim().replace(/\/+$/, '');
}

// The test channel differs from the stable one only in its last path component; a build without an
// update source has no test channel.
export function testChannelAddress(stable: string): string | null {
  return /\/clipboard\/?$/.test(stable.trim()) ? stable.trim().replace(/\/clipboard(\/?)$/, '/clipboard-test$1') : null;
}

// An empty address is never a channel's: a build without an update source has no channels, and an
// address left empty makes no checks at all.
export function updateChannelOf(address: string, stable: string = DEFAULT_SETTINGS.updateUrl): UpdateChannel {
  const value = normalizeAddress(address);
  if (value === '') return 'custom';
  const test = testChannelAddress(stable);
  if (test !== null && value === normalizeAddress(test)) return 'test';
  if (value === normalizeAddress(stable)) return 'stable';
  return 'custom';
}

export const CHANNEL_LABELS: Record<UpdateChannel, string> = {
  test: '测试版通道',
  stable: '正式版通道',
  custom: '自定义更新源',
};

// ---- next update check ----

const two = (n: number) => String(n).padStart(2, '0');

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatNextCheck(t: number, now: number = Date.now()): string {
  const d = t - now;
  if (d <= 0) return '正在检查…';
  if (d <= 300_000) {
    const s = Math.ceil(d / 1000);
    const m = Math.floor(s / 60);
    return m > 0 ? `${m} 分 ${two(s % 60)} 秒后` : `${s} 秒后`;
  }
  const at = new Date(t);
  const clock = `${two(at.getHours())}:${two(at.getMinutes())}`;
  const today = new Date(now);
  if (sameDay(at, today)) return `今天 ${clock}（约 ${Math.max(1, Math.round(d / 60_000))} 分钟后）`;
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (sameDay(at, tomorrow)) return `明天 ${clock}`;
  return `${at.getMonth() + 1}月${at.getDate()}日 ${clock}`;
}

// When the next-check line must be drawn again: each second in the last five minutes, else when
// those five minutes begin (at most 30 s away).
export function nextCheckRefreshDelay(t: number, now: number = Date.now()): number {
  const left = t - now;
  if (left <= 300_000) {
    const toNextSecond = 1000 - (((now % 1000) + 1000) % 1000);
    return Math.max(200, toNextSecond);
  }
  return Math.max(200, Math.min(30_000, left - 300_000));
}

// ---- shortcut capture ----

const NAMED_KEYS: Record<string, string> = {
  Space: 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
  Backquote: '`',
  Insert: 'Insert',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Enter: 'Enter',
  Tab: 'Tab',
};

export function shortcutKeyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return NAMED_KEYS[code] ?? null;
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export const MODIFIER_REQUIRED = '快捷键需包含 Ctrl 或 Alt 修饰键';

// What one key press during capture does.
export type CaptureStep =
  | { kind: 'cancel' }
  | { kind: 'set'; value: string }
  | { kind: 'ignore' }
  | { kind: 'refuse'; error: string };

export function captureStep(e: KeyPress): CaptureStep {
  if (e.key === 'Escape' || e.code === 'Escape') return { kind: 'cancel' };
  if (e.key === 'Backspace' || e.code === 'Backspace' || e.key === 'Delete' || e.code === 'Delete') return { kind: 'set', value: '' };
  const name = shortcutKeyName(e.code);
  if (name === null) return { kind: 'ignore' };
  if (!e.ctrlKey && !e.altKey) return { kind: 'refuse', error: MODIFIER_REQUIRED };
  const parts = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Super', name].filter(Boolean);
  return { kind: 'set', value: parts.join('+') };
}

// ---- switches and descriptions ----

// Switching auto-check off takes silent install with it; silent install on needs auto-check.
export function coupleUpdateSwitches(
  draft: EditableSettings,
  key: 'autoUpdateCheck' | 'autoInstallUpdate',
  value: boolean,
): EditableSettings {
  const next = { ...draft, [key]: value };
  if (key === 'autoUpdateCheck' && !value) next.autoInstallUpdate = false;
  if (key === 'autoInstallUpdate' && value) next.autoUpdateCheck = true;
  return next;
}

export interface AdminFacts {
  elevated: boolean;
  adminAccount: boolean;
  uacDisabled: boolean;
}

export function runAsAdminDescription(runAsAdmin: boolean, autoStart: boolean, facts: AdminFacts): string {
  const base = '用于管理员窗口中的 Win+V 和自动粘贴。启用后手动启动需确认 Windows 权限，管理员窗口可能无法接收资源管理器拖放';
  if (runAsAdmin && !facts.elevated) return `${base}。保存后会请求 Windows 权限并自动重启；取消授权则保持原设置`;
  if (!runAsAdmin && facts.elevated)
    return base + (facts.uacDisabled ? '。系统已关闭权限控制，此开关不生效' : '。本次运行仍是管理员权限，重启后恢复普通权限');
  if (runAsAdmin && autoStart) return `${base}。开机时由高权限任务启动，不弹权限确认；手动启动仍可能弹出权限确认`;
  return base;
}

// A number field keeps its value when emptied or given something that is not a number.
export function numberOrPrevious(input: string | number, previous: number): number {
  if (typeof input === 'number') return Number.isFinite(input) ? input : previous;
  if (input.trim() === '') return previous;
  const n = Number(input);
  return Number.isFinite(n) ? n : previous;
}

// Five clicks on the version line, each within 2 s of the one before, reveal the update address.
export function countRevealClick(clicks: number[], now: number): number[] {
  const last = clicks[clicks.length - 1];
  return last !== undefined && now - last <= 2000 ? [...clicks, now] : [now];
}
