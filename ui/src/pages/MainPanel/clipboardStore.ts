// The clipboard and favorites lists of the main panel, kept in step with the core's events.
// Overlapping requests are ordered by generation counters: every full load and every local change
// takes a new generation, load-more keeps the current one, and an answer is applied only while its
// generation is still current.
import { create } from 'zustand';
import { electronAPI, type ElectronAPI } from '../../shell/electronAPI';
import { sortRecords, type ClipboardChangePayload, type FavoriteGroup, type HistoryRecord } from './records';

export type KindFilter = 'text' | 'link' | 'image' | 'file' | 'video' | 'audio';
export type CategoryFilter = 'all' | 'none' | number;

export const PAGE_SIZE = 100;
export const SEARCH_DELAY_MS = 200;

export interface ClipboardState {
  items: HistoryRecord[];
  favorites: HistoryRecord[];
  search: string;
  favSearch: string;
  typeFilter: KindFilter | null;
  favTypeFilter: KindFilter | null;
  favCategoryFilter: CategoryFilter;
  isLoading: boolean;
  isLoadingMore: boolean;
  isLoadingFavorites: boolean;
  isLoadingMoreFavorites: boolean;
  hasMore: boolean;
  favHasMore: boolean;
  favGroups: FavoriteGroup[];

  loadItems(search?: string, limit?: number, offset?: number): Promise<void>;
  loadMoreItems(): Promise<void>;
  loadFavorites(limit?: number): Promise<void>;
  loadMoreFavorites(): Promise<void>;
  setSearch(text: string): void;
  setFavSearch(text: string): void;
  setTypeFilter(filter: KindFilter | null): void;
  setFavTypeFilter(filter: KindFilter | null): void;
  setFavCategoryFilter(filter: CategoryFilter): void;
  addItem(payload: unknown): void;
  removeItem(id: number): void;
  updateItem(record: HistoryRecord): void;
  toggleFavorite(id: number): Promise<void>;
  resetAfterClear(): void;
  clearItems(): Promise<void>;
  refresh(): Promise<void>;
  loadFavoriteGroups(): Promise<void>;
  saveFavoriteGroup(name: string, id?: number): Promise<FavoriteGroup | null>;
  deleteFavoriteGroup(id: number): Promise<void>;
  setFavoriteCategory(recordId: number, groupId: number | null): Promise<void>;
}

export type ClipboardBackend = Pick<
  ElectronAPI,
  | 'getClipboardHistory'
  | 'toggleFavoriteItem'
  | 'getFavoriteGroups'
  | 'saveFavoriteGroup'
  | 'deleteFavoriteGroup'
  | 'setFavoriteCategory'
  | 'clearClipboardHistory'
>;

const INITIAL = {
  items: [] as HistoryRecord[],
  favorites: [] as HistoryRecord[],
  search: '',
  favSearch: '',
  typeFilter: null as KindFilter | null,
  favTypeFilter: null as KindFilter | null,
  favCategoryFilter: 'all' as CategoryFilter,
  isLoading: true,
  isLoadingMore: false,
  isLoadingFavorites: false,
  isLoadingMoreFavorites: false,
  hasMore: false,
  favHasMore: false,
  favGroups: [] as FavoriteGroup[],
};

function isRecord(value: unknown): value is HistoryRecord {
  return !!value && typeof value === 'object' && typeof (value as HistoryRecord).id === 'number';
}

