import { afterEach, describe, expect, it, vi } from 'vitest';
import { createClipboardStore, type ClipboardBackend } from './clipboardStore';
import type { HistoryRecord } from './records';

function rec(id: number, extra: Partial<HistoryRecord> = {}): HistoryRecord {
  return {
    id,
    content: `text ${id}`,
    content_type: 'text',
    preview: `text ${id}`,
    source_app: null,
    created_at: 1_000 + id,
    is_pinned: 0,
    is_favorite: 0,
    thumb: null,
    favorite_group_id: null,
    ...extra,
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

// Newest first, as the core lists them.
const newestFirst = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => rec(to - i));

function backend(history: (options: Record<string, unknown>) => Promise<unknown>) {
  const calls: Record<string, unknown>[] = [];
  const api = {
    getClipboardHistory: vi.fn((options: Record<string, unknown>) => {
      calls.push(options);
      return history(options);
    }),
    toggleFavoriteItem: vi.fn(async () => null),
    getFavoriteGroups: vi.fn(async () => []),
    saveFavoriteGroup: vi.fn(async () => null),
    deleteFavoriteGroup: vi.fn(async () => null),
    setFavoriteCategory: vi.fn(async () => null),
    clearClipboardHistory: vi.fn(async () => null),
  };
  return { api: api as unknown as ClipboardBackend & typeof api, calls };
}

const ids = (records: HistoryRecord[]) => records.map((r) => r.id);

afterEach(() => {
  vi.useRealTimers();
});

describe('live updates of the clipboard list', () => {
  it('inserts a new copy below the pinned entries and keeps the window size', async () => {
    const page = [rec(500, { is_pinned: 1, created_at: 1 }), ...newestFirst(401, 499)];
    const { api } = backend(async () => page);
    const store = createClipboardStore(api);
    await store.getState().loadItems();
    expect(store.getState().items).toHaveLength(100);
    expect(store.getState().hasMore).toBe(true);

    store.setState({ hasMore: false });
    store.getState().addItem({ record: rec(600, { created_at: 9_999 }), removedIds: [] });
    const { items, hasMore } = store.getState();
    expect(items).toHaveLength(100);
    expect(ids(items).slice(0, 3)).toEqual([500, 600, 499]);
    expect(items.at(-1)!.id).toBe(402);
    expect(hasMore).toBe(true);
  });

  it('moves a copied-again entry to the top instead of adding a second card', async () => {
    const { api } = backend(async () => newestFirst(1, 3));
    const store = createClipboardStore(api);
    await store.getState().loadItems();
    store.getState().addItem({ record: rec(1, { created_at: 5_000 }), removedIds: [] });
    expect(ids(store.getState().items)).toEqual([1, 3, 2]);
    expect(store.getState().hasMore).toBe(false);
  });

  it('removes trimmed ids even without a record, and ignores ids it does not list', async () => {
    const { api } = backend(async () => newestFirst(1, 4));
    const store = createClipboardStore(api);
    await store.getState().loadItems();
    store.getState().addItem({ record: null, removedIds: [1, 3, 77] });
    expect(ids(store.getState().items)).toEqual([4, 2]);
    store.getState().addItem({ removedIds: 'junk' });
    store.getState().addItem(null);
    expect(ids(store.getState().items)).toEqual([4, 2]);
  });

  it('reloads instead of inserting while the list is filtered, and the favorites for a favorite', async () => {
    const { api, calls } = backend(async () => []);
    const store = createClipboardStore(api);
    store.getState().setTypeFilter('image');
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    store.getState().addItem({ record: rec(9, { is_favorite: 1 }), removedIds: [] });
    expect(store.getState().items).toEqual([]);
    expect(calls.slice(1)).toEqual([
      { search: '', limit: 100, offset: 0, typeFilter: 'image' },
      { search: '', favoriteOnly: true, limit: 100, offset: 0, uncategorized: false },
    ]);
  });

  it('voids a running load when a copy arrives and loads again after applying it', async () => {
    const first = deferred<unknown>();
    const answers = [first.promise, Promise.resolve(newestFirst(1, 3))];
    const { api, calls } = backend(() => answers.shift()!);
    const store = createClipboardStore(api);
    const loading = store.getState().loadItems();
    store.getState().addItem({ record: rec(3), removedIds: [] });
    expect(ids(store.getState().items)).toEqual([3]);
    expect(calls).toHaveLength(2);
    first.resolve([rec(1)]);
    await loading;
    await vi.waitFor(() => expect(ids(store.getState().items)).toEqual([3, 2, 1]));
  });
});

describe('search and loads', () => {
  it('loads once 200 ms after the last key, and at once when the search is emptied', async () => {
    vi.useFakeTimers();
    const { api, calls } = backend(async () => []);
    const store = createClipboardStore(api);
    for (const text of ['n', 'ni', 'nih']) {
      store.getState().setSearch(text);
      vi.advanceTimersByTime(100);
    }
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(100);
    expect(calls).toEqual([{ search: 'nih', limit: 100, offset: 0 }]);
    store.getState().setSearch('');
    expect(calls).toHaveLength(2);
  });

  it('drops the answer of a load that a local change overtook', async () => {
    const slow = deferred<unknown>();
    const { api } = backend(() => slow.promise);
    const store = createClipboardStore(api);
    store.setState({ items: [rec(1), rec(2)] });
    const loading = store.getState().loadItems();
    store.getState().removeItem(2);
    slow.resolve([rec(1), rec(2), rec(3)]);
    await loading;
    expect(ids(store.getState().items)).toEqual([1]);
  });

  it('appends a page without duplicates and keeps the window at the new length', async () => {
    const pages = [newestFirst(101, 200), [rec(101), ...newestFirst(2, 100)]];
    const { api, calls } = backend(async () => pages.shift());
    const store = createClipboardStore(api);
    await store.getState().loadItems();
    await store.getState().loadMoreItems();
    expect(calls[1]).toMatchObject({ offset: 100 });
    expect(store.getState().items).toHaveLength(199);
    store.getState().addItem({ record: rec(300, { created_at: 99_999 }), removedIds: [] });
    expect(store.getState().items).toHaveLength(199);
    expect(store.getState().items[0].id).toBe(300);
  });

  it('sends the favorites filters as the core expects them', async () => {
    const { api, calls } = backend(async () => []);
    const store = createClipboardStore(api);
    store.getState().setFavCategoryFilter(7);
    store.getState().setFavCategoryFilter('none');
    store.getState().setFavTypeFilter('link');
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    expect(calls).toEqual([
      { search: '', favoriteOnly: true, limit: 100, offset: 0, favoriteGroupId: 7, uncategorized: false },
      { search: '', favoriteOnly: true, limit: 100, offset: 0, uncategorized: true },
      { search: '', favoriteOnly: true, limit: 100, offset: 0, typeFilter: 'link', uncategorized: true },
    ]);
  });
});

describe('local changes', () => {
  it('a toggled favorite is replaced in the clipboard list and leaves the favorites list', async () => {
    const { api } = backend(async () => []);
    const store = createClipboardStore(api);
    store.setState({ items: [rec(2), rec(1, { is_favorite: 1 })], favorites: [rec(1, { is_favorite: 1 })] });
    api.toggleFavoriteItem.mockResolvedValueOnce(rec(1, { is_favorite: 0 }) as never);
    await store.getState().toggleFavorite(1);
    expect(store.getState().items.map((i) => [i.id, i.is_favorite])).toEqual([
      [2, 0],
      [1, 0],
    ]);
    expect(api.getFavoriteGroups).toHaveBeenCalled();
  });

  it('after all data is cleared, lists and filters are reset and late answers are dropped', async () => {
    const slow = deferred<unknown>();
    const { api } = backend(() => slow.promise);
    const store = createClipboardStore(api);
    store.setState({ items: [rec(1)], search: 'x', favCategoryFilter: 3, typeFilter: 'text' });
    const loading = store.getState().loadFavorites();
    store.getState().resetAfterClear();
    slow.resolve([rec(5, { is_favorite: 1 })]);
    await loading;
    expect(store.getState()).toMatchObject({
      items: [],
      favorites: [],
      search: '',
      typeFilter: null,
      favCategoryFilter: 'all',
      isLoading: false,
      isLoadingFavorites: false,
    });
  });

  it('deleting the chosen group returns the filter to all', async () => {
    const { api } = backend(async () => []);
    const store = createClipboardStore(api);
    store.setState({ favCategoryFilter: 4 });
    await store.getState().deleteFavoriteGroup(4);
    expect(store.getState().favCategoryFilter).toBe('all');
    expect(api.deleteFavoriteGroup).toHaveBeenCalledWith(4);
  });
});
