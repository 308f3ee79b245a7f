import {
  useCallback,
  useDeferredValue,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from 'react';
import {
  ActionIcon,
  Badge,
  Box,
  Button,
  Center,
  Drawer,
  Group,
  Paper,
  PasswordInput,
  Select,
  SimpleGrid,
  Stack,
  Text,
  Textarea,
  TextInput,
  Tooltip,
  UnstyledButton,
  useComputedColorScheme,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  IconCopy,
  IconExternalLink,
  IconKey,
  IconLock,
  IconPencil,
  IconPin,
  IconPinFilled,
  IconPlus,
  IconRefresh,
  IconTag,
  IconTrash,
  IconUser,
  IconWorld,
  IconX,
} from '@tabler/icons-react';
import { useComposedText } from '../../search/useComposedText';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { windowFrameStyle } from '../../shell/themes';
import {
  cardTimeLabel,
  copiedToast,
  EMPTY_FORM,
  generatePassword,
  loadArgs,
  mergeCategories,
  saveInput,
  shortcutField,
  shortcutTarget,
  websiteUrl,
  type PasswordEntry,
  type PasswordEntrySummary,
  type PasswordForm,
} from './passwordUtils';
import './passwordsWindow.css';

const MASK = '\u2022'.repeat(12);

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function failure(title: string, e: unknown) {
  notifications.show({ title, message: errorText(e), color: 'red' });
}

export default function PasswordsWindowPage() {
  const confirmDelete = useSettingsStore((s) => s.confirmDeleteEnabled);
  const theme = useSettingsStore((s) => s.theme);
  const computedScheme = useComputedColorScheme('light');
  const frame = windowFrameStyle(theme, computedScheme, 92);
  const [entries, setEntries] = useState<PasswordEntrySummary[]>([]);
  const [search, setSearch] = useState('');
  const deferredSearch = useDeferredValue(search);
  const searchText = useComposedText(search, setSearch);
  const [category, setCategory] = useState('');
  const [categories, setCategories] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [form, setForm] = useState<PasswordForm>(EMPTY_FORM);
  const [editing, setEditing] = useState<PasswordEntry | null>(null);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [pendingDelete, setPendingDelete] = useState<number | null>(null);
  const [pinned, setPinned] = useState(false);
  const loadCounter = useRef(0);
  const alive = useRef(true);
  const deleteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pinBusy = useRef(false);
  const filterRef = useRef({ category, search: deferredSearch });
  filterRef.current = { category, search: deferredSearch };
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;

  const load = useCallback(async (filter: string, text: string) => {
    const number = ++loadCounter.current;
    setLoading(true);
    try {
      const rows = (await electronAPI.getPasswordEntries(...loadArgs(filter, text))) as PasswordEntrySummary[];
      if (!alive.current || number !== loadCounter.current) return;
      setEntries(rows);
      setCategories((known) =>
        mergeCategories(
          known,
          rows.map((r) => r.category),
        ),
      );
    } catch (e) {
      if (alive.current && number === loadCounter.current) failure('加载密码失败', e);
    } finally {
      if (alive.current && number === loadCounter.current) setLoading(false);
    }
  }, []);

  const reload = useCallback(() => {
    void load(filterRef.current.category, filterRef.current.search);
  }, [load]);

  useEffect(() => {
    void load(category, deferredSearch);
  }, [load, category, deferredSearch]);

  // A selection that left the list is dropped.
  useEffect(() => {
    if (selectedId !== null && !entries.some((e) => e.id === selectedId)) setSelectedId(null);
  }, [entries, selectedId]);

  const copyField = useCallback(async (id: number, field: 'username' | 'password') => {
    try {
      await electronAPI.copyPasswordField(id, field);
      notifications.show({ ...copiedToast(field), color: 'green', autoClose: 1800 });
    } catch (e) {
      failure('复制失败', e);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    const offCleared = electronAPI.onPasswordsDataCleared(reload);
    const offAll = electronAPI.onAllDataCleared(reload);
    electronAPI.getPinMode().then(
      (mode: unknown) => alive.current && setPinned(mode === true),
      () => {},
    );
    const offPin = electronAPI.onPinModeChanged((mode) => setPinned(mode === true));
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      const field = shortcutField({
        key: e.key,
        ctrlKey: e.ctrlKey,
        shiftKey: e.shiftKey,
        altKey: e.altKey,
        metaKey: e.metaKey,
        targetTag: target?.tagName,
      });
      if (!field) return;
      const id = shortcutTarget(entriesRef.current, selectedRef.current);
      if (id === null) return;
      e.preventDefault();
      void copyField(id, field);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      alive.current = false;
      offCleared();
      offAll();
      offPin();
      window.removeEventListener('keydown', onKey);
      if (deleteTimer.current) clearTimeout(deleteTimer.current);
    };
  }, [reload, copyField]);

  const closeEditor = () => {
    setEditorOpen(false);
    setForm(EMPTY_FORM);
    setEditing(null);
  };

  const openNew = () => {
    setEditing(null);
    setForm(EMPTY_FORM);
    setEditorOpen(true);
  };

  const openEdit = async (id: number) => {
    try {
      const entry = (await electronAPI.getPasswordEntry(id)) as PasswordEntry | null;
      if (!entry || !alive.current) return;
      setSelectedId(id);
      setEditing(entry);
      const { title, category: cat, username, password, website, notes } = entry;
      setForm({ id: entry.id, title, category: cat, username, password, website, notes });
      setEditorOpen(true);
    } catch (e) {
      failure('打开密码失败', e);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await electronAPI.savePasswordEntry(saveInput(form));
      setCategories((known) => mergeCategories(known, [form.category]));
      reload();
      const updated = form.id !== undefined;
      closeEditor();
      notifications.show({
        title: updated ? '密码已更新' : '密码已保存',
        message: '敏感字段已使用 Windows 用户凭据加密存储',
        color: 'green',
      });
    } catch (e) {
      failure('保存失败', e);
    } finally {
      setSaving(false);
    }
  };

  const remove = async (id: number) => {
    if (confirmDelete && pendingDelete !== id) {
      setPendingDelete(id);
      if (deleteTimer.current) clearTimeout(deleteTimer.current);
      deleteTimer.current = setTimeout(() => setPendingDelete(null), 3000);
      return;
    }
    if (deleteTimer.current) clearTimeout(deleteTimer.current);
    deleteTimer.current = null;
    setPendingDelete(null);
    try {
      await electronAPI.deletePasswordEntry(id);
      setEntries((list) => list.filter((e) => e.id !== id));
      setSelectedId((sel) => (sel === id ? null : sel));
      notifications.show({ title: '已删除', message: '密码记录已从本地数据库移除', color: 'green' });
    } catch (e) {
      failure('删除失败', e);
    }
  };

  const openWebsite = async (website: string) => {
    try {
      const opened = await electronAPI.openExternalLink(websiteUrl(website));
      if (opened === false) throw new Error('网址格式无效');
    } catch (e) {
      failure('打开网址失败', e);
    }
  };

  const togglePin = async () => {
    if (pinBusy.current) return;
    pinBusy.current = true;
    try {
      const mode = await electronAPI.setPinMode(!pinned);
      setPinned(mode === true);
    } catch (e) {
      console.error('切换密码管理器置顶失败:', e);
    } finally {
      pinBusy.current = false;
    }
  };

  const onCardKey = (e: ReactKeyboardEvent, id: number) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      setSelectedId(id);
    }
  };

  const field = (key: keyof PasswordForm) => ({
    value: (form[key] as string) ?? '',
    onChange: (e: { currentTarget: { value: string } }) => {
      const value = e.currentTarget.value;
      setForm((f) => ({ ...f, [key]: value }));
    },
  });

  const pinLabel = pinned ? '取消置顶' : '置顶密码管理器';
  const categoryOptions = [{ value: '', label: '全部分类' }, ...categories.map((c) => ({ value: c, label: c }))];

  return (
    <div className="pw-page" data-page="passwords-window-page" style={frame}>
      <div className="pw-titlebar" data-drag-region>
        <IconLock size={16} />
        <Text size="sm" fw={600}>
          密码管理器
        </Text>
        <Box style={{ flex: 1 }} />
        <Tooltip label={pinLabel}>
          <ActionIcon
            variant={pinned ? 'light' : 'subtle'}
            color={pinned ? 'blue' : 'gray'}
            aria-label={pinLabel}
            onClick={togglePin}
          >
            {pinned ? <IconPinFilled size={16} /> : <IconPin size={16} />}
          </ActionIcon>
        </Tooltip>
        <Tooltip label="关闭密码管理器">
          <ActionIcon
            variant="subtle"
            color="gray"
            aria-label="关闭密码管理器"
            onClick={() => void electronAPI.closePasswordsWindow().catch(() => {})}
          >
            <IconX size={16} />
          </ActionIcon>
        </Tooltip>
      </div>

      <Stack gap={6} px={12} pb={8}>
        <div className="pw-toolbar">
          <TextInput
            className="pw-search"
            placeholder="搜索名称或网址"
            leftSection={<IconKey size={14} />}
            {...searchText}
          />
          <Group className="pw-toolbar-actions" gap={8} wrap="nowrap">
            <Select
              w={130}
              placeholder="分类"
              aria-label="密码分类筛选"
              leftSection={<IconTag size={14} />}
              allowDeselect={false}
              data={categoryOptions}
              value={category}
              onChange={(v) => setCategory(v ?? '')}
            />
            <Tooltip label="刷新">
              <ActionIcon variant="default" size="lg" aria-label="刷新密码列表" onClick={reload}>
                <IconRefresh size={16} />
              </ActionIcon>
            </Tooltip>
            <Button leftSection={<IconPlus size={14} />} onClick={openNew}>
              新增
            </Button>
          </Group>
        </div>
        <Text size="xs" c="dimmed">
          密码字段使用 Windows 当前用户凭据加密；选中条目后可用 Ctrl+Shift+U 复制用户名、Ctrl+Shift+P
          复制密码。敏感剪贴板 30 秒后自动清理。
        </Text>
      </Stack>

      <div className="pw-list">
        {loading ? (
          <Center h={180}>
            <Text size="sm" c="dimmed">
              正在加载…
            </Text>
          </Center>
        ) : entries.length === 0 ? (
          <Center h={220}>
            <Stack align="center" gap={8}>
              <IconLock size={48} opacity={0.25} />
              <Text size="sm" c="dimmed">
                {search !== '' ? '没有匹配的密码记录' : '还没有密码记录，点击“新增”开始使用'}
              </Text>
            </Stack>
          </Center>
        ) : (
          <Stack gap={8}>
            {entries.map((entry) => {
              const pending = pendingDelete === entry.id;
              const deleteLabel = pending ? '再次点击确认删除' : '删除';
              return (
                <Paper
                  key={entry.id}
                  withBorder
                  p="xs"
                  tabIndex={0}
                  className="pw-card"
                  data-selected={selectedId === entry.id}
                  onClick={() => setSelectedId(entry.id)}
                  onKeyDown={(e) => onCardKey(e, entry.id)}
                >
                  <Group justify="space-between" wrap="nowrap" align="flex-start">
                    <Stack gap={2} style={{ minWidth: 0, flex: 1 }}>
                      <Group gap={6} wrap="nowrap">
                        <Text fw={700} truncate>
                          {entry.title}
                        </Text>
                        {entry.category && (
                          <Badge className="pw-category" size="xs" variant="light" color="blue">
                            {entry.category}
                          </Badge>
                        )}
                      </Group>
                      {entry.website && (
                        <Tooltip label="使用默认浏览器打开">
                          <UnstyledButton
                            className="pw-website"
                            onClick={(e) => {
                              e.stopPropagation();
                              void openWebsite(entry.website);
                            }}
                          >
                            <IconWorld size={12} className="pw-website-icon" />
                            <span className="pw-website-text">{entry.website}</span>
                            <IconExternalLink size={12} className="pw-website-icon" />
                          </UnstyledButton>
                        </Tooltip>
                      )}
                      <Text size="sm" c="dimmed">
                        {MASK}
                      </Text>
                    </Stack>
                    <Group gap={2} wrap="nowrap">
                      <Tooltip label="复制用户名">
                        <ActionIcon
                          variant="subtle"
                          aria-label="复制用户名"
                          onClick={(e) => {
                            e.stopPropagation();
                            void copyField(entry.id, 'username');
                          }}
                        >
                          <IconUser size={16} />
                        </ActionIcon>
                      </Tooltip>
                      <Tooltip label="复制密码">
                        <ActionIcon
                          variant="subtle"
                          aria-label="复制密码"
                          onClick={(e) => {
                            e.stopPropagation();
                            void copyField(entry.id, 'password');
                          }}
                        >
                          <IconCopy size={16} />
                        </ActionIcon>
                      </Tooltip>
                      <Tooltip label="编辑">
                        <ActionIcon variant="subtle" aria-label="编辑密码" onClick={() => void openEdit(entry.id)}>
                          <IconPencil size={16} />
                        </ActionIcon>
                      </Tooltip>
                      <Tooltip label={deleteLabel}>
                        <ActionIcon
                          variant={pending ? 'light' : 'subtle'}
                          color="red"
                          aria-label={pending ? deleteLabel : '删除密码'}
                          onClick={(e) => {
                            e.stopPropagation();
                            void remove(entry.id);
                          }}
                        >
                          <IconTrash size={16} />
                        </ActionIcon>
                      </Tooltip>
                    </Group>
                  </Group>
                  <Text size="xs" c="dimmed" ta="right">
                    {cardTimeLabel(entry)}
                  </Text>
                </Paper>
              );
            })}
          </Stack>
        )}
      </div>

      <Drawer
        opened={editorOpen}
        onClose={closeEditor}
        position="bottom"
        size="min(86vh, 680px)"
        withCloseButton={false}
        padding={0}
      >
        <Group justify="space-between" px="md" py="sm" className="pw-drawer-header">
          <Text fw={600}>{editing ? '编辑密码' : '新增密码'}</Text>
          <ActionIcon variant="subtle" color="gray" aria-label="关闭" onClick={closeEditor}>
            <IconX size={16} />
          </ActionIcon>
        </Group>
        <Stack px="md" pb="md" gap="sm">
          <SimpleGrid cols={{ base: 1, xs: 2 }} spacing="sm">
            <TextInput
              label="名称"
              required
              placeholder="例如：GitHub"
              maxLength={200}
              data-autofocus
              {...field('title')}
            />
            <TextInput
              label="分类"
              placeholder="例如：工作、个人"
              maxLength={100}
              leftSection={<IconTag size={14} />}
              {...field('category')}
            />
            <TextInput label="用户名 / 邮箱" maxLength={1024} {...field('username')} />
            <TextInput label="网址" placeholder="https://example.com/login" maxLength={2048} {...field('website')} />
          </SimpleGrid>
          <Group align="flex-end" gap="sm" wrap="nowrap">
            <PasswordInput style={{ flex: 1 }} label="密码" required maxLength={4096} {...field('password')} />
            <Button variant="default" onClick={() => setForm((f) => ({ ...f, password: generatePassword() }))}>
              生成
            </Button>
          </Group>
          <Textarea label="备注" autosize minRows={2} maxRows={3} maxLength={16384} {...field('notes')} />
        </Stack>
        <Group justify="flex-end" px="md" py="sm" className="pw-drawer-footer">
          <Button variant="default" onClick={closeEditor}>
            取消
          </Button>
          <Button loading={saving} onClick={() => void save()}>
            保存
          </Button>
        </Group>
      </Drawer>
    </div>
  );
}
