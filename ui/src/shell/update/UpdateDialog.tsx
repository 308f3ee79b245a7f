import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Button, Group, Loader, Modal, Progress, ScrollArea, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../electronAPI';
import {
  closeDialog,
  ERROR_FALLBACK,
  hasNotes,
  initialUpdateDialogState,
  reduceUpdateEvent,
  type UpdateDialogState,
} from './updateDialogState';

// The product's download page, opened in portable builds instead of an in-place update.
const DOWNLOAD_PAGE_URL = 'https://vexlo.app/download';

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function Hint({ children }: { children: string }) {
  return (
    <Text size="xs" c="dimmed">
      {children}
    </Text>
  );
}

export function UpdateDialog() {
  const [state, setRendered] = useState<UpdateDialogState>(initialUpdateDialogState);
  // Events and actions work on the latest state at once; toasts are shown outside of React's updaters.
  const current = useRef<UpdateDialogState>(initialUpdateDialogState);
  const setState = useCallback((change: (s: UpdateDialogState) => UpdateDialogState) => {
    current.current = change(current.current);
    setRendered(current.current);
  }, []);
  const [portable, setPortable] = useState(false);
  const [successVersion, setSuccessVersion] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    electronAPI
      .isPortableBuild()
      .then((value: unknown) => alive && setPortable(value === true))
      .catch(() => {});
    const offSuccess = electronAPI.onUpdateSuccess((version) => setSuccessVersion(version));
    electronAPI.updateDialogReady().catch(() => {});
    const offEvents = electronAPI.onUpdateEvent(({ type, payload }) => {
      const next = reduceUpdateEvent(current.current, type, payload);
      setState(() => next.state);
      if (next.toast) notifications.show({ ...next.toast });
    });
    return () => {
      alive = false;
      offSuccess();
      offEvents();
    };
  }, [setState]);

  const close = () => setState((s) => closeDialog(s));
  const install = () => {
    electronAPI.installUpdate().catch(() => setState((s) => ({ ...s, status: 'downloaded' })));
  };
  const download = () => {
    setState((s) => ({ ...s, percent: 0, status: 'downloading' }));
    electronAPI
      .downloadUpdate()
      .catch((e: unknown) => setState((s) => ({ ...s, status: 'error', errorText: errorMessage(e) })));
  };
  const openDownloadPage = () => {
    close();
    electronAPI.openExternalLink(DOWNLOAD_PAGE_URL).catch(() => {});
  };
  const skip = () => {
    const version = current.current.info?.version;
    close();
    if (version) electronAPI.skipUpdateVersion(version).catch((e: unknown) => console.error('跳过版本失败:', e));
  };
  const retry = () => {
    setState((s) => ({ ...s, errorText: '' }));
    if (current.current.retryInstall) {
      setState((s) => ({ ...s, status: 'downloaded' }));
      install();
      return;
    }
    setState((s) => ({ ...s, status: 'checking' }));
    electronAPI
      .checkForUpdates(true)
      .catch((e: unknown) => setState((s) => ({ ...s, status: 'error', errorText: errorMessage(e) })));
  };

  const notes = hasNotes(state.info) ? (
    <Stack gap={4}>
      <Text size="xs" c="dimmed">
        更新内容
      </Text>
      <ScrollArea.Autosize mah={160}>
        <Text size="sm" style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
          {state.info.releaseNotes}
        </Text>
      </ScrollArea.Autosize>
    </Stack>
  ) : null;

  let body: ReactNode = null;
  switch (state.status) {
    case 'checking':
      body = (
        <Stack>
          <Group gap="sm">
            <Loader size="sm" />
            <Text size="sm">正在检查更新…</Text>
          </Group>
          <Group justify="flex-end">
            <Button variant="default" onClick={close}>
              取消
            </Button>
          </Group>
        </Stack>
      );
      break;
    case 'uptodate':
      body = (
        <Stack>
          <Text size="sm">当前已是最新版本。</Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={close}>
              知道了
            </Button>
          </Group>
        </Stack>
      );
      break;
    case 'available':
      if (!state.info) break;
      body = (
        <Stack>
          <Text size="sm">
            发现新版本 <b>{state.info.version}</b>
            {portable ? '，是否前往下载页获取？' : '，是否立即更新？'}
          </Text>
          {notes}
          <Hint>
            {portable
              ? '便携版不支持应用内升级，下载新版本后替换原文件即可（数据保留在启动目录旁）。'
              : '确认后将自动下载，完成后自动重启并完成安装，无需其他操作。'}
          </Hint>
          <Group justify="flex-end">
            <Button variant="subtle" onClick={skip}>
              跳过此版本
            </Button>
            <Button variant="default" onClick={close}>
              稍后
            </Button>
            {portable ? <Button onClick={openDownloadPage}>前往下载页</Button> : <Button onClick={download}>立即更新</Button>}
          </Group>
        </Stack>
      );
      break;
    case 'downloading':
      body = (
        <Stack>
          <Text size="sm">正在下载更新… {state.percent}%</Text>
          <Progress value={state.percent} />
          <Hint>下载完成后将自动重启应用完成安装；关闭此窗口不影响更新。</Hint>
        </Stack>
      );
      break;
    case 'downloaded':
      body = (
        <Stack>
          <Group gap="sm">
            <Loader size="sm" />
            <Text size="sm">下载完成，正在自动重启安装…</Text>
          </Group>
          <Hint>未自动重启时可点击下方按钮立即安装。</Hint>
          <Group justify="flex-end">
            <Button onClick={install}>立即重启</Button>
          </Group>
        </Stack>
      );
      break;
    case 'error':
      body = (
        <Stack>
          <Text size="sm">更新未能完成</Text>
          <Text size="sm" c="dimmed">
            {state.errorText || ERROR_FALLBACK}
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={close}>
              知道了
            </Button>
            <Button onClick={retry}>重试</Button>
          </Group>
        </Stack>
      );
      break;
    default:
      body = null;
  }

  return (
    <>
      <Modal opened={state.opened} onClose={close} title="软件更新" centered size="sm">
        {body}
      </Modal>
      <Modal opened={successVersion !== null} onClose={() => setSuccessVersion(null)} title="更新完成" centered size="sm">
        <Stack>
          <Text size="sm">
            已成功更新到 <b>v{successVersion}</b>，应用已重新启动。
          </Text>
          <Group justify="flex-end">
            <Button onClick={() => setSuccessVersion(null)}>知道了</Button>
          </Group>
        </Stack>
      </Modal>
    </>
  );
}
