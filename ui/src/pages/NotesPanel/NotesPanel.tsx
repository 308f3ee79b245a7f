import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ActionIcon, Button, CloseButton, Divider, Menu, Modal, Text, TextInput, Tooltip } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import {
  IconChevronDown,
  IconChevronRight,
  IconCheck,
  IconFileExport,
  IconFileText,
  IconFolder,
  IconFolderOpen,
  IconFolderPlus,
  IconFolderSymlink,
  IconLayoutSidebarLeftCollapse,
  IconLayoutSidebarLeftExpand,
  IconNotes,
  IconPencil,
  IconPlus,
  IconTrash,
  IconWindowMaximize,
  IconX,
} from '@tabler/icons-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useStore } from 'zustand';
import { useComposedText } from '../../search/useComposedText';
import { electronAPI } from '../../shell/electronAPI';
import { getHostTransport } from '../../shell/transport';
import { registerNotesFlushHandler } from '../../shell/notesFlush';
import { countNonSpaceChars, formatCharCount } from '../MainPanel/cardUtils';
import { EditorLoading } from './EditorLoading';
import { PlainNoteEditor } from './PlainNoteEditor';
import { noteLabel, noteLabelFromContent, notePreviewLine, saveForm } from './noteText';
import { treeRows, type TreeRow } from './noteTree';
import {
  createNotesPageState,
  UNFILED,
  type NoteFolderRecord,
  type NoteRecord,
  type NotesApi,
  type NotesPageState,
  type NotesView,
} from './notesPageState';
import { notesPrefetch } from './notesPrefetch';
import { useNoteSearch } from './useNoteSearch';
import './notesPanel.css';

// The editor and its Markdown engine load on their own, after the list.
const NoteEditorHost = lazy(() => import('./NoteEditorHost'));

const SIDEBAR_KEY = 'notes.sidebarCollapsed';
// First guesses of row heights; drawn rows are measured.
const ROW_HEIGHT: Record<TreeRow['kind'] | 'hit', number> = { unfiled: 24, folder: 24, note: 24, divider: 9, hit: 42 };
const STATUS_TEXT = { idle: '', saving: ' · 保存中…', saved: ' · 已保存', error: ' · 保存失败' } as const;

interface ListInfo {
  label: string;
  count: number;
}

// Label and count per note version, recomputed only when a note changed.
function useListInfo(notes: NoteRecord[]): (note: NoteRecord) => ListInfo {
  const cache = useRef(new Map<number, { updatedAt: number; info: ListInfo }>());
  return useMemo(() => {
    const ids = new Set(notes.map((n) => n.id));
    for (const id of cache.current.keys()) if (!ids.has(id)) cache.current.delete(id);
    return (note: NoteRecord) => {
      const hit = cache.current.get(note.id);
      if (hit && hit.updatedAt === note.updated_at) return hit.info;
      const info = { label: noteLabel(note), count: countNonSpaceChars(note.content) };
      cache.current.set(note.id, { updatedAt: note.updated_at, info });
      return info;
    };
  }, [notes]);
}