function recordsOf(value: unknown): HistoryRecord[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

// Reads the event payload defensively: a malformed one must not break the list.
export function readChangePayload(payload: unknown): ClipboardChangePayload {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Partial<Record<keyof ClipboardChangePayload, unknown>>;
  const removedIds = Array.isArray(p.removedIds) ? p.removedIds.filter((id): id is number => typeof id === 'number') : [];
  return { record: isRecord(p.record) ? p.record : null, removedIds };
}

export function createClipboardStore(api: ClipboardBackend) {
  let itemsGen = 0;
  let favGen = 0;
  let groupsGen = 0;
  let favToggleGen = 0;
  let itemsRunning = false;
  let favRunning = false;
  let itemsLoadedOnce = false;
  // The number of entries the clipboard list keeps when new ones arrive.
  let windowSize = PAGE_SIZE;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let favSearchTimer: ReturnType<typeof setTimeout> | null = null;

  const cancelTimer = (timer: ReturnType<typeof setTimeout> | null) => {
    if (timer !== null) clearTimeout(timer);
    return null;
  };

  return create<ClipboardState>()((set, get) => {
    const historyOptions = (search: string, limit: number, offset: number) => {
      const options: Record<string, unknown> = { search, limit, offset };
      const { typeFilter } = get();
      if (typeFilter) options.typeFilter = typeFilter;
      return options;
    };

    const favoriteOptions = (limit: number, offset: number) => {
      const { favSearch, favTypeFilter, favCategoryFilter } = get();
      const options: Record<string, unknown> = { search: favSearch, favoriteOnly: true, limit, offset };
      if (favTypeFilter) options.typeFilter = favTypeFilter;
      if (typeof favCategoryFilter === 'number') options.favoriteGroupId = favCategoryFilter;
      options.uncategorized = favCategoryFilter === 'none';
      return options;
    };

    const loadItems = async (search?: string, limit = PAGE_SIZE, offset = 0) => {
      const gen = ++itemsGen;
      itemsRunning = true;
      set({ isLoading: !itemsLoadedOnce, isLoadingMore: false });
      try {
        const rows = recordsOf(await api.getClipboardHistory(historyOptions(search ?? get().search, limit, offset)));
        if (gen !== itemsGen) return;
        itemsLoadedOnce = true;
        windowSize = Math.max(PAGE_SIZE, rows.length);
        set({ items: rows, isLoading: false, hasMore: rows.length === limit });
      } catch (e) {
        if (gen !== itemsGen) return;
        console.error('加载剪贴板记录失败:', e);
        set({ isLoading: false });
      } finally {
        if (gen === itemsGen) itemsRunning = false;
      }
    };

    const loadFavorites = async (limit = PAGE_SIZE) => {
      const gen = ++favGen;
      favRunning = true;
      set({ isLoadingFavorites: true, isLoadingMoreFavorites: false });
      try {
        const rows = recordsOf(await api.getClipboardHistory(favoriteOptions(limit, 0)));
        if (gen !== favGen) return;
        set({ favorites: rows, isLoadingFavorites: false, favHasMore: rows.length === limit });
      } catch (e) {
        if (gen !== favGen) return;
        console.error('加载收藏失败:', e);
        set({ isLoadingFavorites: false });
      } finally {
        if (gen === favGen) favRunning = false;
      }
    };

    const loadFavoriteGroups = async () => {
      const gen = ++groupsGen;
      try {
        const groups = await api.getFavoriteGroups();
        if (gen !== groupsGen) return;
        set({ favGroups: Array.isArray(groups) ? (groups as FavoriteGroup[]) : [] });
      } catch (e) {
        console.error('加载收藏分类失败:', e);
      }
    };

    // A local change voids every load of both lists that is still under way.
    const takeLocalGenerations = () => {
      itemsGen++;
      favGen++;
      itemsRunning = false;
      favRunning = false;
    };

    const updateItem = (record: HistoryRecord) => {
      takeLocalGenerations();
      const { items, favorites } = get();
      const nextItems = items.some((i) => i.id === record.id) ? sortRecords(items.map((i) => (i.id === record.id ? record : i))) : items;
      let nextFavorites = favorites;
      if (record.is_favorite !== 1) nextFavorites = favorites.filter((f) => f.id !== record.id);
      else if (favorites.some((f) => f.id === record.id)) nextFavorites = sortRecords(favorites.map((f) => (f.id === record.id ? record : f)));
      set({
        items: nextItems,
        favorites: nextFavorites,
        isLoading: false,
        isLoadingMore: false,
        isLoadingFavorites: false,
        isLoadingMoreFavorites: false,
      });
    };

    return {
      ...INITIAL,

      loadItems,
      loadFavorites,
      loadFavoriteGroups,
      updateItem,

      async loadMoreItems() {
        const { hasMore, isLoadingMore, items } = get();
        if (itemsRunning || isLoadingMore || !hasMore || searchTimer !== null) return;
        const gen = itemsGen;
        set({ isLoadingMore: true });
        try {
          const rows = recordsOf(await api.getClipboardHistory(historyOptions(get().search, PAGE_SIZE, items.length)));
          if (gen !== itemsGen) return;
          const current = get().items;
          const known = new Set(current.map((i) => i.id));
          const next = current.concat(rows.filter((r) => !known.has(r.id)));
          windowSize = Math.max(PAGE_SIZE, next.length);
          set({ items: next, hasMore: rows.length === PAGE_SIZE });
        } catch (e) {
          if (gen === itemsGen) console.error('加载更多剪贴板记录失败:', e);
        } finally {
          if (gen === itemsGen) set({ isLoadingMore: false });
        }
      },

      async loadMoreFavorites() {
        const { favHasMore, isLoadingMoreFavorites, favorites } = get();
        if (favRunning || isLoadingMoreFavorites || !favHasMore || favSearchTimer !== null) return;
        const gen = favGen;
        set({ isLoadingMoreFavorites: true });
        try {
          const rows = recordsOf(await api.getClipboardHistory(favoriteOptions(PAGE_SIZE, favorites.length)));
          if (gen !== favGen) return;
          const current = get().favorites;
          const known = new Set(current.map((f) => f.id));
          set({ favorites: current.concat(rows.filter((r) => !known.has(r.id))), favHasMore: rows.length === PAGE_SIZE });
        } catch (e) {
          if (gen === favGen) console.error('加载更多收藏失败:', e);
        } finally {
          if (gen === favGen) set({ isLoadingMoreFavorites: false });
        }
      },

      setSearch(text) {
        itemsGen++;
        itemsRunning = false;
        set({ search: text, hasMore: false, isLoadingMore: false });
        searchTimer = cancelTimer(searchTimer);
        if (text === '') {
          void loadItems();
          return;
        }
        searchTimer = setTimeout(() => {
          searchTimer = null;
          void loadItems();
        }, SEARCH_DELAY_MS);
      },

      setFavSearch(text) {
        favGen++;
        favRunning = false;
        set({ favSearch: text, favHasMore: false, isLoadingMoreFavorites: false });
        favSearchTimer = cancelTimer(favSearchTimer);
        if (text === '') {
          void loadFavorites();
          return;
        }
        favSearchTimer = setTimeout(() => {
          favSearchTimer = null;
          void loadFavorites();
        }, SEARCH_DELAY_MS);
      },

      setTypeFilter(filter) {
        searchTimer = cancelTimer(searchTimer);
        set({ typeFilter: filter, hasMore: false });
        void loadItems();
      },

      setFavTypeFilter(filter) {
        favSearchTimer = cancelTimer(favSearchTimer);
        set({ favTypeFilter: filter, favHasMore: false });
        void loadFavorites();
      },

      setFavCategoryFilter(filter) {
        favSearchTimer = cancelTimer(favSearchTimer);
        set({ favCategoryFilter: filter, favHasMore: false });
        void loadFavorites();
      },

      addItem(payload) {
        const { record, removedIds } = readChangePayload(payload);
        const wasRunning = itemsRunning;
        itemsGen++;
        itemsRunning = false;
        set({ isLoading: false, isLoadingMore: false });

        const { search, typeFilter } = get();
        if (search.trim() !== '' || typeFilter !== null) {
          void loadItems();
          if (record?.is_favorite === 1) void loadFavorites();
          return;
        }
        if (record?.is_favorite === 1) void loadFavorites();

        const drop = new Set(removedIds);
        if (record) drop.add(record.id);
        const merged = get().items.filter((i) => !drop.has(i.id));
        if (record) merged.push(record);
        const sorted = sortRecords(merged);
        const cut = sorted.length > windowSize;
        set({ items: cut ? sorted.slice(0, windowSize) : sorted, hasMore: get().hasMore || cut });

        if (wasRunning) void loadItems();
      },

      removeItem(id) {
        takeLocalGenerations();
        const { items, favorites } = get();
        set({
          items: items.filter((i) => i.id !== id),
          favorites: favorites.filter((f) => f.id !== id),
          isLoading: false,
          isLoadingMore: false,
          isLoadingFavorites: false,
          isLoadingMoreFavorites: false,
        });
      },

      async toggleFavorite(id) {
        const gen = favToggleGen;
        const answer = await api.toggleFavoriteItem(id);
        if (!isRecord(answer) || gen !== favToggleGen) return;
        updateItem(answer);
        await Promise.all([loadFavorites(), loadFavoriteGroups()]);
      },

      resetAfterClear() {
        itemsGen++;
        favGen++;
        groupsGen++;
        favToggleGen++;
        searchTimer = cancelTimer(searchTimer);
        favSearchTimer = cancelTimer(favSearchTimer);
        itemsRunning = false;
        favRunning = false;
        windowSize = PAGE_SIZE;
        itemsLoadedOnce = true;
        set({ ...INITIAL, isLoading: false });
      },

      async clearItems() {
        await api.clearClipboardHistory();
        await Promise.all([loadItems(), loadFavorites()]);
      },

      refresh: () => loadItems(),

      async saveFavoriteGroup(name, id) {
        const input: Record<string, unknown> = { name };
        if (id !== undefined) input.id = id;
        const saved = (await api.saveFavoriteGroup(input)) as FavoriteGroup | null;
        await loadFavoriteGroups();
        return saved ?? null;
      },

      async deleteFavoriteGroup(id) {
        await api.deleteFavoriteGroup(id);
        if (get().favCategoryFilter === id) set({ favCategoryFilter: 'all' });
        await Promise.all([loadFavoriteGroups(), loadFavorites()]);
      },

      async setFavoriteCategory(recordId, groupId) {
        await api.setFavoriteCategory(recordId, groupId);
        await Promise.all([loadFavoriteGroups(), loadFavorites()]);
      },
    };
  });
}

export const useClipboardStore = createClipboardStore(electronAPI);
