import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ActionIcon, Button, Tabs, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconLayoutSidebar, IconNotes, IconPinned, IconPinnedFilled, IconArrowBackUp, IconSettings } from '@tabler/icons-react';
import { useNavigate } from 'react-router';
import { electronAPI } from '../../shell/electronAPI';
import { runAfterNotesFlush } from '../../shell/notesFlush';
import { usePinMode } from '../../shell/usePinMode';
import { PANEL_TABS, usePanelStore, type PanelTab } from '../../shell/panelStore';
import { useSettingsStore } from '../../shell/settingsStore';
import { notesPrefetch } from '../NotesPanel/notesPrefetch';
import { ClipboardItemCard } from './ClipboardItemCard';
import { PAGE_SIZE, useClipboardStore } from './clipboardStore';
import { FavoriteCategoryBar } from './FavoriteCategoryBar';
import { FavoriteCategoryDialog } from './FavoriteCategoryDialog';
import { HistoryListView } from './HistoryListView';
import { errorText, pasteEntry } from './notices';
import { quickSlotBadges } from './quickSlots';
import { RecentPasswords } from './RecentPasswords';
import type { HistoryRecord } from './records';
import './mainPanel.css';

type NotesPanelModule = typeof import('../NotesPanel/NotesPanel');
let notesPanelModule: NotesPanelModule | null = null;
const loadNotesPanel = () => import('../NotesPanel/NotesPanel').then((m) => (notesPanelModule = m));
const LazyNotesPanel = lazy(loadNotesPanel);
// Loaded with its pinyin tables on the first visit of its tab.
const SnippetsPanel = lazy(() => import('../SnippetsPanel/SnippetsPanel'));

const TAB_LABELS: Record<PanelTab, string> = {
  clipboard: '剪贴板',
  favorites: '收藏',
  snippets: '常用语',
  notes: '便签',
};

export interface MainPanelProps {
  notesDetached: boolean;
  onDetachNotes: () => void;
}

interface Overview {
  total: number;
  favorite: number;
}

const ignore = () => {};

// The list handlers shared by both tabs.
function useItemHandlers() {
  const removeItem = useClipboardStore((s) => s.removeItem);
  const updateItem = useClipboardStore((s) => s.updateItem);
  const toggleFavorite = useClipboardStore((s) => s.toggleFavorite);

  return useMemo(
    () => ({
      onPaste: (content: string, contentType: string, recordId?: number) => void pasteEntry(content, contentType, recordId),

      onDelete: (id: number) => {
        electronAPI.deleteClipboardItem(id).then(
          () => removeItem(id),
          (e: unknown) => {
            console.error('删除失败:', e);
            notifications.show({ title: '删除失败', message: errorText(e), color: 'red', autoClose: 3000 });
          },
        );
      },

      onTogglePin: (id: number) => {
        electronAPI.togglePinItem(id).then(
          (result: { ok?: boolean; message?: string; item?: HistoryRecord } | null) => {
            if (!result) return;
            if (result.ok === false) {
              notifications.show({ title: '无法置顶', message: result.message ?? '', color: 'orange', autoClose: 4000 });
              return;
            }
            if (!result.item) return;
            updateItem(result.item);
            // Reloaded as far as the user has scrolled: a first page alone would cut the list under the view.
            const store = useClipboardStore.getState();
            void store.loadItems(undefined, Math.max(PAGE_SIZE, store.items.length));
            if (usePanelStore.getState().activeTab === 'favorites') void store.loadFavorites(Math.max(PAGE_SIZE, store.favorites.length));
          },
          (e: unknown) => {
            console.error('置顶操作失败:', e);
            notifications.show({ title: '无法置顶', message: errorText(e), color: 'orange', autoClose: 4000 });
          },
        );
      },

      onToggleFavorite: (id: number) => {
        toggleFavorite(id).catch((e: unknown) => {
          console.error('收藏操作失败:', e);
          notifications.show({ title: '收藏操作失败', message: errorText(e), color: 'orange', autoClose: 4000 });
        });
      },
    }),
    [removeItem, updateItem, toggleFavorite],
  );
}

