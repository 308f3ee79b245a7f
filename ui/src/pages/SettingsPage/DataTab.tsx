import { useState } from 'react';
import { ActionIcon, Button, Group, Modal, Progress, Stack, Switch, Text } from '@mantine/core';
import { IconRefresh } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { useClipboardStore } from '../MainPanel/clipboardStore';
import { ConfirmButton } from './ConfirmButton';
import { notifyDone, notifyFailed } from './notify';
import { SettingsSection } from './SettingsSection';
import { formatBytes, type EditableSettings } from './settingsRules';
import { SettingNumberInput } from './SettingNumberInput';
import type { Statistics } from './statistics';
import type { Edit } from './workingCopy';

const KINDS = [
  ['text', '文本', 'gray'],
  ['link', '链接', 'teal'],
  ['image', '图片', 'blue'],
  ['video', '视频', 'grape'],
  ['audio', '音频', 'pink'],
  ['file', '文件', 'cyan'],
] as const;

export interface DataTabProps {
  draft: EditableSettings;
  edit: Edit;
  stats: Statistics;
  reloadStats(): void;
}

function Overview({ stats }: { stats: Statistics }) {
  const o = stats.overview;
  if (stats.state === 'loading' && !o) return <Text size="sm">正在统计…</Text>;
  if (!o) return <Text size="sm" c="dimmed">概览获取失败，点击右上角刷新重试</Text>;
  return (
    <Stack gap={6}>
      <Group gap="lg" align="flex-end">
        <div>
          <Text fz={24} fw={700} lh={1}>
            {o.total}
          </Text>
          <Text size="xs" c="dimmed">
            剪贴板历史
          </Text>
        </div>
        <Figure value={`+${o.todayAdded}`} label="今日新增" />
        <Figure value={`+${o.weekAdded}`} label="近 7 天" />
        <Figure value={String(o.favorite)} label="收藏" />
        <Figure value={String(o.pinned)} label="置顶" />
      </Group>
      {o.total > 0 ? (
        KINDS.map(([key, label, color]) => {
          const count = o.byType?.[key] ?? 0;
          const percent = Math.round((count / o.total) * 100);
          return (
            <div key={key} className="vx-settings-kind">
              <Text size="xs" w={32}>
                {label}
              </Text>
              <Progress value={percent} color={color} size="sm" style={{ flex: 1 }} />
              <Text size="xs" c="dimmed" w={96} ta="right">
                {count} 条 · {percent}%
              </Text>
            </div>
          );
        })
      ) : (
        <Text size="sm" c="dimmed">
          暂无剪贴板记录
        </Text>
      )}
    </Stack>
  );
}

function Figure({ value, label }: { value: string; label: string }) {
  return (
    <div>
      <Text fw={600} lh={1.2}>
        {value}
      </Text>
      <Text size="xs" c="dimmed">
        {label}
      </Text>
    </div>
  );
}

function Usage({ stats, reloadStats }: { stats: Statistics; reloadStats(): void }) {
  const u = stats.usage;
  const refresh = (
    <ActionIcon variant="subtle" color="gray" title="刷新" aria-label="刷新磁盘占用" onClick={reloadStats}>
      <IconRefresh size={14} />
    </ActionIcon>
  );
  if (!u) {
    const [head, line] = stats.state === 'loading' ? ['正在统计…', '正在统计磁盘占用'] : ['获取失败', '点击右侧按钮重试'];
    return (
      <Group justify="space-between" wrap="nowrap">
        <div>
          <Text fw={600}>{head}</Text>
          <Text size="xs" c="dimmed">
            {line}
          </Text>
        </div>
        {refresh}
      </Group>
    );
  }
  const { files, counts } = u;
  return (
    <Group justify="space-between" wrap="nowrap" align="flex-start">
      <div>
        <Text size="sm">
          常用语 {counts.snippets} 条（{counts.groups} 个分组） · 便签 {counts.notes} 条 · 密码 {counts.passwords} 条
        </Text>
        <Text fw={600}>{formatBytes(u.totalBytes)}</Text>
        <Text size="xs" c="dimmed">
          数据库 {formatBytes(files.db)} · 数据库日志 {formatBytes(files.wal)} · 设置 {formatBytes(files.settings)} · 运行日志{' '}
          {formatBytes(files.logs)}
          {files.noteMedia > 0 && ` · 便签图片 ${formatBytes(files.noteMedia)}`}
        </Text>
        <Text size="xs" c="dimmed">
          历史记录 {counts.history} 条 · 常用语 {counts.snippets} 条（{counts.groups} 个分组） · 便签 {counts.notes} 条 · 密码{' '}
          {counts.passwords} 条
        </Text>
      </div>
      {refresh}
    </Group>
  );
}

// A folder of the program with the button that opens it; the path is cut with an ellipsis, never the button.
function FolderRow({ title, path, note, button, onOpen }: { title: string; path?: string; note?: string; button: string; onOpen(): void }) {
  return (
    <div className="vx-settings-folder">
      <div className="vx-settings-folder-text">
        <Text size="sm">{title}</Text>
        <Text size="xs" c="dimmed" className="vx-settings-path" title={path}>
          {path ?? ''}
        </Text>
        {note && (
          <Text size="xs" c="dimmed">
            {note}
          </Text>
        )}
      </div>
      <Button size="xs" variant="light" className="vx-settings-folder-button" onClick={onOpen}>
        {button}
      </Button>
    </div>
  );
}

