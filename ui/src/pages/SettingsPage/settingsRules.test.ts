import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS } from '../../shell/settingsStore';
import {
  captureStep,
  countRevealClick,
  coupleUpdateSwitches,
  editableOf,
  formatBytes,
  formatNextCheck,
  nextCheckRefreshDelay,
  numberOrPrevious,
  runAsAdminDescription,
  settingsPatch,
  updateChannelOf,
  type KeyPress,
} from './settingsRules';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key: code,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('shortcut capture', () => {
  it.each([
    ['Ctrl+Shift+K', press('KeyK', { ctrlKey: true, shiftKey: true }), { kind: 'set', value: 'Ctrl+Shift+K' }],
    ['modifier order', press('Digit3', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), { kind: 'set', value: 'Ctrl+Alt+Shift+Super+3' }],
    ['numpad digit', press('Numpad7', { altKey: true }), { kind: 'set', value: 'Alt+7' }],
    ['named key', press('ArrowUp', { altKey: true }), { kind: 'set', value: 'Alt+Up' }],
    ['punctuation', press('Backslash', { ctrlKey: true }), { kind: 'set', value: 'Ctrl+\\' }],
    ['F24 kept', press('F24', { ctrlKey: true }), { kind: 'set', value: 'Ctrl+F24' }],
    ['F25 unknown', press('F25', { ctrlKey: true }), { kind: 'ignore' }],
    ['lone modifier', press('ControlLeft', { ctrlKey: true }), { kind: 'ignore' }],
    ['Shift+K refused', press('KeyK', { shiftKey: true }), { kind: 'refuse', error: '快捷键需包含 Ctrl 或 Alt 修饰键' }],
    ['Escape cancels', press('Escape', { ctrlKey: true }), { kind: 'cancel' }],
    ['Backspace clears', press('Backspace'), { kind: 'set', value: '' }],
    ['Delete clears, even with Ctrl', press('Delete', { ctrlKey: true }), { kind: 'set', value: '' }],
  ])('%s', (_name, event, step) => {
    expect(captureStep(event)).toEqual(step);
  });
});