function PanelHeader() {
  const navigate = useNavigate();
  const [pinMode, togglePin] = usePinMode('切换置顶模式失败:');

  const openSettings = () => {
    electronAPI.requestWindowFocus().catch(ignore);
    void runAfterNotesFlush(() => navigate('/settings'));
  };

  return (
    <div className="vx-panel-header">
      <Text size="xs" c="dimmed" fw={600} style={{ flex: 1 }}>
        Vexlo
      </Text>
      <RecentPasswords />
      <ActionIcon
        size="sm"
        variant={pinMode ? 'light' : 'subtle'}
        color={pinMode ? undefined : 'gray'}
        title={pinMode ? '取消置顶：恢复点击外部自动收起' : '置顶：面板常驻桌面，点击外部不收起，粘贴后面板保留'}
        aria-pressed={pinMode}
        onClick={togglePin}
      >
        {pinMode ? <IconPinnedFilled size={15} /> : <IconPinned size={15} />}
      </ActionIcon>
      <ActionIcon size="sm" variant="subtle" color="gray" title="设置" aria-label="设置" onClick={openSettings}>
        <IconSettings size={15} />
      </ActionIcon>
    </div>
  );
}

function ClipboardTab({ overview }: { overview: Overview | null }) {
  const items = useClipboardStore((s) => s.items);
  const search = useClipboardStore((s) => s.search);
  const typeFilter = useClipboardStore((s) => s.typeFilter);
  const isLoading = useClipboardStore((s) => s.isLoading);
  const isLoadingMore = useClipboardStore((s) => s.isLoadingMore);
  const hasMore = useClipboardStore((s) => s.hasMore);
  const setSearch = useClipboardStore((s) => s.setSearch);
  const setTypeFilter = useClipboardStore((s) => s.setTypeFilter);
  const loadMore = useClipboardStore((s) => s.loadMoreItems);
  const quickPasteEnabled = useSettingsStore((s) => s.quickPasteEnabled);
  const quickPasteHotkeys = useSettingsStore((s) => s.quickPasteHotkeys);
  const pinnedPasteHotkeys = useSettingsStore((s) => s.pinnedPasteHotkeys);
  const handlers = useItemHandlers();

  const filtered = search.trim() !== '' || typeFilter !== null;
  const slots = useMemo(
    () => quickSlotBadges(items, { quickPasteEnabled, quickPasteHotkeys, pinnedPasteHotkeys }, search !== '' || typeFilter !== null),
    [items, quickPasteEnabled, quickPasteHotkeys, pinnedPasteHotkeys, search, typeFilter],
  );
  const onLoadMore = useCallback(() => void loadMore(), [loadMore]);

  const counts = filtered
    ? `已加载 ${items.length} 条（筛选中）`
    : `已加载 ${items.length} 条 / 总条目 ${overview ? overview.total : '…'} 条`;

  return (
    <HistoryListView
      kind={typeFilter}
      onKind={setTypeFilter}
      search={search}
      onSearch={setSearch}
      showSpinner={isLoading}
      emptyText={items.length === 0 ? (filtered ? '未找到匹配的记录' : '复制一些内容开始使用吧') : null}
      contentKey={items}
      listKey={`${typeFilter}|${search}`}
      hasMore={hasMore}
      loadingMore={isLoadingMore}
      loadMoreLabel="加载更多记录"
      onLoadMore={onLoadMore}
      counts={counts}
      count={items.length}
      itemKey={(i) => items[i].id}
      renderItem={(i) => (
        <ClipboardItemCard
          record={items[i]}
          quickSlot={slots.quick.get(items[i].id)}
          pinnedSlot={slots.pinned.get(items[i].id)}
          {...handlers}
        />
      )}
    />
  );
}