function usePageState(onListDrawn: () => void): NotesPageState {
  const [state] = useState(() => {
    const created = createNotesPageState({
      api: electronAPI as unknown as NotesApi,
      // Below, by the footer: at the top a notice would cover the note's title and its buttons.
      notify: (n) => notifications.show({ position: 'bottom-right', ...n }),
      dismiss: (id) => notifications.hide(id),
      storage: localStorage,
      now: () => Date.now(),
    });
    // Notes the main panel has already fetched are in the first render.
    const ready = notesPrefetch.ready();
    if (ready) void created.loadNotes(false, ready);
    return created;
  });
  useEffect(() => {
    // Taken over here, where this panel starts following changes itself: a change since the first
    // render has dropped them, and they are asked for again.
    const prefetched = notesPrefetch.take();
    // The editor and its engine take long to set up: they load once the list's first rows are drawn, so
    // that the rows do not wait for them.
    const loaded = state.loadNotes(false, prefetched ?? undefined);
    void loaded.then(() => state.restoreDrafts());
    void loaded.finally(() =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          onListDrawn();
          // A large note opens as plain text: the engine, loaded meanwhile, would only hold the page up.
          const { plainNoteId, editingNoteId } = state.store.getState();
          if (plainNoteId === null || plainNoteId !== editingNoteId) void import('./NoteEditorHost').then((m) => m.preloadEditor());
        }, 0),
      ),
    );
    const unregister = registerNotesFlushHandler(state.flushEditingNote);
    const offChanged = electronAPI.onNotesDataChanged(() => void state.loadNotes(true));
    const offCleared = electronAPI.onAllDataCleared(() => state.allDataCleared());
    // A page that goes away (reload, closing, a hidden window) takes its typing along, as quitting does.
    // The save it sends may be cut off with the page: the typing is kept in the browser's storage first.
    const flush = () => {
      state.stashDraft();
      void state.flushEditingNote().catch(() => {});
    };
    const offReattached = getHostTransport().onReattached?.(() => state.reattached());
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', flush);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', flush);
      offChanged();
      offCleared();
      offReattached?.();
      state.flushEditingNote().catch(() => {});
      unregister();
    };
  }, [state]);
  return state;
}

function useView<T>(state: NotesPageState, pick: (v: NotesView) => T): T {
  return useStore(state.store, pick);
}

type Confirm = { kind: 'note' | 'folder'; id: number; label: string };
type FolderDialog = { id: number | null; name: string };

export function NotesPanel({ onDetach }: { onDetach?: () => void }) {
  const [listDrawn, setListDrawn] = useState(false);
  const state = usePageState(() => setListDrawn(true));
  const [sidebarCollapsed, setSidebarCollapsed] = useState(() => localStorage.getItem(SIDEBAR_KEY) === '1');
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [folderDialog, setFolderDialog] = useState<FolderDialog | null>(null);
  const toggleSidebar = () => {
    localStorage.setItem(SIDEBAR_KEY, sidebarCollapsed ? '0' : '1');
    setSidebarCollapsed(!sidebarCollapsed);
  };

  return (
    <div className="vx-notes" data-testid="notes-panel">
      {!sidebarCollapsed && (
        <Sidebar state={state} controls={listDrawn} onDetach={onDetach} onConfirm={setConfirm} onFolderDialog={setFolderDialog} />
      )}
      <EditorColumn
        state={state}
        editorAllowed={listDrawn}
        sidebarCollapsed={sidebarCollapsed}
        onToggleSidebar={toggleSidebar}
        onConfirm={setConfirm}
      />
      <DeleteConfirm state={state} confirm={confirm} onClose={() => setConfirm(null)} />
      <FolderDialogView state={state} dialog={folderDialog} onClose={() => setFolderDialog(null)} />
    </div>
  );
}

interface SidebarProps {
  state: NotesPageState;
  // The rows' controls shown on hover are added once the first rows are drawn, which need not wait for
  // a button per row.
  controls: boolean;
  onDetach?: () => void;
  onConfirm(c: Confirm): void;
  onFolderDialog(d: FolderDialog): void;
}

