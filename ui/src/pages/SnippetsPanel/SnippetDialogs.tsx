import { Button, Group, Modal, Select, Stack, Text, Textarea, TextInput } from '@mantine/core';
import type { SnippetGroupRecord } from './snippetView';

export interface SnippetForm {
  id?: number;
  groupId: number | null;
  title: string;
  content: string;
}

export interface GroupForm {
  id?: number;
  name: string;
}

function DialogError({ text }: { text: string }) {
  if (!text) return null;
  return (
    <Text size="xs" c="red">
      {text}
    </Text>
  );
}

function DialogButtons({ onCancel, onSave, saving }: { onCancel: () => void; onSave: () => void; saving: boolean }) {
  return (
    <Group justify="flex-end" gap="xs">
      <Button variant="default" onClick={onCancel}>
        取消
      </Button>
      <Button loading={saving} onClick={onSave}>
        保存
      </Button>
    </Group>
  );
}

export interface SnippetDialogProps {
  form: SnippetForm | null;
  groups: readonly SnippetGroupRecord[];
  error: string;
  saving: boolean;
  onChange: (form: SnippetForm) => void;
  onNewGroup: () => void;
  onSave: () => void;
  onClose: () => void;
}

export function SnippetDialog({ form, groups, error, saving, onChange, onNewGroup, onSave, onClose }: SnippetDialogProps) {
  const options = [{ value: 'none', label: '未分组' }, ...groups.map((g) => ({ value: String(g.id), label: g.name }))];
  return (
    <Modal
      opened={form !== null}
      onClose={onClose}
      size="sm"
      centered
      title={form?.id !== undefined ? '编辑常用语' : '新建常用语'}
      closeButtonProps={{ 'aria-label': '关闭' }}
    >
      {form && (
        <Stack gap="sm">
          <div>
            <Select
              label="分组"
              placeholder="选择分组"
              searchable
              data={options}
              value={form.groupId === null ? 'none' : String(form.groupId)}
              onChange={(v) => onChange({ ...form, groupId: v === null || v === 'none' ? null : Number(v) })}
              comboboxProps={{ withinPortal: true, zIndex: 1000 }}
            />
            <Group gap={4} mt={4}>
              <Text size="xs" c="dimmed">
                没有合适的分组？
              </Text>
              <Button variant="transparent" size="compact-xs" px={0} onClick={onNewGroup}>
                新建分组
              </Button>
            </Group>
          </div>
          <TextInput label="标题" placeholder="可选，展示用" value={form.title} onChange={(e) => onChange({ ...form, title: e.currentTarget.value })} />
          <Textarea
            label="内容"
            required
            placeholder="粘贴时输出的完整文本"
            data-autofocus
            minRows={4}
            autosize
            maxRows={12}
            value={form.content}
            onChange={(e) => onChange({ ...form, content: e.currentTarget.value })}
          />
          <DialogError text={error} />
          <DialogButtons onCancel={onClose} onSave={onSave} saving={saving} />
        </Stack>
      )}
    </Modal>
  );
}

export interface GroupDialogProps {
  form: GroupForm | null;
  error: string;
  saving: boolean;
  onChange: (form: GroupForm) => void;
  onSave: () => void;
  onClose: () => void;
}

// Opens above the snippet dialog when started from there.
export function GroupDialog({ form, error, saving, onChange, onSave, onClose }: GroupDialogProps) {
  return (
    <Modal
      opened={form !== null}
      onClose={onClose}
      size="xs"
      centered
      zIndex={310}
      title={form?.id !== undefined ? '重命名分组' : '新建分组'}
      closeButtonProps={{ 'aria-label': '关闭' }}
    >
      {form && (
        <Stack gap="sm">
          <TextInput
            data-autofocus
            placeholder="分组名称"
            aria-label="分组名称"
            value={form.name}
            onChange={(e) => onChange({ ...form, name: e.currentTarget.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                e.preventDefault();
                onSave();
              }
            }}
          />
          <DialogError text={error} />
          <DialogButtons onCancel={onClose} onSave={onSave} saving={saving} />
        </Stack>
      )}
    </Modal>
  );
}
