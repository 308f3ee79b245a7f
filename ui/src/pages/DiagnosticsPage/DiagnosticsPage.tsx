import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  ActionIcon,
  Badge,
  Box,
  Button,
  Center,
  Group,
  Loader,
  Modal,
  Paper,
  Progress,
  ScrollArea,
  Stack,
  Text,
  Textarea,
  Tooltip,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  IconAlertCircle,
  IconAlertTriangle,
  IconCircleCheck,
  IconFileText,
  IconFolderOpen,
  IconRefresh,
  IconTrash,
  IconX,
} from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import {
  clearedMessage,
  componentRows,
  createFetchGate,
  errorShare,
  formatDateTime,
  hasErrorFinding,
  machineRows,
  reportText,
  SEVERITY,
  shortTime,
  type ComponentState,
  type DiagnosticReport,
} from './diagnosticsText';
import './diagnostics.css';

const DOT: Record<ComponentState, string> = {
  ok: '#2f9e44',
  warn: '#f59f00',
  err: '#e03131',
  off: 'rgba(134, 142, 150, 0.4)',
};

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function Section({ title, extra, children }: { title: string; extra?: ReactNode; children: ReactNode }) {
  return (
    <Box mb="sm">
      <Group gap={6} mb={4}>
        <Text size="sm" fw={600}>
          {title}
        </Text>
        {extra}
      </Group>
      {children}
    </Box>
  );
}

function CountCard({ icon, count, caption }: { icon: ReactNode; count: number; caption: string }) {
  return (
    <Paper withBorder p="xs" style={{ flex: 1 }}>
      <Group gap={6}>
        {icon}
        <Text fw={700}>{count}</Text>
      </Group>
      <Text size="xs">{caption}</Text>
      <Text size="xs" c="dimmed">
        （近3天）
      </Text>
    </Paper>
  );
}

function AllGood({ text }: { text: string }) {
  return (
    <Group gap={6}>
      <IconCircleCheck size={16} color="#12b886" />
      <Text size="xs" c="dimmed">
        {text}
      </Text>
    </Group>
  );
}

function copyText(text: string, onCopied: () => void) {
  electronAPI.copyItem(text, 'text').then(onCopied, (e: unknown) => {
    notifications.show({ title: '复制失败', message: errorText(e), color: 'red' });
  });
}