function Sidebar({ state, controls, onDetach, onConfirm, onFolderDialog }: SidebarProps) {
  const notes = useView(state, (v) => v.notes);
  const folders = useView(state, (v) => v.folders);
  const collapsed = useView(state, (v) => v.collapsed);
  const selectedFolder = useView(state, (v) => v.selectedFolder);
  const [input, setInput] = useState('');
  const [delayed] = useDebouncedValue(input, 200);
  const searchText = useComposedText(input, setInput);
  const query = delayed.trim().toLowerCase();
  const matches = useNoteSearch(notes, query);
  const info = useListInfo(notes);
  const open = (action: Promise<void>) => action.catch(() => {});

  const rows = useMemo(() => treeRows(notes, folders, collapsed), [notes, folders, collapsed]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const count = query ? Math.max(matches.length, 1) : rows.length;
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (query ? ROW_HEIGHT.hit : ROW_HEIGHT[rows[i].kind]),
    getItemKey: (i) => (query ? `hit:${matches[i]?.id ?? 'none'}` : rows[i].key),
    overscan: 10,
    // Rows are drawn in the first frame, before the list has been measured: as many as the window's
    // height can show.
    initialRect: { width: 150, height: window.innerHeight },
  });

  const row = (i: number): ReactNode => {
    if (query) {
      const note = matches[i];
      if (!note) {
        return (
          <Text size="xs" c="dimmed" ta="center" mt="md">
            未找到匹配的便签
          </Text>
        );
      }
      return (
        <div className="vx-notes-hit" onClick={() => void open(state.openNote(note.id))}>
          <div className="vx-notes-row-main">
            <span className="vx-notes-label">{info(note).label}</span>
            <CountBadge count={info(note).count} />
          </div>
          <div className="vx-notes-preview">{notePreviewLine(note.content)}</div>
        </div>
      );
    }
    const r = rows[i];
    switch (r.kind) {
      case 'note':
        return <NoteRow state={state} note={r.note} info={info(r.note)} folders={folders} controls={controls} />;
      case 'divider':
        return <Divider my={4} />;
      case 'unfiled':
        return (
          <GroupRow
            state={state}
            nodeKey={UNFILED}
            selected={selectedFolder === UNFILED}
            empty={r.count === 0}
            collapsedTitle="展开"
            openTitle="收缩"
            onOpen={() => void open(state.openFolder(UNFILED))}
          >
            <span className="vx-notes-label">未分类</span>
            <span className="vx-notes-count">{r.count}</span>
          </GroupRow>
        );
      case 'folder': {
        const { folder } = r;
        return (
          <GroupRow
            state={state}
            nodeKey={r.key}
            selected={selectedFolder === folder.id}
            empty={r.count === 0}
            collapsedTitle="展开"
            openTitle="折叠"
            onOpen={() => void open(state.openFolder(folder.id))}
          >
            {collapsed.includes(r.key) ? <IconFolder size={14} /> : <IconFolderOpen size={14} />}
            <span className="vx-notes-label">{folder.name}</span>
            {controls && (
              <span className="vx-notes-hover">
                <ActionIcon size="xs" variant="subtle" color="gray" title="重命名" onClick={(e) => { e.stopPropagation(); onFolderDialog({ id: folder.id, name: folder.name }); }}>
                  <IconPencil size={12} />
                </ActionIcon>
                <ActionIcon
                  size="xs"
                  variant="subtle"
                  color="red"
                  title="删除文件夹（其中子文件夹与便签上移到上级，根级则回到未分类）"
                  onClick={(e) => {
                    e.stopPropagation();
                    onConfirm({ kind: 'folder', id: folder.id, label: folder.name });
                  }}
                >
                  <IconTrash size={12} />
                </ActionIcon>
              </span>
            )}
          </GroupRow>
        );
      }
    }
  };

  return (
    <div className="vx-notes-sidebar">
      <TextInput
        size="xs"
        placeholder="搜索便签（支持拼音/首字母）"
        autoComplete="off"
        {...searchText}
        rightSection={searchText.value ? <CloseButton size="xs" title="清空" onClick={() => setInput('')} /> : null}
      />
      <div className="vx-notes-tree" ref={scrollRef}>
        <div className="vx-notes-tree-rows" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="vx-notes-tree-slot"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {row(item.index)}
            </div>
          ))}
        </div>
      </div>
      <div className="vx-notes-sidebar-buttons">
        <Button size="compact-xs" leftSection={<IconPlus size={12} />} onClick={() => void state.createNote()}>
          新建便签
        </Button>
        {onDetach && (
          <Tooltip label="把便签分离成独立窗口，与剪贴板面板互不干扰" withinPortal>
            <Button size="compact-xs" variant="light" leftSection={<IconWindowMaximize size={12} />} onClick={onDetach}>
              分离
            </Button>
          </Tooltip>
        )}
        <Button size="compact-xs" variant="light" leftSection={<IconFolderPlus size={12} />} onClick={() => onFolderDialog({ id: null, name: '' })}>
          新建文件夹
        </Button>
      </div>
    </div>
  );
}

function CountBadge({ count }: { count: number }) {
  return (
    <span className="vx-notes-count" title={`${count} 字`}>
      {formatCharCount(count)}
    </span>
  );
}

