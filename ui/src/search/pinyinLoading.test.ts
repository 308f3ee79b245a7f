import { describe, expect, it } from 'vitest';
import { buildSearchIndex, createSearchMatcher, loadPinyin, pinyinCacheSize, pinyinLoaded, SearchIndexCache } from './searchIndex';

// Its own file: the reading tables are loaded once per module, and this needs them not loaded yet.
describe('before the reading tables load', () => {
  it('matches Han text by its characters only, keeps nothing, and by its readings once loaded', async () => {
    expect(pinyinLoaded()).toBe(false);
    const cache = new SearchIndexCache();
    const note = { id: 1, title: '会议纪要', content: '' };
    const early = cache.indexOf(note);
    expect(createSearchMatcher('会议')(early)).toBe(true);
    expect(createSearchMatcher('hy')(early)).toBe(false);
    expect(cache.size).toBe(0);
    expect(pinyinCacheSize()).toBe(0);

    await loadPinyin();
    expect(createSearchMatcher('hy')(cache.indexOf(note))).toBe(true);
    expect(createSearchMatcher('huiyi')(buildSearchIndex(['会议']))).toBe(true);
    expect(cache.size).toBe(1);
  });
});
