import { useEffect, useRef, useState } from 'react';
import { ActionIcon, Anchor, Button, Group, Modal, Select, Stack, Switch, Text, TextInput } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconCopy } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { DEFAULT_SETTINGS, useSettingsStore, type AppSettings } from '../../shell/settingsStore';
import { ConfirmButton } from './ConfirmButton';
import { notifyDone, notifyFailed } from './notify';
import { SettingsSection } from './SettingsSection';
import {
  CHANNEL_LABELS,
  countRevealClick,
  coupleUpdateSwitches,
  formatNextCheck,
  nextCheckRefreshDelay,
  testChannelAddress,
  updateChannelOf,
  type EditableSettings,
  type UpdateChannel,
} from './settingsRules';
import type { Edit } from './workingCopy';

const STABLE_ADDRESS = DEFAULT_SETTINGS.updateUrl;
const TEST_ADDRESS = testChannelAddress(STABLE_ADDRESS);

// The product's own pages, set with the build; an entry without an address is left out.
const LINKS: [string, string][] = [
  ['官方网站', import.meta.env.VITE_VEXLO_WEBSITE_URL ?? ''],
  ['源代码仓库', import.meta.env.VITE_VEXLO_SOURCE_URL ?? ''],
];

export interface AppFacts {
  version: string | null;
  portable: boolean;
  serial: string | null;
}

export interface AboutTabProps {
  draft: EditableSettings;
  edit: Edit;
  facts: AppFacts;
  onReset(record: AppSettings): void;
}

