import { useEffect, useRef, useState } from 'react';
import { Button, Group, Modal, NativeSelect, Stack, Text, TextInput } from '@mantine/core';
import { IconFolder, IconPlus } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { useClipboardStore } from './clipboardStore';
import { errorText } from './notices';
import type { HistoryRecord } from './records';

export interface FavoriteCategoryDialogProps {
  record: HistoryRecord | null;
  onClose: () => void;
}

export function FavoriteCategoryDialog({ record, onClose }: FavoriteCategoryDialogProps) {
  const groups = useClipboardStore((s) => s.favGroups);
  const saveGroup = useClipboardStore((s) => s.saveFavoriteGroup);
  const setCategory = useClipboardStore((s) => s.setFavoriteCategory);
  const [chosen, setChosen] = useState('');
  const [newName, setNewName] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const adding = useRef(false);

  useEffect(() => {
    if (!record) return;
    electronAPI.requestWindowFocus().catch(() => {});
    setChosen(record.favorite_group_id != null ? String(record.favorite_group_id) : '');
    setNewName('');
    setError('');
    setSaving(false);
  }, [record]);

  const add = async () => {
    const name = newName.trim();
    if (!name || adding.current) return;
    adding.current = true;
    try {
      const group = await saveGroup(name);
      if (group && typeof group.id === 'number') setChosen(String(group.id));
      setNewName('');
      setError('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      adding.current = false;
    }
  };

  const save = async () => {
    if (!record || saving) return;
    setError('');
    setSaving(true);
    try {
      await setCategory(record.id, chosen === '' ? null : Number(chosen));
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      opened={record !== null}
      onClose={onClose}
      size="sm"
      centered
      title={
        <Group gap={6}>
          <IconFolder size={16} />
          <Text fw={600} size="sm">
            设置分类
          </Text>
        </Group>
      }
    >
      <Stack gap="sm">
        <NativeSelect
          label="分类"
          description="收藏条目至多属于一个分类；删除分类后其下收藏回到未分类"
          value={chosen}
          onChange={(e) => setChosen(e.currentTarget.value)}
          data={[{ value: '', label: '未分类' }, ...groups.map((g) => ({ value: String(g.id), label: g.name }))]}
        />
        <div>
          <Group gap={6} wrap="nowrap">
            <TextInput
              style={{ flex: 1 }}
              placeholder="新建分类名称"
              value={newName}
              onChange={(e) => setNewName(e.currentTarget.value)}
              onMouseDown={() => electronAPI.requestWindowFocus().catch(() => {})}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void add();
                }
              }}
            />
            <Button variant="light" leftSection={<IconPlus size={14} />} onClick={() => void add()}>
              添加
            </Button>
          </Group>
          {error && (
            <Text size="xs" c="red" mt={4}>
              {error}
            </Text>
          )}
        </div>
        <Group justify="flex-end" gap="xs">
          <Button variant="default" disabled={saving} onClick={onClose}>
            取消
          </Button>
          <Button loading={saving} onClick={() => void save()}>
            保存
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
