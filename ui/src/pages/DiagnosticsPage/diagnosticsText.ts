// The diagnostic report's records and every text the diagnostics page derives from them.

export interface LogEntry {
  time: string;
  level: string;
  message: string;
  count?: number;
}

export interface DiagnosisFinding {
  severity: string;
  title: string;
  detail: string;
}

export interface LogDiagnosis {
  files: string[];
  totalLines: number;
  errorCount: number;
  warnCount: number;
  recent: LogEntry[];
  findings: DiagnosisFinding[];
}

export interface EnvironmentInfo {
  serialNumber: string;
  appVersion: string;
  electronVersion: string;
  nodeVersion: string;
  chromeVersion: string;
  osVersion: string;
  osName: string;
  osArch: string;
  computerName: string;
  physicalMac: string;
  cpu: string;
  memoryGb: number;
  display: string;
  elevated: boolean;
  runAsAdmin: boolean;
  autoStart: { configured: boolean; healthy: boolean; mode: string; runEntry: boolean; task: boolean | null; target: string };
  adminAccount: boolean;
  uacDisabled: boolean;
  virtualMachine: boolean;
  locale: string;
  uptimeSec: number;
  portable: boolean;
  dataDir: string;
  clipboardListener: string;
  capture: {
    seq: number | null;
    seqFrozenFallback: boolean;
    lastCaptureAt: number;
    emptyReadAbandons: number;
    pendingRecovery: boolean;
    listenerWindowAlive: boolean;
    listenerMessages: number;
  };
  ffiAvailable: boolean;
  hotkey: { accelerator: string; enabled: boolean; registered: boolean };
  winv: {
    enabled: boolean;
    hookActive: boolean;
    selfHeals: number;
    silentRemovals: number;
    uipiLimited: boolean;
    uipiForeground: { exe: string; at: number } | null;
  };
}

export interface DiagnosticReport {
  generatedAt: number;
  diagnosis: LogDiagnosis;
  diag: EnvironmentInfo;
}

export type ComponentState = 'ok' | 'warn' | 'err' | 'off';

export interface StatusRow {
  name: string;
  state: ComponentState;
  detail: string;
}

export interface FactRow {
  name: string;
  value: string;
}

export function formatDateTime(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN', { hour12: false });
}

