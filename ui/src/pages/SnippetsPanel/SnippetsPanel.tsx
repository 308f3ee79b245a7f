import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ActionIcon, Button, Text } from '@mantine/core';
import { IconMessage2, IconPencil, IconPlus, IconTrash, IconTrashFilled } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { createSearchMatcher, useSearchIndexes } from '../../search/useSearchIndexes';
import { SearchBox } from '../MainPanel/HistoryListView';
import { errorText } from '../MainPanel/notices';
import { ARMED_RED, SnippetCard } from './SnippetCard';
import { GroupDialog, SnippetDialog, type GroupForm, type SnippetForm } from './SnippetDialogs';
import { countFor, groupNameOf, passesFilter, UNGROUPED, type SnippetFilter, type SnippetGroupRecord, type SnippetRecord } from './snippetView';
import './snippetsPanel.css';

const DISARM_MS = 3000;
const focusWindow = () => void electronAPI.requestWindowFocus().catch(() => {});

// Armed delete marks: one of each kind at a time, each ending 3 s after it was set.
function useArmedDeletes() {
  const [armedSnippet, setArmedSnippet] = useState<number | null>(null);
  const [armedGroup, setArmedGroup] = useState<number | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const arm = useCallback((set: (fn: (v: number | null) => number | null) => void, id: number) => {
    set(() => id);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      set((current) => (current === id ? null : current));
    }, DISARM_MS);
    timers.current.add(timer);
  }, []);

  const actions = useMemo(
    () => ({
      armSnippet: (id: number) => arm(setArmedSnippet, id),
      armGroup: (id: number) => arm(setArmedGroup, id),
      disarmSnippet: () => setArmedSnippet(null),
      disarmGroup: () => setArmedGroup(null),
    }),
    [arm],
  );
  return { armedSnippet, armedGroup, ...actions };
}

interface FilterRowProps {
  label: string;
  count: number;
  active: boolean;
  onSelect: () => void;
  actions?: React.ReactNode;
}

function FilterRow({ label, count, active, onSelect, actions }: FilterRowProps) {
  return (
    <div className={active ? 'snippet-filter is-active' : 'snippet-filter'} role="button" aria-pressed={active} onClick={onSelect}>
      <Text size="xs" truncate="end" className="snippet-filter-label">
        {label}
      </Text>
      <Text size="xs" c="dimmed" className={actions ? 'snippet-filter-count has-actions' : 'snippet-filter-count'}>
        {count}
      </Text>
      {actions && (
        <div className="snippet-filter-actions" onClick={(e) => e.stopPropagation()}>
          {actions}
        </div>
      )}
    </div>
  );
}