interface GroupRowProps {
  state: NotesPageState;
  nodeKey: string;
  selected: boolean;
  empty: boolean;
  collapsedTitle: string;
  openTitle: string;
  onOpen(): void;
  children: ReactNode;
}

function GroupRow({ state, nodeKey, selected, empty, collapsedTitle, openTitle, onOpen, children }: GroupRowProps) {
  const isCollapsed = useView(state, (v) => v.collapsed.includes(nodeKey));
  return (
    <div className={`vx-notes-row vx-notes-group${selected ? ' is-selected' : ''}`} data-node={nodeKey} onClick={onOpen}>
      <span className="vx-notes-toggle">
        {!empty && (
          <ActionIcon
            size="xs"
            variant="subtle"
            color="gray"
            title={isCollapsed ? collapsedTitle : openTitle}
            onClick={(e) => {
              e.stopPropagation();
              state.toggleCollapsed(nodeKey);
            }}
          >
            {isCollapsed ? <IconChevronRight size={12} /> : <IconChevronDown size={12} />}
          </ActionIcon>
        )}
      </span>
      {children}
    </div>
  );
}

interface NoteRowProps {
  state: NotesPageState;
  note: NoteRecord;
  info: ListInfo;
  folders: NoteFolderRecord[];
  controls: boolean;
}

function NoteRow({ state, note, info, folders, controls }: NoteRowProps) {
  const selected = useView(state, (v) => v.selectedNoteId === note.id);
  return (
    <div className={`vx-notes-row vx-notes-note${selected ? ' is-selected' : ''}`} data-note-id={note.id} onClick={() => void state.openNote(note.id).catch(() => {})}>
      <IconFileText size={14} className="vx-notes-icon" />
      <span className="vx-notes-label">{info.label}</span>
      <CountBadge count={info.count} />
      {controls && (
        <span className="vx-notes-hover" onClick={(e) => e.stopPropagation()}>
          <MoveMenu state={state} note={note} folders={folders} />
        </span>
      )}
    </div>
  );
}

// Built on its first click: a menu costs more to set up than its row, and the list's first rows should
// not wait for one per row. Once built it stays, so it opens and closes like any other menu.
function MoveMenu({ state, note, folders }: { state: NotesPageState; note: NoteRecord; folders: NoteFolderRecord[] }) {
  const [built, setBuilt] = useState(false);
  const button = (
    <ActionIcon size="xs" variant="subtle" color="gray" title="移动到文件夹" onClick={built ? undefined : () => setBuilt(true)}>
      <IconFolderSymlink size={12} />
    </ActionIcon>
  );
  if (!built) return button;
  return (
    <Menu position="bottom-end" withinPortal defaultOpened>
      <Menu.Target>{button}</Menu.Target>
      <Menu.Dropdown>
        <Menu.Label>移动到</Menu.Label>
        <Menu.Item disabled={note.folder_id == null} onClick={() => void state.moveNote(note.id, null)}>
          未分类
        </Menu.Item>
        {folders.length === 0 ? (
          <Menu.Item disabled>尚无文件夹</Menu.Item>
        ) : (
          folders.map((f) => (
            <Menu.Item key={f.id} disabled={note.folder_id === f.id} onClick={() => void state.moveNote(note.id, f.id)}>
              {f.name}
            </Menu.Item>
          ))
        )}
      </Menu.Dropdown>
    </Menu>
  );
}

interface EditorColumnProps {
  state: NotesPageState;
  // The editor is built only after the list's first rows are drawn.
  editorAllowed: boolean;
  sidebarCollapsed: boolean;
  onToggleSidebar(): void;
  onConfirm(c: Confirm): void;
}