function FavoritesTab({ overview }: { overview: Overview | null }) {
  const favorites = useClipboardStore((s) => s.favorites);
  const favSearch = useClipboardStore((s) => s.favSearch);
  const favTypeFilter = useClipboardStore((s) => s.favTypeFilter);
  const category = useClipboardStore((s) => s.favCategoryFilter);
  const groups = useClipboardStore((s) => s.favGroups);
  const isLoading = useClipboardStore((s) => s.isLoadingFavorites);
  const isLoadingMore = useClipboardStore((s) => s.isLoadingMoreFavorites);
  const hasMore = useClipboardStore((s) => s.favHasMore);
  const setSearch = useClipboardStore((s) => s.setFavSearch);
  const setTypeFilter = useClipboardStore((s) => s.setFavTypeFilter);
  const setCategory = useClipboardStore((s) => s.setFavCategoryFilter);
  const loadMore = useClipboardStore((s) => s.loadMoreFavorites);
  const handlers = useItemHandlers();
  const [organizing, setOrganizing] = useState<HistoryRecord | null>(null);
  const onLoadMore = useCallback(() => void loadMore(), [loadMore]);

  const groupNames = useMemo(() => new Map(groups.map((g) => [g.id, g.name])), [groups]);
  const filtered = favSearch.trim() !== '' || favTypeFilter !== null || category !== 'all';

  let emptyText: string | null = null;
  if (favorites.length === 0) {
    if (favSearch.trim() !== '') emptyText = '未找到匹配的收藏';
    else if (category !== 'all' || favTypeFilter !== null) emptyText = '当前筛选下暂无收藏';
    else emptyText = '还没有收藏，悬停条目点 ★ 收藏';
  }
  const counts = filtered
    ? `已加载 ${favorites.length} 条（筛选中）`
    : `已加载 ${favorites.length} 条 / 总条目 ${overview ? overview.favorite : '…'} 条`;

  return (
    <>
      <HistoryListView
        header={<FavoriteCategoryBar value={category} onChange={setCategory} />}
        kind={favTypeFilter}
        onKind={setTypeFilter}
        search={favSearch}
        onSearch={setSearch}
        showSpinner={isLoading && favorites.length === 0}
        emptyText={emptyText}
        contentKey={favorites}
        listKey={`${category}|${favTypeFilter}|${favSearch}`}
        hasMore={hasMore}
        loadingMore={isLoadingMore}
        loadMoreLabel="加载更多收藏"
        onLoadMore={onLoadMore}
        counts={counts}
        count={favorites.length}
        itemKey={(i) => favorites[i].id}
        renderItem={(i) => {
          const record = favorites[i];
          return (
            <ClipboardItemCard
              record={record}
              categoryName={record.favorite_group_id != null ? groupNames.get(record.favorite_group_id) : undefined}
              onOpenOrganize={setOrganizing}
              {...handlers}
            />
          );
        }}
      />
      <FavoriteCategoryDialog record={organizing} onClose={() => setOrganizing(null)} />
    </>
  );
}

// Keeps the panel store's search texts (which `navigate` clears) and the list store's in step.
function useSearchMirror() {
  useEffect(() => {
    const offPanel = usePanelStore.subscribe((s, prev) => {
      const lists = useClipboardStore.getState();
      if (s.historySearch !== prev.historySearch && s.historySearch !== lists.search) lists.setSearch(s.historySearch);
      if (s.favoritesSearch !== prev.favoritesSearch && s.favoritesSearch !== lists.favSearch) lists.setFavSearch(s.favoritesSearch);
    });
    const offLists = useClipboardStore.subscribe((s, prev) => {
      const panel = usePanelStore.getState();
      if (s.search !== prev.search && s.search !== panel.historySearch) panel.setHistorySearch(s.search);
      if (s.favSearch !== prev.favSearch && s.favSearch !== panel.favoritesSearch) panel.setFavoritesSearch(s.favSearch);
    });
    return () => {
      offPanel();
      offLists();
    };
  }, []);
}

function NotesTabLabel({ onDetach }: { onDetach: () => void }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
      {TAB_LABELS.notes}
      <ActionIcon
        component="span"
        size="xs"
        variant="subtle"
        color="gray"
        title="分离为独立窗口"
        onClick={(e) => {
          e.stopPropagation();
          onDetach();
        }}
      >
        <IconLayoutSidebar size={12} />
      </ActionIcon>
    </span>
  );
}

function DetachedNotesBox() {
  const open = () =>
    electronAPI.openNotesWindow().catch((e: unknown) =>
      notifications.show({ title: '打开便签窗口失败', message: errorText(e), color: 'red' }),
    );
  const restore = () =>
    electronAPI.closeNotesWindow().catch((e: unknown) => notifications.show({ title: '还原失败', message: errorText(e), color: 'red' }));
  return (
    <span className="vx-notes-detached-tab">
      <Button size="compact-xs" variant="subtle" leftSection={<IconNotes size={12} />} title="便签在独立窗口中，点击打开" onClick={() => void open()}>
        便签
      </Button>
      <ActionIcon size="xs" variant="subtle" color="gray" title="回收为页签（关闭独立窗口）" onClick={() => void restore()}>
        <IconArrowBackUp size={12} />
      </ActionIcon>
    </span>
  );
}

// Once its code is there, the notes panel is built in the render of the tab's click itself, with no
// suspended first pass; the choice is made once, so the panel is never built twice.
function NotesPanelSlot({ onDetach }: { onDetach: () => void }) {
  const [Panel] = useState(() => notesPanelModule?.NotesPanel ?? LazyNotesPanel);
  return (
    <Suspense fallback={null}>
      <Panel onDetach={onDetach} />
    </Suspense>
  );
}