export default function SnippetsPanel() {
  const [groups, setGroups] = useState<SnippetGroupRecord[]>([]);
  const [snippets, setSnippets] = useState<SnippetRecord[]>([]);
  const [filter, setFilter] = useState<SnippetFilter>('all');
  const [query, setQuery] = useState('');
  const [snippetForm, setSnippetForm] = useState<SnippetForm | null>(null);
  const [groupForm, setGroupForm] = useState<GroupForm | null>(null);
  const [dialogError, setDialogError] = useState('');
  const [saving, setSaving] = useState(false);
  const loadGeneration = useRef(0);
  const armed = useArmedDeletes();

  const load = useCallback(async () => {
    const generation = ++loadGeneration.current;
    try {
      const [nextGroups, nextSnippets] = await Promise.all([electronAPI.getSnippetGroups(), electronAPI.getSnippets()]);
      if (generation !== loadGeneration.current) return;
      setGroups(nextGroups as SnippetGroupRecord[]);
      setSnippets(nextSnippets as SnippetRecord[]);
    } catch (e) {
      console.error('加载常用语失败:', e);
    }
  }, []);

  useEffect(() => {
    void load();
    return electronAPI.onAllDataCleared(() => {
      loadGeneration.current++;
      setGroups([]);
      setSnippets([]);
      setSnippetForm(null);
      setGroupForm(null);
    });
  }, [load]);

  const groupNames = useMemo(() => new Map(groups.map((g) => [g.id, g.name])), [groups]);
  const searching = query.trim() !== '';
  const indexOf = useSearchIndexes(snippets, searching);
  const visible = useMemo(() => {
    const matches = createSearchMatcher(query);
    return snippets.filter((s) => passesFilter(s, filter) && (!searching || matches(indexOf(s))));
  }, [snippets, filter, query, searching, indexOf]);

  const openSnippetDialog = (form: SnippetForm) => {
    focusWindow();
    setDialogError('');
    setSnippetForm(form);
  };

  const openGroupDialog = (form: GroupForm) => {
    focusWindow();
    setDialogError('');
    setGroupForm(form);
  };

  // Blank input is refused here; a refusal of the core shows under the fields and keeps the dialog.
  const submit = async (blankError: string | null, call: () => Promise<unknown>, close: () => void) => {
    if (blankError) {
      setDialogError(blankError);
      return;
    }
    setSaving(true);
    try {
      await call();
      setDialogError('');
      close();
      void load();
    } catch (e) {
      setDialogError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const saveSnippet = () => {
    if (!snippetForm || saving) return;
    const { id, groupId, title, content } = snippetForm;
    void submit(
      content.trim() === '' ? '内容不能为空' : null,
      () => electronAPI.saveSnippet({ id, groupId, title, content }),
      () => setSnippetForm(null),
    );
  };

  const saveGroup = () => {
    if (!groupForm || saving) return;
    const { id, name } = groupForm;
    void submit(
      name.trim() === '' ? '分组名称不能为空' : null,
      () => electronAPI.saveSnippetGroup({ id, name }),
      () => setGroupForm(null),
    );
  };

  const { armedSnippet, armSnippet, disarmSnippet } = armed;
  const onSnippetDelete = useCallback(
    (id: number) => {
      if (armedSnippet !== id) {
        armSnippet(id);
        return;
      }
      disarmSnippet();
      electronAPI.deleteSnippet(id).then(
        () => void load(),
        (e: unknown) => console.error('删除常用语失败:', e),
      );
    },
    [armedSnippet, armSnippet, disarmSnippet, load],
  );

  const onGroupDelete = (id: number) => {
    if (armed.armedGroup !== id) {
      armed.armGroup(id);
      return;
    }
    electronAPI.deleteSnippetGroup(id).then(
      () => {
        setFilter((f) => (f === id ? 'all' : f));
        armed.disarmGroup();
        void load();
      },
      (e: unknown) => console.error('删除分组失败:', e),
    );
  };

  const onEdit = useCallback((s: SnippetRecord) => {
    focusWindow();
    setDialogError('');
    setSnippetForm({ id: s.id, groupId: s.group_id, title: s.title, content: s.content });
  }, []);

  const choose = (value: SnippetFilter) => {
    if (value !== filter) setFilter(value);
  };

  const emptyText =
    query !== '' || filter !== 'all' ? '未找到匹配的常用语' : '还没有常用语，点击"新建"添加';

  return (
    <div className="snippets-panel" data-page="snippets-panel">
      <div className="snippets-groups">
        <FilterRow label="全部" count={countFor(snippets, 'all')} active={filter === 'all'} onSelect={() => choose('all')} />
        <FilterRow label={UNGROUPED} count={countFor(snippets, 'none')} active={filter === 'none'} onSelect={() => choose('none')} />
        {groups.length > 0 && <div className="snippets-separator" />}
        <div className="snippets-scroll snippets-group-list">
          {groups.map((g) => (
            <FilterRow
              key={g.id}
              label={g.name}
              count={countFor(snippets, g.id)}
              active={filter === g.id}
              onSelect={() => choose(g.id)}
              actions={
                <>
                  <ActionIcon size="xs" variant="subtle" color="gray" title="重命名" aria-label="重命名" onClick={() => openGroupDialog({ id: g.id, name: g.name })}>
                    <IconPencil size={12} />
                  </ActionIcon>
                  <ActionIcon
                    size="xs"
                    variant="subtle"
                    color="red"
                    title="删除分组（条目移入未分组）"
                    aria-label="删除分组（条目移入未分组）"
                    data-armed={armed.armedGroup === g.id || undefined}
                    onClick={() => onGroupDelete(g.id)}
                  >
                    {armed.armedGroup === g.id ? <IconTrashFilled size={12} color={ARMED_RED} /> : <IconTrash size={12} />}
                  </ActionIcon>
                </>
              }
            />
          ))}
        </div>
        <Button size="compact-xs" variant="light" leftSection={<IconPlus size={12} />} onClick={() => openGroupDialog({ name: '' })}>
          新建分组
        </Button>
      </div>

      <div className="snippets-main">
        <div className="snippets-toolbar">
          <SearchBox
            style={{ flex: 1 }}
            name="snippets-search"
            placeholder="搜索常用语（支持拼音/首字母）"
            clearTitle="清空"
            value={query}
            onChange={setQuery}
          />
          <Text size="xs" c="dimmed" className="snippets-count">{`${visible.length} 条`}</Text>
          <Button
            size="compact-xs"
            leftSection={<IconPlus size={12} />}
            onClick={() => openSnippetDialog({ groupId: typeof filter === 'number' ? filter : null, title: '', content: '' })}
          >
            新建
          </Button>
        </div>
        <div className="snippets-scroll snippets-list">
          {visible.length === 0 ? (
            <div className="snippets-empty">
              <IconMessage2 size={28} opacity={0.35} />
              <Text size="xs" c="dimmed">
                {emptyText}
              </Text>
            </div>
          ) : (
            visible.map((s) => (
              <SnippetCard
                key={s.id}
                snippet={s}
                groupName={filter === 'all' ? groupNameOf(s, groupNames) : null}
                armed={armed.armedSnippet === s.id}
                onEdit={onEdit}
                onDeleteClick={onSnippetDelete}
              />
            ))
          )}
        </div>
      </div>

      <SnippetDialog
        form={snippetForm}
        groups={groups}
        error={dialogError}
        saving={saving}
        onChange={setSnippetForm}
        onNewGroup={() => openGroupDialog({ name: '' })}
        onSave={saveSnippet}
        onClose={() => setSnippetForm(null)}
      />
      <GroupDialog
        form={groupForm}
        error={dialogError}
        saving={saving}
        onChange={setGroupForm}
        onSave={saveGroup}
        onClose={() => setGroupForm(null)}
      />
    </div>
  );
}