// "下次检查" line: follows the core's schedule and redraws as the time comes closer.
function NextCheckLine() {
  const autoUpdateCheck = useSettingsStore((s) => s.autoUpdateCheck);
  const interval = useSettingsStore((s) => s.updateCheckInterval);
  const updateUrl = useSettingsStore((s) => s.updateUrl);
  const [nextAt, setNextAt] = useState<number | null>(null);
  const [, setNow] = useState(0);
  const [asked, setAsked] = useState(0);

  useEffect(() => {
    let live = true;
    electronAPI.getNextUpdateCheckAt().then(
      (t: unknown) => live && setNextAt(typeof t === 'number' ? t : 0),
      (e: unknown) => console.error('获取下次检查时间失败:', e),
    );
    return () => {
      live = false;
    };
  }, [autoUpdateCheck, interval, updateUrl, asked]);

  useEffect(() => {
    if (!autoUpdateCheck || nextAt === null) return;
    // The core plans the next check on its own beat (every 5 s): an address just set has no time
    // yet, so ask again until it has one.
    if (nextAt <= 0 && updateUrl.trim() === '') return;
    const timer =
      nextAt <= 0
        ? setTimeout(() => setAsked((n) => n + 1), 5000)
        : setTimeout(() => {
            if (Date.now() >= nextAt) setAsked((n) => n + 1);
            else setNow(Date.now());
          }, nextCheckRefreshDelay(nextAt));
    const onVisible = () => {
      if (document.visibilityState === 'visible') setAsked((n) => n + 1);
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  });

  if (!autoUpdateCheck || nextAt === null) return null;
  const text =
    nextAt > 0
      ? `下次检查：${formatNextCheck(nextAt)}；手动检查不影响计划`
      : '尚未安排自动检查：请先设置更新地址。连续点击“当前版本”5 次可显示“更新地址”';
  return (
    <Text size="xs" c="dimmed" data-testid="next-check">
      {text}
    </Text>
  );
}

function ChannelDialog({ target, onClose, onConfirm }: { target: UpdateChannel | null; onClose(): void; onConfirm(): void }) {
  const toTest = target === 'test';
  return (
    <Modal opened={target !== null} onClose={onClose} title={toTest ? '切换到测试版通道' : '切换到正式版通道'} centered size="sm">
      <Text size="sm">{toTest ? '测试版可提前体验新功能，但稳定性可能较低。' : '切换后只接收稳定版本更新。'}</Text>
      <Text size="sm" mt={4}>
        点击底部“保存”后生效。
      </Text>
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>
          取消
        </Button>
        <Button onClick={onConfirm}>确认切换</Button>
      </Group>
    </Modal>
  );
}

export function AboutTab({ draft, edit, facts, onReset }: AboutTabProps) {
  const skipped = useSettingsStore((s) => s.skippedUpdateVersion);
  const [revealed, setRevealed] = useState(false);
  const clicks = useRef<number[]>([]);
  const [switchingTo, setSwitchingTo] = useState<UpdateChannel | null>(null);
  const channel = updateChannelOf(draft.updateUrl, STABLE_ADDRESS);

  const clickVersion = () => {
    if (revealed) return;
    clicks.current = countRevealClick(clicks.current, Date.now());
    if (clicks.current.length >= 5) {
      setRevealed(true);
      notifications.show({ title: '已开启更新设置', message: '更新地址已显示', autoClose: 2000 });
    }
  };

  const confirmChannel = () => {
    const target = switchingTo;
    setSwitchingTo(null);
    if (target === 'test' && TEST_ADDRESS !== null) edit({ updateUrl: TEST_ADDRESS });
    else if (target === 'stable') edit({ updateUrl: STABLE_ADDRESS });
    else return;
    notifications.show({
      title: target === 'test' ? '已切换到测试版通道' : '已切换到正式版通道',
      message: '点击底部「保存」后生效',
      autoClose: 3000,
    });
  };

  const copySerial = async () => {
    try {
      await electronAPI.copyItem(facts.serial ?? '', 'text');
      notifications.show({ message: '软件序列号已复制', autoClose: 2000 });
    } catch (e) {
      notifyFailed('复制失败', e);
    }
  };

  const resetAll = async () => {
    try {
      const record = (await electronAPI.resetAllSettings()) as AppSettings;
      await useSettingsStore.getState().loadSettings();
      onReset({ ...DEFAULT_SETTINGS, ...record });
      notifyDone('设置已重置', '所有设置项已恢复默认值（剪贴板历史与便签数据不受影响）');
    } catch (e) {
      notifyFailed('重置失败', e);
    }
  };

  const resetPanel = () =>
    electronAPI.resetPanelPosition().then(
      () => notifications.show({ message: '面板已重置到屏幕中间', autoClose: 2000 }),
      (e: unknown) => console.error('重置面板位置失败:', e),
    );

  const openDiagnostics = () => electronAPI.openDiagnosticsWindow().catch((e: unknown) => notifyFailed('诊断窗口打开失败', e));

  const versionLine = facts.version
    ? `v${facts.version} · ${facts.portable ? '便携版' : '安装版'} · ${CHANNEL_LABELS[channel]}`
    : '';

  const channelOptions = [
    { value: 'stable', label: '正式版（推荐）', disabled: STABLE_ADDRESS.trim() === '' },
    { value: 'test', label: '测试版（可能不稳定）', disabled: TEST_ADDRESS === null },
    ...(channel === 'custom' ? [{ value: 'custom', label: '自定义更新源（高级）', disabled: true }] : []),
  ];

  return (
    <Stack gap="md">
      <SettingsSection title="版本与更新">
        <Group justify="space-between" wrap="nowrap">
          <div>
            <Text size="sm">当前版本</Text>
            <Text size="xs" c="dimmed" className="vx-settings-version" onClick={clickVersion} data-testid="version-line">
              {versionLine}
            </Text>
          </div>
          <Button size="xs" variant="light" onClick={() => electronAPI.checkForUpdates(true).catch((e: unknown) => console.error('检查更新失败:', e))}>
            检查更新
          </Button>
        </Group>
        <Group justify="space-between" wrap="nowrap">
          <div style={{ minWidth: 0 }}>
            <Text size="sm">软件序列号</Text>
            <Text size="xs" c="dimmed" ff="monospace" className="vx-settings-path">
              {facts.serial ?? ''}
            </Text>
          </div>
          <ActionIcon variant="subtle" color="gray" title="复制序列号" aria-label="复制序列号" disabled={!facts.serial} onClick={() => void copySerial()}>
            <IconCopy size={14} />
          </ActionIcon>
        </Group>
        <Select
          label="更新通道"
          description={facts.portable ? '便携版不能应用内更新，仅安装版受此设置影响' : undefined}
          allowDeselect={false}
          value={channel}
          data={channelOptions}
          onChange={(value) => {
            if (value && value !== channel && value !== 'custom') setSwitchingTo(value as UpdateChannel);
          }}
        />
        <Switch
          label="自动检查更新"
          checked={draft.autoUpdateCheck}
          onChange={(e) => edit((d) => coupleUpdateSwitches(d, 'autoUpdateCheck', e.currentTarget.checked))}
        />
        <Switch
          label="静默自动更新"
          description={facts.portable ? '便携版不能自动安装，发现更新后请手动下载覆盖' : undefined}
          disabled={facts.portable}
          checked={!facts.portable && draft.autoInstallUpdate}
          onChange={(e) => edit((d) => coupleUpdateSwitches(d, 'autoInstallUpdate', e.currentTarget.checked))}
        />
        <Select
          label="检查频率"
          allowDeselect={false}
          disabled={!draft.autoUpdateCheck}
          value={draft.updateCheckInterval}
          onChange={(value) => edit({ updateCheckInterval: (value ?? 'daily') as EditableSettings['updateCheckInterval'] })}
          data={[
            { value: 'daily', label: '每天（每 30 分钟检查一次）' },
            { value: 'weekly', label: '每周（周一上午 8:00）' },
            { value: 'monthly', label: '每月（每月 1 号上午 8:00）' },
          ]}
        />
        <NextCheckLine />
        {skipped && skipped !== facts.version && (
          <Text size="xs" c="dimmed">
            已忽略 v{skipped}；有新版本时会再次提醒，也可手动检查
          </Text>
        )}
        {revealed && (
          <TextInput
            label="更新地址（高级）"
            description="覆盖上方更新通道，仅支持 https；留空后不会自动或手动检查"
            value={draft.updateUrl}
            onChange={(e) => edit({ updateUrl: e.currentTarget.value })}
          />
        )}
      </SettingsSection>
      {LINKS.some(([, url]) => url) && (
        <SettingsSection title="相关链接">
          <Group>
            {LINKS.filter(([, url]) => url).map(([label, url]) => (
              <Anchor
                key={label}
                size="sm"
                component="button"
                onClick={() => electronAPI.openExternalLink(url).catch((e: unknown) => notifyFailed('打开链接失败', e))}
              >
                {label}
              </Anchor>
            ))}
          </Group>
        </SettingsSection>
      )}
      <SettingsSection title="诊断与恢复">
        <Group>
          <Button size="xs" variant="light" onClick={() => void openDiagnostics()}>
            开始诊断
          </Button>
        </Group>
      </SettingsSection>
      <SettingsSection title="重置">
        <Group>
          <ConfirmButton label="重置所有设置" armedLabel="再次点击确认重置" onConfirm={resetAll} />
          <Button size="xs" variant="light" onClick={() => void resetPanel()}>
            重置面板位置
          </Button>
        </Group>
      </SettingsSection>
      <ChannelDialog target={switchingTo} onClose={() => setSwitchingTo(null)} onConfirm={confirmChannel} />
    </Stack>
  );
}