function EditorColumn({ state, editorAllowed, sidebarCollapsed, onToggleSidebar, onConfirm }: EditorColumnProps) {
  const editingId = useView(state, (v) => v.editingNoteId);
  const note = useView(state, (v) => v.notes.find((n) => n.id === v.editingNoteId));
  const editorText = useView(state, (v) => v.editorText);
  const openings = useView(state, (v) => v.openings);
  const hasNotes = useView(state, (v) => v.notes.length > 0);
  const folderSelected = useView(state, (v) => v.selectedFolder !== null);
  // Chosen when a note opens, from the text it opens with, and kept while it stays open.
  const plainNoteId = useView(state, (v) => v.plainNoteId);
  const plainUnreadable = useView(state, (v) => v.plainUnreadable);
  const plainPaste = useView(state, (v) => v.plainPaste);
  const plain = plainNoteId === editingId;

  if (editingId == null) {
    return (
      <div className="vx-notes-editor vx-notes-empty">
        <IconNotes size={56} stroke={1} className="vx-notes-empty-icon" />
        <Text size="sm" c="dimmed">
          {folderSelected ? '已选中文件夹，新建便签将放入其中' : hasNotes ? '在左侧选择一条便签' : '还没有便签，新建一条开始记录'}
        </Text>
        <div className="vx-notes-empty-buttons">
          {sidebarCollapsed && (
            <Button size="xs" variant="light" onClick={onToggleSidebar}>
              展开目录栏
            </Button>
          )}
          <Button size="xs" leftSection={<IconPlus size={14} />} onClick={() => void state.createNote()}>
            新建便签
          </Button>
        </div>
      </div>
    );
  }

  const title = note ? note.title || noteLabelFromContent(note.content) : noteLabelFromContent(editorText);
  return (
    <div className="vx-notes-editor">
      <div className="vx-notes-header">
        <ActionIcon variant="subtle" color="gray" size="sm" title={sidebarCollapsed ? '展开目录栏' : '收起目录栏'} onClick={onToggleSidebar}>
          {sidebarCollapsed ? <IconLayoutSidebarLeftExpand size={16} /> : <IconLayoutSidebarLeftCollapse size={16} />}
        </ActionIcon>
        <TitleArea state={state} title={title} current={note?.title ?? ''} />
        <ActionIcon variant="subtle" color="gray" size="sm" title="重命名" onClick={() => state.setRenaming(true)}>
          <IconPencil size={15} />
        </ActionIcon>
        <ActionIcon variant="subtle" color="gray" size="sm" title="导出为 Markdown 文件" onClick={() => void state.exportNote()}>
          <IconFileExport size={15} />
        </ActionIcon>
        <ActionIcon variant="subtle" color="red" size="sm" title="删除便签" onClick={() => onConfirm({ kind: 'note', id: editingId, label: title })}>
          <IconTrash size={15} />
        </ActionIcon>
      </div>
      {plain ? (
        <PlainNoteEditor
          key={editingId}
          content={editorText}
          pasted={plainNoteId === editingId ? plainPaste : null}
          unreadable={plainUnreadable}
          onEdit={state.onEditorEdit}
          bindReader={state.setEditorReader}
          onComposing={state.setComposing}
        />
      ) : editorAllowed ? (
        <Suspense fallback={<EditorArea />}>
          <NoteEditorHost
            content={editorText}
            onChange={state.onEditorChange}
            onEdit={state.onEditorEdit}
            bindReader={state.setEditorReader}
            onComposing={state.setComposing}
            onOpened={state.onEditorOpened}
            opening={openings}
            onLargePaste={state.openAsPlainText}
            onUnreadable={state.openUnreadableAsPlainText}
          />
        </Suspense>
      ) : (
        <EditorArea />
      )}
      <Footer state={state} />
    </div>
  );
}

function EditorArea() {
  return (
    <div className="vx-notes-editor-area">
      <EditorLoading />
    </div>
  );
}

function TitleArea({ state, title, current }: { state: NotesPageState; title: string; current: string }) {
  const renaming = useView(state, (v) => v.renaming);
  if (!renaming) {
    return (
      <Tooltip label="点击重命名" withinPortal openDelay={400}>
        <span className="vx-notes-title" onClick={() => state.setRenaming(true)}>
          {title}
        </span>
      </Tooltip>
    );
  }
  return <RenameField state={state} current={current} />;
}