export default function DiagnosticsPage() {
  const [report, setReport] = useState<DiagnosticReport | null>(null);
  const [loadError, setLoadError] = useState('');
  const [clearOpen, setClearOpen] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [reportOpen, setReportOpen] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [note, setNote] = useState('');
  const gate = useRef(createFetchGate());

  const fetchReport = useCallback(async () => {
    const n = gate.current.begin();
    setLoadError('');
    try {
      const fresh = (await electronAPI.getDiagnosticReport()) as DiagnosticReport;
      if (gate.current.isLatest(n)) setReport(fresh);
    } catch (e) {
      if (gate.current.isLatest(n)) setLoadError(errorText(e));
    }
  }, []);

  useEffect(() => {
    document.title = '诊断恢复';
    void fetchReport();
    return electronAPI.onDiagnosticReport((payload) => setReport(payload as DiagnosticReport));
  }, [fetchReport]);

  if (!report) {
    return (
      <Center className="vx-page" data-page="diagnostics-page">
        {loadError ? (
          <Stack align="center" gap="xs">
            <IconAlertCircle size={28} color="#e03131" />
            <Text size="sm">诊断数据读取失败：{loadError}</Text>
            <Button size="xs" onClick={() => void fetchReport()}>
              重试
            </Button>
          </Stack>
        ) : (
          <Loader size="sm" />
        )}
      </Center>
    );
  }

  const d = report.diagnosis;
  const s = report.diag;
  const total = d.errorCount + d.warnCount;
  const share = errorShare(d);
  const hasError = hasErrorFinding(d);

  const clearLogs = async () => {
    setClearOpen(false);
    setClearing(true);
    try {
      const result = (await electronAPI.clearLogFiles()) as { freedBytes: number };
      notifications.show({ message: clearedMessage(result.freedBytes), color: 'green', autoClose: 3000 });
      void fetchReport();
    } catch (e) {
      notifications.show({ message: `清空日志失败：${errorText(e)}`, color: 'red', autoClose: 4000 });
    } finally {
      setClearing(false);
    }
  };

  const submit = async () => {
    setSubmitting(true);
    try {
      const trimmed = note.trim();
      const id = (await (trimmed ? electronAPI.submitErrorReport(trimmed) : electronAPI.submitErrorReport())) as number;
      notifications.show({
        title: '异常上报成功',
        message: `已上报最近 5 天日志与运行环境信息，编号 #${id}`,
        color: 'green',
        autoClose: 4000,
      });
      setReportOpen(false);
      setNote('');
    } catch (e) {
      notifications.show({ title: '异常上报失败', message: `${errorText(e)}；请检查网络后重试`, color: 'red', autoClose: 5000 });
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <div className="vx-page vx-diag" data-page="diagnostics-page">
      <Group className="vx-diag-header" gap="xs" px="sm">
        <Text fw={600} size="sm">
          诊断恢复
        </Text>
        <Text size="xs" c="dimmed">
          {formatDateTime(report.generatedAt)}
        </Text>
        <Box style={{ flex: 1 }} />
        <Tooltip label="重新扫描">
          <ActionIcon className="vx-no-drag" variant="subtle" size="sm" aria-label="重新扫描" onClick={() => void fetchReport()}>
            <IconRefresh size={16} />
          </ActionIcon>
        </Tooltip>
        <ActionIcon
          className="vx-no-drag"
          variant="subtle"
          size="sm"
          aria-label="关闭"
          onClick={() => void electronAPI.closeDiagnosticsWindow().catch(() => {})}
        >
          <IconX size={16} />
        </ActionIcon>
      </Group>

      <Group gap="xs" px="sm" grow wrap="nowrap" align="stretch">
        <CountCard icon={<IconAlertCircle size={18} color="#e03131" />} count={d.errorCount} caption="错误" />
        <CountCard icon={<IconAlertTriangle size={18} color="#f59f00" />} count={d.warnCount} caption="警告" />
        <Paper withBorder p="xs" style={{ flex: 1.5 }}>
          <Group gap={6}>
            <IconFileText size={18} />
            <Text fw={700}>{d.files.length}</Text>
            <Box style={{ flex: 1 }} />
            <Tooltip label="打开日志目录">
              <ActionIcon variant="subtle" size="sm" aria-label="打开日志目录" onClick={() => void electronAPI.openLogsDir().catch(() => {})}>
                <IconFolderOpen size={16} />
              </ActionIcon>
            </Tooltip>
            <Tooltip label="清空日志">
              <ActionIcon variant="subtle" size="sm" color="red" aria-label="清空日志" loading={clearing} onClick={() => setClearOpen(true)}>
                <IconTrash size={16} />
              </ActionIcon>
            </Tooltip>
          </Group>
          <Text size="xs">日志文件</Text>
        </Paper>
      </Group>

      <ScrollArea className="vx-diag-body" classNames={{ viewport: 'vx-diag-viewport' }} px="sm" pt="xs">
        <Section title="异常分布">
          {total === 0 ? (
            <Stack gap={4}>
              <AllGood text="一切正常" />
              <Progress value={100} color="teal" size="sm" />
            </Stack>
          ) : (
            <Stack gap={4}>
              <Progress.Root size="sm">
                <Progress.Section value={share} color="red" />
                <Progress.Section value={100 - share} color="orange" />
              </Progress.Root>
              <Group gap="md">
                <Text size="xs" c="red">
                  错误 {d.errorCount}
                </Text>
                <Text size="xs" c="orange">
                  警告 {d.warnCount}
                </Text>
              </Group>
            </Stack>
          )}
        </Section>

        <Section title="组件状态">
          {componentRows(s).map((row) => (
            <Group key={row.name} gap={8} wrap="nowrap" className="vx-diag-row">
              <span className="vx-diag-dot" style={{ background: DOT[row.state] }} />
              <Text size="xs" className="vx-diag-name">
                {row.name}
              </Text>
              <Text size="xs" truncate="end" style={{ flex: 1, minWidth: 0 }}>
                {row.detail}
              </Text>
            </Group>
          ))}
        </Section>

        <Section title="电脑环境">
          {machineRows(s).map((row) => (
            <Group key={row.name} gap={8} wrap="nowrap" className="vx-diag-row">
              <Text size="xs" className="vx-diag-name">
                {row.name}
              </Text>
              <Tooltip label={row.value} openDelay={400}>
                <Text size="xs" truncate="end" style={{ flex: 1, minWidth: 0 }}>
                  {row.value}
                </Text>
              </Tooltip>
            </Group>
          ))}
        </Section>

        <Section title="诊断结论">
          {d.findings.length === 0 ? (
            <AllGood text="未发现已知问题模式" />
          ) : (
            <Stack gap={6}>
              {d.findings.map((f, i) => {
                const sev = SEVERITY[f.severity] ?? SEVERITY.info;
                return (
                  <Paper
                    key={i}
                    withBorder
                    p="xs"
                    style={{ borderLeft: `3px solid var(--mantine-color-${sev.color}-6)` }}
                  >
                    <Group gap={6} wrap="nowrap">
                      <Badge size="xs" color={sev.color}>
                        {sev.label}
                      </Badge>
                      <Text size="sm" fw={700}>
                        {f.title}
                      </Text>
                    </Group>
                    <Text size="xs" c="dimmed" mt={2}>
                      {f.detail}
                    </Text>
                  </Paper>
                );
              })}
            </Stack>
          )}
        </Section>

        <Section
          title="最近异常"
          extra={
            d.recent.length > 0 ? (
              <Badge size="xs" color="gray">
                {d.recent.length}
              </Badge>
            ) : undefined
          }
        >
          {d.recent.length === 0 ? (
            <AllGood text="最近无异常日志条目" />
          ) : (
            <div className="vx-diag-recent">
              {d.recent.map((e, i) => (
                <Group key={i} gap={6} wrap="nowrap" className="vx-diag-row">
                  <Text size="xs" ff="monospace" c="dimmed">
                    {shortTime(e.time)}
                  </Text>
                  <Badge size="xs" color={e.level === 'ERROR' ? 'red' : 'orange'}>
                    {e.level}
                  </Badge>
                  <Tooltip label={e.message} openDelay={400}>
                    <Text size="xs" ff="monospace" truncate="end" style={{ flex: 1, minWidth: 0 }}>
                      {e.message}
                    </Text>
                  </Tooltip>
                  {e.count !== undefined && e.count > 1 && (
                    <Badge size="xs" color="gray">
                      ×{e.count}
                    </Badge>
                  )}
                </Group>
              ))}
            </div>
          )}
        </Section>

        <Box className="vx-diag-footer" pb="xs">
          <div>
            v{s.appVersion} · {s.electronVersion} · {s.nodeVersion} · {s.osVersion}
            {s.portable ? ' · 便携版' : ''}
          </div>
          <div>数据目录：{s.dataDir}</div>
        </Box>
      </ScrollArea>

      <Group justify="flex-end" gap="xs" p="sm">
        <Button size="xs" variant="default" onClick={() => setReportOpen(true)}>
          异常上报
        </Button>
        <Button
          size="xs"
          variant="default"
          onClick={() =>
            copyText(reportText(report), () =>
              notifications.show({ message: '诊断报告已复制，可直接粘贴反馈', color: 'green', autoClose: 2500 }),
            )
          }
        >
          复制诊断报告
        </Button>
        <Button
          size="xs"
          variant="default"
          onClick={() =>
            void electronAPI
              .restartPanelWindow()
              .catch((e: unknown) => notifications.show({ title: '重启面板失败', message: errorText(e), color: 'red', autoClose: 4000 }))
          }
        >
          重启面板
        </Button>
        <Button
          size="xs"
          color="red"
          variant={hasError ? 'filled' : 'default'}
          onClick={() =>
            void electronAPI
              .restartApp()
              .catch((e: unknown) => notifications.show({ title: '重启应用失败', message: errorText(e), color: 'red', autoClose: 4000 }))
          }
        >
          重启应用
        </Button>
      </Group>

      <Modal opened={clearOpen} onClose={() => setClearOpen(false)} title="清空运行日志" size="sm" centered>
        <Text size="sm">确定清空所有运行日志吗？清空后诊断报告的日志分析将显示为空，当天的新日志会重新开始记录。此操作不可恢复。</Text>
        <Group justify="flex-end" mt="md" gap="xs">
          <Button size="xs" variant="default" onClick={() => setClearOpen(false)}>
            取消
          </Button>
          <Button size="xs" color="red" onClick={() => void clearLogs()}>
            清空
          </Button>
        </Group>
      </Modal>

      <Modal
        opened={reportOpen}
        onClose={() => {
          if (!submitting) setReportOpen(false);
        }}
        closeOnClickOutside={!submitting}
        closeOnEscape={!submitting}
        withCloseButton={!submitting}
        title="异常上报"
        centered
      >
        <Text size="sm" mb="xs">
          将向开发方上报以下内容，用于定位与修复问题：
        </Text>
        <Paper withBorder p="xs" mb="sm">
          {[
            ['软件序列号', s.serialNumber || '未知'],
            ['版本', `v${s.appVersion}${s.portable ? '（便携版）' : ''}`],
            ['运行日志', '最近 5 天（超 2 MB 自动保留最新部分）'],
            ['环境与组件', `电脑环境 + 组件状态 · 近 3 天诊断：错误 ${d.errorCount} / 警告 ${d.warnCount}`],
          ].map(([name, value]) => (
            <Group key={name} gap={8} wrap="nowrap" className="vx-diag-row">
              <Text size="xs" className="vx-diag-name">
                {name}
              </Text>
              <Text size="xs" style={{ flex: 1, minWidth: 0 }}>
                {value}
              </Text>
            </Group>
          ))}
        </Paper>
        <Textarea
          label="补充说明（可选）"
          description="描述遇到的现象与操作步骤，便于定位问题"
          placeholder="例如：Win+V 接管偶尔失效，重启面板后恢复"
          autosize
          minRows={2}
          maxRows={5}
          maxLength={2000}
          value={note}
          onChange={(e) => setNote(e.currentTarget.value)}
        />
        {total === 0 && (
          <Text size="xs" c="teal" mt="xs">
            近 3 天日志无异常记录，无需上报；如需反馈使用建议，请到官网或开源社区
          </Text>
        )}
        <Text size="xs" c="dimmed" mt="xs">
          日志仅含程序运行记录，不含剪贴板内容；数据仅用于问题排查。
        </Text>
        <Group justify="flex-end" mt="md" gap="xs">
          <Button size="xs" variant="default" disabled={submitting} onClick={() => setReportOpen(false)}>
            取消
          </Button>
          <Button size="xs" loading={submitting} disabled={total === 0} onClick={() => void submit()}>
            确认上报
          </Button>
        </Group>
      </Modal>
    </div>
  );
}