function ClearAllDialog({ opened, onClose, onDone }: { opened: boolean; onClose(): void; onDone(): void }) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await electronAPI.clearAllData();
      useClipboardStore.getState().resetAfterClear();
      localStorage.removeItem('notes.lastNoteId');
      void useClipboardStore.getState().refresh();
      onDone();
      notifyDone('已清空所有数据', '剪贴板历史、收藏、常用语、便签、密码库与缓存已清理');
      onClose();
    } catch (e) {
      notifyFailed('清空失败', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal opened={opened} onClose={onClose} title="清空所有数据" centered size="sm">
      <Text size="sm">以下数据将被永久删除，且无法恢复：</Text>
      <Text size="sm" component="div" my="xs">
        <div>• 剪贴板历史与收藏</div>
        <div>• 常用语及其分组</div>
        <div>• 全部便签与文件夹</div>
        <div>• 密码库全部记录与缓存</div>
      </Text>
      <Text size="xs" c="dimmed">
        设置（快捷键、主题、透明度等）会保留。
      </Text>
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>
          取消
        </Button>
        <Button color="red" loading={busy} onClick={() => void confirm()}>
          确认清空
        </Button>
      </Group>
    </Modal>
  );
}

export function DataTab({ draft, edit, stats, reloadStats }: DataTabProps) {
  const [clearAllOpen, setClearAllOpen] = useState(false);

  const open = (call: () => Promise<unknown>, failure: string) => () => call().catch((e: unknown) => notifyFailed(failure, e));

  const cleanupCache = async () => {
    try {
      const result = await electronAPI.cleanupCache();
      const freed = Number(result?.freedBytes ?? 0);
      if (freed > 0) notifyDone('清理完成', `已回收 ${formatBytes(freed)} 磁盘空间`);
      else notifyDone('清理完成', '没有可清理的内容');
      reloadStats();
    } catch (e) {
      notifyFailed('清理失败', e);
    }
  };

  const cleanupExpired = async () => {
    try {
      const count = Number(await electronAPI.cleanupExpiredHistory());
      void useClipboardStore.getState().refresh();
      if (count > 0) notifyDone('已清理过期记录', `已按保留天数清除 ${count} 条历史记录（置顶与收藏除外）`);
      else notifyDone('没有需要清理的记录', `当前没有超过 ${useSettingsStore.getState().retainDays} 天的历史条目`);
    } catch (e) {
      notifyFailed('清理过期记录失败', e);
    }
  };

  const clearHistory = async () => {
    try {
      const lists = useClipboardStore.getState();
      await lists.clearItems();
      await lists.refresh();
      reloadStats();
    } catch (e) {
      notifyFailed('清空历史失败', e);
    }
  };

  const clearPasswords = async () => {
    try {
      await electronAPI.clearPasswordEntries();
      notifyDone('密码库已清空', '密码库中的所有记录已删除');
    } catch (e) {
      notifyFailed('清空密码库失败', e);
    }
  };

  return (
    <Stack gap="md">
      <SettingsSection
        title="数据概览"
        actions={
          <ActionIcon variant="subtle" color="gray" title="刷新" aria-label="刷新概览" onClick={reloadStats}>
            <IconRefresh size={14} />
          </ActionIcon>
        }
      >
        <Overview stats={stats} />
        <Usage stats={stats} reloadStats={reloadStats} />
        <FolderRow title="存储位置" path={stats.usage?.dataDir} button="打开目录" onOpen={open(() => electronAPI.openDataDir(), '打开数据目录失败')} />
      </SettingsSection>
      <SettingsSection title="日志">
        <FolderRow
          title="日志目录"
          path={stats.usage?.logsDir}
          note="日志保留 14 天，过期自动删除"
          button="打开"
          onOpen={open(() => electronAPI.openLogsDir(), '打开日志目录失败')}
        />
      </SettingsSection>
      <SettingsSection title="清理与保留">
        <Group>
          <Button size="xs" variant="light" onClick={() => void cleanupCache()}>
            清理缓存
          </Button>
        </Group>
        <SettingNumberInput label="最大历史条目数" min={100} max={10000} step={100} name="maxItems" draft={draft} edit={edit} />
        <SettingNumberInput label="历史保留天数" min={1} max={3650} name="retainDays" draft={draft} edit={edit} />
        <SettingNumberInput label="最多置顶条目数" min={1} max={20} name="maxPinnedItems" draft={draft} edit={edit} />
        <Switch
          label="保留置顶/收藏的失效文件条目"
          checked={draft.protectPinnedFavoriteFiles}
          onChange={(e) => edit({ protectPinnedFavoriteFiles: e.currentTarget.checked })}
        />
        <Switch
          label="删除条目需二次确认"
          checked={draft.confirmDeleteEnabled}
          onChange={(e) => edit({ confirmDeleteEnabled: e.currentTarget.checked })}
        />
        <Group>
          <ConfirmButton label="立即清理过期记录" color="orange" onConfirm={cleanupExpired} />
        </Group>
      </SettingsSection>
      <SettingsSection title="清空数据" hint="删除后无法恢复，请谨慎操作">
        <Group>
          <ConfirmButton label="清空历史记录" onConfirm={clearHistory} />
          <ConfirmButton label="清空密码库" onConfirm={clearPasswords} />
          <Button size="xs" color="red" onClick={() => setClearAllOpen(true)}>
            清空所有数据
          </Button>
        </Group>
      </SettingsSection>
      <ClearAllDialog opened={clearAllOpen} onClose={() => setClearAllOpen(false)} onDone={reloadStats} />
    </Stack>
  );
}
