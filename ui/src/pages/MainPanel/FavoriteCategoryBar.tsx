import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ActionIcon, Button, Group, TextInput } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconPencil, IconPlus, IconTrash } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { useClipboardStore, type CategoryFilter } from './clipboardStore';
import { errorText } from './notices';

export interface FavoriteCategoryBarProps {
  value: CategoryFilter;
  onChange: (filter: CategoryFilter) => void;
}

type Editing = null | 'new' | number;

const DELETE_ARM_MS = 3000;
const FOCUS_RETRIES_MS = [150, 400];

function chipVariant(active: boolean) {
  return active ? 'filled' : 'default';
}

export function FavoriteCategoryBar({ value, onChange }: FavoriteCategoryBarProps) {
  const groups = useClipboardStore((s) => s.favGroups);
  const saveGroup = useClipboardStore((s) => s.saveFavoriteGroup);
  const deleteGroup = useClipboardStore((s) => s.deleteFavoriteGroup);
  const [editing, setEditing] = useState<Editing>(null);
  const [text, setText] = useState('');
  const [editActive, setEditActive] = useState(false);
  const [armedDelete, setArmedDelete] = useState<number | null>(null);
  const saving = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const focusField = () => field.current?.focus();

  // The panel may not hold the keyboard focus yet; keep putting the caret into the field.
  useEffect(() => {
    if (editing === null) return;
    focusField();
    const timers = FOCUS_RETRIES_MS.map((ms) => setTimeout(focusField, ms));
    window.addEventListener('focus', focusField);
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('focus', focusField);
    };
  }, [editing]);

  useEffect(() => () => {
    if (armTimer.current) clearTimeout(armTimer.current);
  }, []);

  const startEdit = (target: Editing, initial: string) => {
    electronAPI.requestWindowFocus().catch(() => {});
    setText(initial);
    setEditActive(true);
    setEditing(target);
  };

  const endEdit = () => {
    setEditing(null);
    setEditActive(false);
    setText('');
  };

  const save = async () => {
    const name = text.trim();
    if (!name || saving.current || editing === null) return;
    const creating = editing === 'new';
    saving.current = true;
    try {
      const saved = await saveGroup(name, creating ? undefined : (editing as number));
      endEdit();
      if (creating && saved && typeof saved.id === 'number') onChange(saved.id);
    } catch (e) {
      notifications.show({ title: creating ? '新建分类失败' : '重命名失败', message: errorText(e), color: 'red', autoClose: 4000 });
    } finally {
      saving.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      void save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      endEdit();
    }
  };

  const clickDelete = async (id: number) => {
    if (armedDelete !== id) {
      if (armTimer.current) clearTimeout(armTimer.current);
      setArmedDelete(id);
      armTimer.current = setTimeout(() => {
        armTimer.current = null;
        setArmedDelete(null);
      }, DELETE_ARM_MS);
      return;
    }
    if (armTimer.current) clearTimeout(armTimer.current);
    armTimer.current = null;
    setArmedDelete(null);
    try {
      await deleteGroup(id);
      if (value === id) onChange('all');
    } catch (e) {
      notifications.show({ title: '删除分类失败', message: errorText(e), color: 'red', autoClose: 5000 });
    }
  };

  const editForm = (
    <Group key="edit" gap={4} wrap="nowrap">
      <TextInput
        ref={field}
        size="xs"
        w={116}
        placeholder="分类名称"
        value={text}
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
        onMouseDown={() => electronAPI.requestWindowFocus().catch(() => {})}
        onBlur={(e) => {
          if (e.relatedTarget && editActive && text.trim()) void save();
        }}
      />
      <Button size="compact-xs" onMouseDown={(e) => e.preventDefault()} onClick={() => void save()}>
        保存
      </Button>
      <Button size="compact-xs" variant="default" onMouseDown={(e) => e.preventDefault()} onClick={endEdit}>
        取消
      </Button>
    </Group>
  );

  const chosenGroup = typeof value === 'number' ? groups.find((g) => g.id === value) : undefined;

  return (
    <div className="vx-category-bar" data-testid="favorite-category-bar">
      {/* Many categories scroll in their own box; adding, renaming and deleting stay in sight beside it. */}
      <div className="vx-chip-row vx-category-chips">
        <Button size="compact-xs" radius="xl" variant={chipVariant(value === 'all')} onClick={() => onChange('all')}>
          全部
        </Button>
        <Button size="compact-xs" radius="xl" variant={chipVariant(value === 'none')} onClick={() => onChange(value === 'none' ? 'all' : 'none')}>
          未分类
        </Button>
        {groups.map((group) =>
          editing === group.id ? (
            editForm
          ) : (
            <Button
              key={group.id}
              className="vx-category-chip"
              size="compact-xs"
              radius="xl"
              maw={120}
              title={group.name}
              variant={chipVariant(value === group.id)}
              onClick={() => onChange(value === group.id ? 'all' : group.id)}
            >
              <span className="vx-category-chip-name">{group.name}</span>
            </Button>
          ),
        )}
      </div>
      <div className="vx-chip-row vx-category-actions">
        {editing === 'new' ? (
          editForm
        ) : (
          <Button
            className="vx-category-new"
            size="compact-xs"
            radius="xl"
            variant="outline"
            title="新增分类"
            leftSection={<IconPlus size={12} />}
            onClick={() => startEdit('new', '')}
          >
            新增
          </Button>
        )}
        {chosenGroup && editing === null && (
          <>
            <ActionIcon size="sm" variant="subtle" color="gray" title="重命名分类" onClick={() => startEdit(chosenGroup.id, chosenGroup.name)}>
              <IconPencil size={14} />
            </ActionIcon>
            <ActionIcon
              size="sm"
              variant={armedDelete === chosenGroup.id ? 'filled' : 'subtle'}
              color={armedDelete === chosenGroup.id ? 'red' : 'gray'}
              title={armedDelete === chosenGroup.id ? '再次点击确认删除' : '删除分类（收藏移入未分类）'}
              onClick={() => void clickDelete(chosenGroup.id)}
            >
              <IconTrash size={14} />
            </ActionIcon>
          </>
        )}
      </div>
    </div>
  );
}
