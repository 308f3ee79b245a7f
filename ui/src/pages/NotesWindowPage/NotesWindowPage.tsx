import { useEffect } from 'react';
import { ActionIcon, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconArrowBackUp, IconPinned, IconPinnedFilled } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { usePinMode } from '../../shell/usePinMode';
import NotesPanel from '../NotesPanel/NotesPanel';
import './notesWindow.css';

export default function NotesWindowPage() {
  const [pinned, togglePin] = usePinMode('切换置顶失败:');

  useEffect(() => {
    document.title = '便签';
  }, []);

  const restore = () =>
    electronAPI.closeNotesWindow().catch(() =>
      notifications.show({ color: 'red', title: '还原失败', message: '未能关闭便签窗口，请重试或直接关闭窗口。', autoClose: 3000 }),
    );

  return (
    <div className="vx-page" data-page="notes-window-page">
      <div className="vx-notes-window-header" data-drag-region>
        <Text size="xs" c="dimmed" fw={600}>
          便签
        </Text>
        <span style={{ flex: 1 }} />
        <ActionIcon size="sm" variant="subtle" color="gray" title="还原到面板页签" onClick={() => void restore()}>
          <IconArrowBackUp size={15} />
        </ActionIcon>
        <ActionIcon
          size="sm"
          variant={pinned ? 'light' : 'subtle'}
          color={pinned ? undefined : 'gray'}
          title={pinned ? '取消置顶' : '置顶常驻'}
          aria-pressed={pinned}
          onClick={togglePin}
        >
          {pinned ? <IconPinnedFilled size={15} /> : <IconPinned size={15} />}
        </ActionIcon>
      </div>
      <NotesPanel />
    </div>
  );
}