// Mounted only while renaming, so its first paint already holds the current title (text typed at once
// replaces it) and a list refresh meanwhile does not overwrite what the user is typing.
function RenameField({ state, current }: { state: NotesPageState; current: string }) {
  const [value, setValue] = useState(current);
  const inputRef = useRef<HTMLInputElement>(null);

  // The editor takes the focus as it builds; the field takes it back a few times.
  useEffect(() => {
    const grab = () => {
      const input = inputRef.current;
      if (input && document.activeElement !== input) {
        input.focus();
        input.select();
      }
    };
    requestAnimationFrame(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    });
    const timers = [150, 400, 900].map((ms) => setTimeout(grab, ms));
    return () => timers.forEach(clearTimeout);
  }, []);

  const keep = (e: React.MouseEvent) => e.preventDefault();
  return (
    <div className="vx-notes-rename">
      <TextInput
        ref={inputRef}
        size="xs"
        placeholder="便签名称"
        value={value}
        onChange={(e) => setValue(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return;
          if (e.key === 'Enter') void state.renameNote(value);
          if (e.key === 'Escape') state.setRenaming(false);
        }}
      />
      <ActionIcon size="sm" variant="subtle" title="确认重命名（回车）" onMouseDown={keep} onClick={() => void state.renameNote(value)}>
        <IconCheck size={14} />
      </ActionIcon>
      <ActionIcon size="sm" variant="subtle" color="gray" title="取消（Esc）" onMouseDown={keep} onClick={() => state.setRenaming(false)}>
        <IconX size={14} />
      </ActionIcon>
    </div>
  );
}

function Footer({ state }: { state: NotesPageState }) {
  const editorText = useView(state, (v) => v.editorText);
  const status = useView(state, (v) => v.status);
  const [count, setCount] = useState(() => countNonSpaceChars(saveForm(editorText)));
  useEffect(() => {
    if (editorText === '') {
      setCount(0);
      return;
    }
    const timer = setTimeout(() => setCount(countNonSpaceChars(saveForm(editorText))), 300);
    return () => clearTimeout(timer);
  }, [editorText]);
  return (
    <div className={`vx-notes-footer${status === 'error' ? ' is-error' : ''}`} data-testid="notes-footer">
      {count} 字{STATUS_TEXT[status]}
    </div>
  );
}

function DeleteConfirm({ state, confirm, onClose }: { state: NotesPageState; confirm: Confirm | null; onClose(): void }) {
  const run = () => {
    if (!confirm) return;
    onClose();
    void (confirm.kind === 'note' ? state.deleteNote(confirm.id) : state.deleteFolder(confirm.id));
  };
  return (
    <Modal opened={confirm !== null} onClose={onClose} title="删除确认" centered size="sm">
      <Text size="sm">
        确定删除「{confirm?.label}」吗？{confirm?.kind === 'folder' ? '其中的子文件夹与便签将上移到上级文件夹。' : '此操作不可撤销。'}
      </Text>
      <div className="vx-notes-dialog-buttons">
        <Button variant="default" size="xs" onClick={onClose}>
          取消
        </Button>
        <Button color="red" size="xs" onClick={run}>
          删除
        </Button>
      </div>
    </Modal>
  );
}

function FolderDialogView({ state, dialog, onClose }: { state: NotesPageState; dialog: FolderDialog | null; onClose(): void }) {
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  useEffect(() => {
    setName(dialog?.name ?? '');
    setError('');
  }, [dialog]);
  const save = async () => {
    if (!dialog) return;
    const problem = await state.saveFolder({ id: dialog.id, parentId: null, name });
    if (problem) setError(problem);
    else onClose();
  };
  return (
    <Modal opened={dialog !== null} onClose={onClose} title={dialog?.id != null ? '重命名文件夹' : '新建文件夹'} centered size="sm">
      <TextInput
        data-autofocus
        placeholder="文件夹名称"
        value={name}
        onChange={(e) => setName(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) void save();
        }}
        error={error || undefined}
      />
      <div className="vx-notes-dialog-buttons">
        <Button variant="default" size="xs" onClick={onClose}>
          取消
        </Button>
        <Button size="xs" onClick={() => void save()}>
          保存
        </Button>
      </div>
    </Modal>
  );
}

export default NotesPanel;