export default function MainPanel({ notesDetached, onDetachNotes }: MainPanelProps) {
  const activeTab = usePanelStore((s) => s.activeTab);
  const setActiveTab = usePanelStore((s) => s.setActiveTab);
  const items = useClipboardStore((s) => s.items);
  const favorites = useClipboardStore((s) => s.favorites);
  const [overview, setOverview] = useState<Overview | null>(null);
  const overviewGen = useRef(0);
  const [snippetsVisited, setSnippetsVisited] = useState(activeTab === 'snippets');
  useSearchMirror();

  useEffect(() => {
    if (activeTab === 'snippets') setSnippetsVisited(true);
  }, [activeTab]);

  useEffect(() => {
    const store = useClipboardStore.getState();
    void store.loadItems();
    void store.loadFavorites();
    void store.loadFavoriteGroups();
    const offChange = electronAPI.onClipboardChange((payload) => useClipboardStore.getState().addItem(payload));
    const offCleaned = electronAPI.onClipboardCleaned(() => {
      const s = useClipboardStore.getState();
      void s.loadItems();
      void s.loadFavorites();
    });
    const offCleared = electronAPI.onAllDataCleared(() => useClipboardStore.getState().resetAfterClear());
    return () => {
      offChange();
      offCleaned();
      offCleared();
    };
  }, []);

  useEffect(() => {
    const gen = ++overviewGen.current;
    electronAPI.getClipboardOverview().then((o: Overview | null) => {
      if (gen === overviewGen.current && o && typeof o.total === 'number') setOverview(o);
    }, ignore);
  }, [items, favorites]);

  useEffect(() => {
    if (activeTab === 'favorites') void useClipboardStore.getState().loadFavorites();
  }, [activeTab]);

  // The notes panel is built the first time its tab shows (in the same render as the tab, when it is
  // clicked), then kept until the notes are detached.
  const [notesShown, setNotesShown] = useState(false);
  useEffect(() => {
    if (activeTab === 'notes' && !notesDetached) setNotesShown(true);
    if (notesDetached) setNotesShown(false);
  }, [activeTab, notesDetached]);
  const notesShownRef = useRef(notesShown);
  notesShownRef.current = notesShown;
  // Its code and the notes are fetched while the panel is idle, so that the first click waits for
  // neither.
  useEffect(() => {
    if (notesDetached) return;
    const idle = requestIdleCallback(
      () => {
        void loadNotesPanel().catch(ignore);
        if (!notesShownRef.current) notesPrefetch.start();
      },
      { timeout: 3000 },
    );
    return () => {
      cancelIdleCallback(idle);
      notesPrefetch.stop();
    };
  }, [notesDetached]);

  const chooseTab = (value: string | null) => {
    if (!value || value === activeTab) return;
    setActiveTab(value as PanelTab);
    if (value === 'notes' && !notesDetached) setNotesShown(true);
    if (value === 'notes') electronAPI.requestWindowFocus().catch(ignore);
  };

  const tabs = PANEL_TABS.filter((tab) => tab !== 'notes' || !notesDetached);

  return (
    <div className="vx-page" data-page="main-panel">
      <PanelHeader />
      <Tabs className="vx-panel-tabs" value={activeTab} onChange={chooseTab}>
        <Tabs.List>
          {tabs.map((tab) => (
            <Tabs.Tab
              key={tab}
              value={tab}
              onMouseDown={tab === 'notes' ? () => electronAPI.requestWindowFocus().catch(ignore) : undefined}
            >
              {tab === 'notes' ? <NotesTabLabel onDetach={onDetachNotes} /> : TAB_LABELS[tab]}
            </Tabs.Tab>
          ))}
          {notesDetached && <DetachedNotesBox />}
        </Tabs.List>
        <Tabs.Panel value="clipboard" data-tab="clipboard">
          <ClipboardTab overview={overview} />
        </Tabs.Panel>
        <Tabs.Panel value="favorites" data-tab="favorites">
          <FavoritesTab overview={overview} />
        </Tabs.Panel>
        <Tabs.Panel value="snippets" data-tab="snippets">
          {snippetsVisited && (
            <Suspense fallback={null}>
              <SnippetsPanel />
            </Suspense>
          )}
        </Tabs.Panel>
        {!notesDetached && (
          <Tabs.Panel value="notes" data-tab="notes">
            {notesShown && <NotesPanelSlot onDetach={onDetachNotes} />}
          </Tabs.Panel>
        )}
      </Tabs>
    </div>
  );
}
