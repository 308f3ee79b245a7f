import { describe, expect, it } from 'vitest';
import {
  clearedMessage,
  componentRows,
  createFetchGate,
  machineRows,
  reportText,
  shortTime,
  uptimeText,
  type DiagnosticReport,
  type EnvironmentInfo,
} from './diagnosticsText';

function env(over: Partial<EnvironmentInfo> = {}): EnvironmentInfo {
  return {
    serialNumber: 'VX-AAAA-BBBB-CCCC-DDDD',
    appVersion: '2.1.0',
    electronVersion: 'fw-sim1',
    nodeVersion: 'C++23',
    chromeVersion: '',
    osVersion: 'windows 10.0.22631',
    osName: 'Windows 11 Pro 23H2',
    osArch: 'x86_64',
    computerName: 'DESK',
    physicalMac: '',
    cpu: 'x86 · 8 线程',
    memoryGb: 16,
    display: '1920×1080 @150%',
    elevated: false,
    runAsAdmin: true,
    autoStart: { configured: true, healthy: true, mode: 'run-key', runEntry: true, task: false, target: 'C:\\v.exe' },
    adminAccount: true,
    uacDisabled: false,
    virtualMachine: false,
    locale: 'zh-CN',
    uptimeSec: 3725,
    portable: false,
    dataDir: 'C:\\data',
    clipboardListener: 'event',
    capture: {
      seq: null,
      seqFrozenFallback: false,
      lastCaptureAt: 0,
      emptyReadAbandons: 2,
      pendingRecovery: false,
      listenerWindowAlive: true,
      listenerMessages: 5,
    },
    ffiAvailable: true,
    hotkey: { accelerator: 'Alt+V', enabled: true, registered: false },
    winv: { enabled: true, hookActive: true, selfHeals: 0, silentRemovals: 1, uipiLimited: true, uipiForeground: null },
    ...over,
  };
}

describe('diagnostics texts', () => {
  it('formats uptime, short times and the cleared message', () => {
    expect(uptimeText(3725)).toBe('1 小时 2 分');
    expect(uptimeText(125)).toBe('2 分 5 秒');
    expect(shortTime('2026-12-13 08:30:15')).toBe('12-13 08:30');
    expect(shortTime('short')).toBe('short');
    expect(clearedMessage(2048)).toBe('运行日志已清空，释放 2.0 KB');
    expect(clearedMessage(0)).toBe('运行日志已清空');
  });

  it('derives component states and details', () => {
    const rows = Object.fromEntries(componentRows(env()).map((r) => [r.name, r]));
    expect(rows['剪贴板监听']).toMatchObject({ state: 'ok', detail: '实时事件推送，正常' });
    expect(rows['开机自启']).toMatchObject({ state: 'ok', detail: '注册表 Run 已验证，登录后进入托盘' });
    expect(rows['捕获健康'].state).toBe('warn');
    expect(rows['捕获健康'].detail).toBe(
      '最近捕获 本次运行尚无 · 序列号 不可用 · 变更事件 5 次 · 空读放弃 2 次（剪贴板可能被其他程序长期占用导致漏录）',
    );
    expect(rows['面板快捷键']).toMatchObject({ state: 'err', detail: 'Alt+V 注册失败，可能被其他程序占用' });
    expect(rows['Win+V 接管']).toMatchObject({
      state: 'warn',
      detail: '钩子已安装 · 本次运行自愈静默摘除 1 次 · 未提权：前台为管理员窗口时接管无效',
    });
    const off = Object.fromEntries(
      componentRows(env({ autoStart: { ...env().autoStart, configured: false }, clipboardListener: 'polling' })).map((r) => [r.name, r]),
    );
    expect(off['开机自启']).toMatchObject({ state: 'off', detail: '未启用' });
    expect(off['剪贴板监听'].state).toBe('warn');
  });

  it('lists machine facts with fallbacks', () => {
    const rows = Object.fromEntries(machineRows(env()).map((r) => [r.name, r.value]));
    expect(rows['物理 MAC']).toBe('未知');
    expect(rows['系统']).toBe('Windows 11 Pro 23H2 · x86_64');
    expect(rows['内存']).toBe('16.0 GB');
    expect(rows['权限']).toBe('普通（管理员账户，未提权）；设置要求以管理员运行');
    expect(rows['语言 / 运行']).toBe('zh-CN · 本次运行 1 小时 2 分');
  });

  it('prints osVersion as the core gives it, also without a build number', () => {
    const bare = env({ osName: '', osVersion: 'windows 10.0.' });
    expect(Object.fromEntries(machineRows(bare).map((r) => [r.name, r.value]))['系统']).toBe('windows 10.0. · x86_64');
    const report: DiagnosticReport = {
      generatedAt: 0,
      diag: bare,
      diagnosis: { files: [], totalLines: 0, errorCount: 0, warnCount: 0, recent: [], findings: [] },
    };
    expect(reportText(report).split('\n')[3]).toBe('软件运行环境: v2.1.0 · fw-sim1 · C++23 · windows 10.0.');
  });

  it('builds the plain-text report', () => {
    const report: DiagnosticReport = {
      generatedAt: 0,
      diag: env({ portable: true }),
      diagnosis: {
        files: ['app-2026-12-13.log', 'app-2026-12-14.log'],
        totalLines: 10,
        errorCount: 1,
        warnCount: 2,
        recent: [{ time: '2026-12-14 10:00:00', level: 'WARN', message: '[x] y', count: 2 }],
        findings: [{ severity: 'info', title: 'T', detail: 'D' }],
      },
    };
    const lines = reportText(report).split('\n');
    expect(lines[0]).toBe('=== Vexlo 诊断报告 ===');
    expect(lines[3]).toBe('软件运行环境: v2.1.0（便携版） · fw-sim1 · C++23 · windows 10.0.22631');
    expect(lines).toContain('开机自启: 注册表 Run · 已验证');
    expect(lines).toContain('自启目标: C:\\v.exe');
    expect(lines).toContain('面板快捷键: Alt+V 注册失败');
    expect(lines).toContain('Win+V 接管: 钩子已安装 · 自愈摘除 1 次（未提权：前台为管理员窗口时接管无效）');
    expect(lines).toContain('日志: app-2026-12-13.log、app-2026-12-14.log · 共 10 行');
    expect(lines).toContain('[说明] T：D');
    expect(lines[lines.length - 1]).toBe('[2026-12-14 10:00:00] WARN [x] y ×2');
  });

  it('lets only the latest fetch apply', () => {
    const gate = createFetchGate();
    const first = gate.begin();
    const second = gate.begin();
    expect(gate.isLatest(first)).toBe(false);
    expect(gate.isLatest(second)).toBe(true);
  });
});