describe('patch of changed keys', () => {
  it('holds only the keys whose JSON differs, lists compared by content', () => {
    const baseline = editableOf(DEFAULT_SETTINGS);
    const draft = { ...editableOf(DEFAULT_SETTINGS), theme: 'dark' as const };
    expect(settingsPatch(draft, baseline)).toEqual({ theme: 'dark' });
    draft.quickPasteHotkeys = [...baseline.quickPasteHotkeys];
    draft.quickPasteHotkeys[4] = 'Alt+F5';
    expect(settingsPatch(draft, baseline)).toEqual({ theme: 'dark', quickPasteHotkeys: ['Ctrl+1', 'Ctrl+2', 'Ctrl+3', 'Ctrl+4', 'Alt+F5'] });
  });

  it('never carries the keys the updater owns', () => {
    const editable = editableOf({ ...DEFAULT_SETTINGS, skippedUpdateVersion: '9.9.9', lastUpdateCheckAt: 5 });
    expect(Object.keys(editable)).toHaveLength(32);
    expect('skippedUpdateVersion' in editable || 'lastUpdateCheckAt' in editable).toBe(false);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%d → %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('update channel', () => {
  const stable = 'https://example.test/vexlo/clipboard/';
  it.each([
    [stable, 'stable'],
    ['  https://example.test/vexlo/clipboard//  ', 'stable'],
    ['https://example.test/vexlo/clipboard-test/', 'test'],
    ['https://example.test/vexlo/clipboard-test', 'test'],
    ['https://other.test/clipboard/', 'custom'],
    ['', 'custom'],
  ])('%j is %s', (address, channel) => expect(updateChannelOf(address, stable)).toBe(channel));

  it('a build without an update source has no channels: an empty address is custom there too', () => {
    expect(updateChannelOf('', '')).toBe('custom');
    expect(updateChannelOf('  / ', '')).toBe('custom');
    expect(updateChannelOf('https://x.test/clipboard-test/', '')).toBe('custom');
  });
});

describe('next update check', () => {
  // 2026-03-10 10:00:00 local time.
  const now = new Date(2026, 2, 10, 10, 0, 0).getTime();
  it.each([
    [0, '正在检查…'],
    [-5000, '正在检查…'],
    [1, '1 秒后'],
    [59_001, '1 分 00 秒后'],
    [300_000, '5 分 00 秒后'],
    [125_400, '2 分 06 秒后'],
  ])('in %d ms: %s', (d, text) => expect(formatNextCheck(now + d, now)).toBe(text));

  it('names today, tomorrow and later days by the local calendar', () => {
    expect(formatNextCheck(new Date(2026, 2, 10, 10, 30).getTime(), now)).toBe('今天 10:30（约 30 分钟后）');
    expect(formatNextCheck(new Date(2026, 2, 11, 8, 5).getTime(), now)).toBe('明天 08:05');
    expect(formatNextCheck(new Date(2026, 3, 1, 8, 0).getTime(), now)).toBe('4月1日 08:00');
  });

  it('redraws each second in the last five minutes, else when they begin, at most 30 s away', () => {
    expect(nextCheckRefreshDelay(now + 60_000, now + 250)).toBe(750);
    expect(nextCheckRefreshDelay(now + 60_000, now + 900)).toBe(200);
    expect(nextCheckRefreshDelay(now + 310_000, now)).toBe(10_000);
    expect(nextCheckRefreshDelay(now + 3_600_000, now)).toBe(30_000);
  });
});

describe('switches and fields', () => {
  const base = editableOf(DEFAULT_SETTINGS);
  it('silent install on turns auto-check on; auto-check off turns silent install off', () => {
    const on = coupleUpdateSwitches({ ...base, autoUpdateCheck: false }, 'autoInstallUpdate', true);
    expect([on.autoUpdateCheck, on.autoInstallUpdate]).toEqual([true, true]);
    const off = coupleUpdateSwitches(on, 'autoUpdateCheck', false);
    expect([off.autoUpdateCheck, off.autoInstallUpdate]).toEqual([false, false]);
  });

  it('run-as-administrator description follows the first rule that applies', () => {
    const facts = { elevated: false, adminAccount: true, uacDisabled: false };
    expect(runAsAdminDescription(true, true, facts)).toMatch(/。保存后会请求 Windows 权限并自动重启；取消授权则保持原设置$/);
    expect(runAsAdminDescription(false, false, { ...facts, elevated: true })).toMatch(/。本次运行仍是管理员权限，重启后恢复普通权限$/);
    expect(runAsAdminDescription(false, false, { ...facts, elevated: true, uacDisabled: true })).toMatch(/。系统已关闭权限控制，此开关不生效$/);
    expect(runAsAdminDescription(true, true, { ...facts, elevated: true })).toMatch(/。开机时由高权限任务启动/);
    expect(runAsAdminDescription(false, true, facts)).toMatch(/资源管理器拖放$/);
  });

  it('a number field keeps its value for empty or non-numeric input', () => {
    expect(numberOrPrevious('', 500)).toBe(500);
    expect(numberOrPrevious('abc', 500)).toBe(500);
    expect(numberOrPrevious('800', 500)).toBe(800);
    expect(numberOrPrevious(Number.NaN, 500)).toBe(500);
  });

  it('five clicks each within 2 s reveal; a 3 s pause starts the count again', () => {
    let clicks: number[] = [];
    for (const t of [0, 1000, 2000, 3000, 4000]) clicks = countRevealClick(clicks, t);
    expect(clicks).toHaveLength(5);
    clicks = [];
    for (const t of [0, 1000, 2000, 3000, 6000]) clicks = countRevealClick(clicks, t);
    expect(clicks).toHaveLength(1);
  });
});