export function uptimeText(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h} 小时 ${m} 分` : `${m} 分 ${seconds % 60} 秒`;
}

// "MM-DD HH:mm" out of "YYYY-MM-DD HH:mm:ss".
export function shortTime(time: string): string {
  return time.length >= 16 ? time.slice(5, 16) : time;
}

export function errorShare(d: LogDiagnosis): number {
  const total = d.errorCount + d.warnCount;
  return total > 0 ? (d.errorCount / total) * 100 : 0;
}

export function hasErrorFinding(d: LogDiagnosis): boolean {
  return d.findings.some((f) => f.severity === 'error');
}

export function clearedMessage(freedBytes: number): string {
  return freedBytes > 0 ? `运行日志已清空，释放 ${(freedBytes / 1024).toFixed(1)} KB` : '运行日志已清空';
}

export const SEVERITY: Record<string, { label: string; color: string }> = {
  error: { label: '错误', color: 'red' },
  warn: { label: '警告', color: 'orange' },
  info: { label: '提示', color: 'blue' },
};

function orUnknown(text: string): string {
  return text ? text : '未知';
}

function systemText(s: EnvironmentInfo): string {
  return `${s.osName || s.osVersion} · ${s.osArch}`;
}

function privilegeText(s: EnvironmentInfo): string {
  const base = s.elevated ? '管理员' : s.adminAccount ? '普通（管理员账户，未提权）' : '普通（标准账户）';
  return s.runAsAdmin && !s.elevated ? `${base}；设置要求以管理员运行` : base;
}

function lastCaptureText(s: EnvironmentInfo): string {
  return s.capture.lastCaptureAt !== 0 ? formatDateTime(s.capture.lastCaptureAt) : '本次运行尚无';
}

function seqText(s: EnvironmentInfo): string {
  return s.capture.seq === null ? '不可用' : String(s.capture.seq);
}

export function componentRows(s: EnvironmentInfo): StatusRow[] {
  const alive = s.capture.listenerWindowAlive;
  const listener: StatusRow =
    s.clipboardListener === 'event'
      ? alive
        ? { name: '剪贴板监听', state: 'ok', detail: '实时事件推送，正常' }
        : {
            name: '剪贴板监听',
            state: 'warn',
            detail: '监听窗口已失活（常见于长待机后），轮询会自动重装；若复制持续不入库请重启应用',
          }
      : { name: '剪贴板监听', state: 'warn', detail: '轮询模式（监听安装失败时自动降级，功能可用但捕获略有延迟）' };

  const a = s.autoStart;
  const autostart: StatusRow = !a.configured
    ? { name: '开机自启', state: 'off', detail: '未启用' }
    : a.healthy
      ? { name: '开机自启', state: 'ok', detail: `${a.mode === 'scheduled-task' ? '计划任务' : '注册表 Run'} 已验证，登录后进入托盘` }
      : { name: '开机自启', state: 'err', detail: '设置已开启，但 Windows 启动项与当前程序路径不一致；请重新保存设置' };

  const c = s.capture;
  let captureDetail = `最近捕获 ${lastCaptureText(s)} · 序列号 ${seqText(s)} · 变更事件 ${c.listenerMessages} 次`;
  if (c.pendingRecovery) captureDetail += ' · 补录等待中（某次复制暂时读不到，正在后台重试，稍后恢复可读会自动入库）';
  if (c.emptyReadAbandons > 0) captureDetail += ` · 空读放弃 ${c.emptyReadAbandons} 次（剪贴板可能被其他程序长期占用导致漏录）`;
  if (c.seqFrozenFallback)
    captureDetail += ' · 序列号冻结，已降级哈希轮询兜底（复制仍实时入库，重复制同内容暂不置顶；恢复后自动切回）';
  const captureWarn = c.emptyReadAbandons > 0 || c.seqFrozenFallback || c.pendingRecovery;

  const k = s.hotkey;
  const hotkey: StatusRow = k.registered
    ? { name: '面板快捷键', state: 'ok', detail: `${k.accelerator} 已注册` }
    : k.enabled
      ? { name: '面板快捷键', state: 'err', detail: `${k.accelerator} 注册失败，可能被其他程序占用` }
      : { name: '面板快捷键', state: 'off', detail: '已停用（设置为空）' };

  const w = s.winv;
  let winv: StatusRow;
  if (!w.enabled) winv = { name: 'Win+V 接管', state: 'off', detail: '未启用（设置中可开启）' };
  else if (!w.hookActive) winv = { name: 'Win+V 接管', state: 'err', detail: '已开启但钩子未安装（自愈看门狗每分钟重试）' };
  else {
    let detail = '钩子已安装';
    if (w.silentRemovals > 0) detail += ` · 本次运行自愈静默摘除 ${w.silentRemovals} 次`;
    if (w.uipiLimited) {
      detail += ' · 未提权：前台为管理员窗口时接管无效';
      if (w.uipiForeground) detail += `（最近检测到「${w.uipiForeground.exe}」以管理员运行，Win+V 在其中无效）`;
    }
    winv = { name: 'Win+V 接管', state: w.silentRemovals > 0 || w.uipiForeground ? 'warn' : 'ok', detail };
  }

  return [
    listener,
    autostart,
    { name: '捕获健康', state: captureWarn ? 'warn' : 'ok', detail: captureDetail },
    s.ffiAvailable
      ? { name: 'Win32 组件', state: 'ok', detail: '正常（文件粘贴、拖拽粘贴、焦点恢复可用）' }
      : { name: 'Win32 组件', state: 'warn', detail: '不可用（文件粘贴与拖拽粘贴将受限）' },
    hotkey,
    winv,
  ];
}

export function machineRows(s: EnvironmentInfo): FactRow[] {
  return [
    { name: '软件序列号', value: orUnknown(s.serialNumber) },
    { name: '系统', value: systemText(s) },
    { name: '计算机名', value: orUnknown(s.computerName) },
    { name: '物理 MAC', value: orUnknown(s.physicalMac) },
    { name: 'CPU', value: s.cpu },
    { name: '内存', value: `${s.memoryGb.toFixed(1)} GB` },
    { name: '显示器', value: s.display },
    { name: '权限', value: privilegeText(s) },
    { name: '运行环境', value: s.virtualMachine ? '虚拟机' : '物理机' },
    { name: '语言 / 运行', value: `${s.locale} · 本次运行 ${uptimeText(s.uptimeSec)}` },
  ];
}

// The plain-text report that "复制诊断报告" copies.
export function reportText(r: DiagnosticReport): string {
  const s = r.diag;
  const l = r.diagnosis;
  const a = s.autoStart;
  const modeLabel = a.mode === 'scheduled-task' ? '计划任务' : a.mode === 'run-key' ? '注册表 Run' : '已关闭';
  const lines = [
    '=== Vexlo 诊断报告 ===',
    `生成时间: ${formatDateTime(r.generatedAt)}`,
    `软件序列号: ${orUnknown(s.serialNumber)}`,
    `软件运行环境: v${s.appVersion}${s.portable ? '（便携版）' : ''} · ${s.electronVersion} · ${s.nodeVersion} · ${s.osVersion}`,
    `数据目录: ${s.dataDir}`,
    '--- 电脑环境 ---',
    `计算机名: ${orUnknown(s.computerName)}`,
    `物理 MAC: ${orUnknown(s.physicalMac)}`,
    `系统: ${systemText(s)}`,
    `CPU: ${s.cpu}`,
    `内存: ${s.memoryGb.toFixed(1)} GB`,
    `显示器: ${s.display}`,
    `权限: ${privilegeText(s)}`,
    `开机自启: ${a.configured ? modeLabel : '已关闭'} · ${a.healthy ? '已验证' : '未验证或配置不完整'}`,
  ];
  if (a.target) lines.push(`自启目标: ${a.target}`);
  lines.push(`运行环境: ${s.virtualMachine ? '虚拟机' : '物理机'}`);
  lines.push(`语言: ${s.locale} · 本次运行 ${uptimeText(s.uptimeSec)}`);
  lines.push('--- 组件状态 ---');
  lines.push(
    `剪贴板监听: ${s.clipboardListener === 'event' ? (s.capture.listenerWindowAlive ? '实时事件' : '实时事件（监听窗口失活）') : '轮询降级'}`,
  );
  const c = s.capture;
  lines.push(
    `捕获健康: 最近捕获 ${lastCaptureText(s)} · 序列号 ${seqText(s)}${c.seqFrozenFallback ? '（冻结·哈希兜底中）' : ''}` +
      ` · 变更事件 ${c.listenerMessages} 次${c.pendingRecovery ? ' · 补录等待中' : ''}` +
      (c.emptyReadAbandons > 0 ? ` · 空读放弃 ${c.emptyReadAbandons} 次` : ''),
  );
  lines.push(`Win32 组件: ${s.ffiAvailable ? '正常' : '不可用'}`);
  const k = s.hotkey;
  lines.push(`面板快捷键: ${k.enabled ? (k.registered ? `${k.accelerator} 已注册` : `${k.accelerator} 注册失败`) : '已停用'}`);
  const w = s.winv;
  let winv = !w.enabled ? '未启用' : !w.hookActive ? '钩子未安装' : '钩子已安装';
  if (w.enabled && w.hookActive && w.silentRemovals > 0) winv += ` · 自愈摘除 ${w.silentRemovals} 次`;
  if (w.enabled && w.uipiLimited) {
    winv += '（未提权：前台为管理员窗口时接管无效';
    if (w.uipiForeground) winv += `；最近检测到「${w.uipiForeground.exe}」以前台管理员运行 ${formatDateTime(w.uipiForeground.at)}`;
    winv += '）';
  }
  lines.push(`Win+V 接管: ${winv}`);
  lines.push('--- 日志诊断（近 3 天） ---');
  lines.push(`日志: ${l.files.length > 0 ? l.files.join('、') : '无'} · 共 ${l.totalLines} 行`);
  lines.push(`错误 ${l.errorCount} 条 / 警告 ${l.warnCount} 条`);
  if (l.findings.length > 0) {
    lines.push('发现的问题:');
    for (const f of l.findings) {
      const label = f.severity === 'error' ? '错误' : f.severity === 'warn' ? '警告' : '说明';
      lines.push(`[${label}] ${f.title}：${f.detail}`);
    }
  } else {
    lines.push('未发现已知问题');
  }
  if (l.recent.length > 0) {
    lines.push('最近异常:');
    for (const e of l.recent) lines.push(`[${e.time}] ${e.level} ${e.message}${e.count !== undefined && e.count > 1 ? ` ×${e.count}` : ''}`);
  }
  return lines.join('\n');
}

// Numbers fetches so that only the latest one's outcome is applied.
export function createFetchGate() {
  let latest = 0;
  return {
    begin: () => ++latest,
    isLatest: (n: number) => n === latest,
  };
}
