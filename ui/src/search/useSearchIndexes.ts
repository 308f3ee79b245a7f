// The search index hook shared by the notes and snippets panels.
import { useEffect, useMemo, useState } from 'react';
import { clearPinyinCache, loadPinyin, pinyinLoaded, SearchIndexCache, type SearchIndex, type SearchItem } from './searchIndex';

export { createSearchMatcher, type SearchIndex, type SearchMatcher } from './searchIndex';

// A hidden page keeps no index memory; the readings fill again on the next search.
if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') clearPinyinCache();
  });
}

export function useSearchIndexes<T extends SearchItem>(items: readonly T[], active: boolean): (item: T) => SearchIndex {
  const [cache] = useState(() => new SearchIndexCache());
  const [readings, setReadings] = useState(pinyinLoaded);

  // Loaded when the page is idle after showing its list (the library takes a while to set up, which the
  // list's first rows should not wait for), or at once for a search; a search typed before that matches
  // by text, and again with the readings once they are there.
  useEffect(() => {
    if (readings) return;
    let gone = false;
    const load = () =>
      void loadPinyin().then(
        () => !gone && setReadings(true),
        (e: unknown) => console.error('拼音数据加载失败:', e),
      );
    if (active) load();
    const idle = active ? null : requestIdleCallback(load, { timeout: 2000 });
    return () => {
      gone = true;
      if (idle !== null) cancelIdleCallback(idle);
    };
  }, [readings, active]);

  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') cache.clear();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      cache.clear();
    };
  }, [cache]);

  return useMemo(() => {
    cache.prune(items);
    if (!active) cache.clear();
    return (item: T) => cache.indexOf(item);
  }, [cache, items, active, readings]);
}
