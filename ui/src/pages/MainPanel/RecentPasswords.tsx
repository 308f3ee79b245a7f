// The panel header's key button: the five most recently used vault entries, to copy or paste, and
// the way into the passwords window.
import { useEffect, useRef, useState } from 'react';
import { ActionIcon, Button, Group, Popover, Stack, Text, UnstyledButton } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconKey, IconLock, IconUser } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { copiedToast, type PasswordEntrySummary } from '../PasswordsWindowPage/passwordUtils';
import { errorText } from './notices';

type Field = 'username' | 'password';

export function RecentPasswords() {
  const [opened, setOpened] = useState(false);
  const [entries, setEntries] = useState<PasswordEntrySummary[] | null>(null);
  const target = useRef<HTMLButtonElement>(null);
  const dropdown = useRef<HTMLDivElement>(null);

  // Escape or a press anywhere else closes it. Listened to on the way down: the cards stop their
  // presses from spreading (drag-paste), and the focus need not be inside the popover.
  useEffect(() => {
    if (!opened) return;
    const onPress = (e: PointerEvent) => {
      const path = e.composedPath();
      if ([target.current, dropdown.current].some((node) => node && path.includes(node))) return;
      setOpened(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.isComposing) setOpened(false);
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [opened]);

  const load = () => {
    setEntries(null);
    electronAPI.getRecentPasswordEntries(5).then(
      (list: PasswordEntrySummary[]) => setEntries(Array.isArray(list) ? list : []),
      (e: unknown) => {
        setEntries([]);
        notifications.show({ title: '读取密码失败', message: errorText(e), color: 'red' });
      },
    );
  };

  const toggle = () => {
    if (!opened) load();
    setOpened(!opened);
  };

  const copy = async (id: number, field: Field) => {
    try {
      await electronAPI.copyPasswordField(id, field);
      setOpened(false);
      notifications.show({ ...copiedToast(field), color: 'green', autoClose: 1800 });
    } catch (e) {
      notifications.show({ title: '复制失败', message: errorText(e), color: 'red' });
    }
  };

  const paste = async (id: number) => {
    setOpened(false);
    try {
      await electronAPI.pastePasswordEntry(id);
    } catch (e) {
      notifications.show({ title: '粘贴失败', message: errorText(e), color: 'red' });
    }
  };

  const openWindow = () => {
    setOpened(false);
    electronAPI.openPasswordsWindow().catch((e: unknown) => notifications.show({ title: '打开密码管理器失败', message: errorText(e), color: 'red' }));
  };

  return (
    <Popover
      opened={opened}
      onChange={setOpened}
      closeOnClickOutside={false}
      closeOnEscape={false}
      position="bottom-end"
      width={260}
      shadow="md"
      withinPortal
    >
      <Popover.Target>
        <ActionIcon
          ref={target}
          size="sm"
          variant={opened ? 'light' : 'subtle'}
          color={opened ? undefined : 'gray'}
          title="最近使用的密码"
          aria-label="最近使用的密码"
          onClick={toggle}
        >
          <IconKey size={15} />
        </ActionIcon>
      </Popover.Target>
      <Popover.Dropdown ref={dropdown} p={6} data-testid="recent-passwords">
        <Text size="xs" c="dimmed" px={4} pb={4}>
          最近使用的密码
        </Text>
        <Stack gap={2}>
          {entries === null && (
            <Text size="xs" c="dimmed" px={4}>
              正在读取…
            </Text>
          )}
          {entries?.length === 0 && (
            <Text size="xs" c="dimmed" px={4}>
              暂无最近使用的密码
            </Text>
          )}
          {entries?.map((entry) => (
            <Group key={entry.id} gap={4} wrap="nowrap" className="vx-recent-password">
              <UnstyledButton className="vx-recent-password-title" title="粘贴密码到目标窗口" onClick={() => void paste(entry.id)}>
                <Text size="sm" truncate>
                  {entry.title}
                </Text>
                {entry.category && (
                  <Text size="xs" c="dimmed" truncate>
                    {entry.category}
                  </Text>
                )}
              </UnstyledButton>
              <ActionIcon size="sm" variant="subtle" color="gray" title="复制用户名" aria-label="复制用户名" onClick={() => void copy(entry.id, 'username')}>
                <IconUser size={14} />
              </ActionIcon>
              <ActionIcon size="sm" variant="subtle" color="gray" title="复制密码" aria-label="复制密码" onClick={() => void copy(entry.id, 'password')}>
                <IconLock size={14} />
              </ActionIcon>
            </Group>
          ))}
        </Stack>
        <Button fullWidth size="compact-sm" variant="light" mt={6} onClick={openWindow}>
          打开密码管理器
        </Button>
      </Popover.Dropdown>
    </Popover>
  );
}
