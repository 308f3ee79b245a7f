import { describe, expect, it } from 'vitest';
import {
  buildSearchIndex,
  clearPinyinCache,
  createSearchMatcher,
  INDEX_COST_LIMIT,
  INDEX_ENTRY_LIMIT,
  loadPinyin,
  PINYIN_CACHE_LIMIT,
  pinyinCacheSize,
  SearchIndexCache,
} from './searchIndex';
import { keyContains } from './searchKey';
import sharedCases from '../../../tests/shared/pinyin_search_cases.json?raw';

await loadPinyin();

describe('search matcher', () => {
  const library = [
    { title: '中国', content: '' },
    { title: '', content: '她是女生' },
    { title: '会议', content: '地址：三楼会议室' },
    { title: '会议纪要', content: '' },
    { title: 'Hello World', content: '第二行' },
  ];
  const indexes = library.map((s) => buildSearchIndex([s.title, s.content]));
  const hits = (query: string) => library.filter((_, i) => createSearchMatcher(query)(indexes[i])).map((s) => s.title || s.content);

  it.each([
    ['zg', ['中国']],
    ['ZG', ['中国']],
    ['zhongguo', ['中国']],
    ['zhong guo', ['中国']],
    ['中', ['中国']],
    ['zhong国', []],
    ['nü', ['她是女生']],
    ['nv', ['她是女生']],
    ['会议 地址', ['会议']],
    ['hy', ['会议', '会议纪要']],
    ['hello world', ['Hello World']],
    // title and content are joined by a line feed, so a term may not span them
    ['worlddi', []],
    ['dier', ['Hello World']],
    ['   ', ['中国', '她是女生', '会议', '会议纪要', 'Hello World']],
  ])('%j finds %j', (query, expected) => {
    expect(hits(query)).toEqual(expected);
  });

  it('builds the text, full pinyin and initials of mixed text', () => {
    expect(buildSearchIndex(['你好', 'ABC 女'])).toEqual({ text: '你好\nabc 女', full: 'nihao\nabc \u0001nv\u0002ru\u0003', initials: 'nh\nabc \u0001n\u0002r\u0003' });
  });

  it('writes every reading of a character with several', () => {
    expect(buildSearchIndex(['长城'])).toEqual({ text: '长城', full: '\u0001chang\u0002zhang\u0003cheng', initials: '\u0001c\u0002z\u0003c' });
  });

  it('keeps a Han character without a reading as itself', () => {
    const index = buildSearchIndex(['𠀀a']);
    expect(index.full).toBe('𠀀a');
    expect(index.initials).toBe('𠀀a');
  });
});

// The same table the history search tests read: both searches answer it alike.
describe('shared pinyin cases', () => {
  const { cases } = JSON.parse(sharedCases) as { cases: [string, string, boolean][] };
  it.each(cases)('%j searched for %j: found %j', (text, query, found) => {
    expect(createSearchMatcher(query)(buildSearchIndex([text]))).toBe(found);
  });
});

describe('search key', () => {
  const key = '\u0001a\u0002bc\u0003d\u0004\u0001e\u0001f\u0002g\u0003';
  it.each([
    ['ad', true],
    ['bcd', true],
    ['cd\u0001ef', true],
    ['d\u0001eg', true],
    ['abc', false],
    ['ag', false],
    ['\u0004', false],
    ['', true],
  ])('%j within a reading: %j', (term, expected) => {
    expect(keyContains(key, term)).toBe(expected);
  });

  it('tests terms longer than any state word', () => {
    const long = 'x'.repeat(70);
    expect(keyContains(`${long}\u0001q\u0002y\u0003`, `${long}y`)).toBe(true);
    expect(keyContains(`${long}\u0001q\u0002y\u0003`, `x${long}`)).toBe(false);
  });
});

describe('pinyin character cache', () => {
  it('holds at most its limit of characters', () => {
    clearPinyinCache();
    let text = '';
    for (let cp = 0x4e00; text.length < PINYIN_CACHE_LIMIT + 10; cp++) text += String.fromCodePoint(cp);
    buildSearchIndex([text]);
    expect(pinyinCacheSize()).toBe(PINYIN_CACHE_LIMIT);
  });
});

describe('search index cache', () => {
  const item = (id: number, content: string, title = '') => ({ id, title, content });

  it('rebuilds an index only when the title or content changed', () => {
    const cache = new SearchIndexCache();
    const first = cache.indexOf(item(1, '苹果'));
    expect(cache.indexOf(item(1, '苹果'))).toBe(first);
    const changed = cache.indexOf(item(1, '香蕉'));
    expect(changed.full).toBe('\nxiangjiao');
    expect(cache.size).toBe(1);
    expect(cache.cost).toBe('香蕉'.length + 1 + 'xiangjiao'.length + 1 + 'xj'.length + 1);
  });

  it('evicts the least recently used entries to stay within its entry and cost limits', () => {
    const cache = new SearchIndexCache();
    for (let id = 1; id <= INDEX_ENTRY_LIMIT; id++) cache.indexOf(item(id, 'x'));
    const kept = cache.indexOf(item(1, 'x'));
    cache.indexOf(item(INDEX_ENTRY_LIMIT + 1, 'x'));
    expect(cache.size).toBe(INDEX_ENTRY_LIMIT);
    expect(cache.indexOf(item(1, 'x'))).toBe(kept);

    // A huge item pushes out older entries until the total fits.
    const big = 'a'.repeat(Math.floor(INDEX_COST_LIMIT / 3) - 1);
    cache.indexOf(item(9000, big));
    expect(cache.cost).toBeLessThanOrEqual(INDEX_COST_LIMIT);
    expect(cache.size).toBeLessThan(INDEX_ENTRY_LIMIT);
  });

  it('answers an index too large to keep without storing it', () => {
    const cache = new SearchIndexCache();
    cache.indexOf(item(1, 'x'));
    const index = cache.indexOf(item(2, 'a'.repeat(INDEX_COST_LIMIT)));
    expect(index.text.length).toBe(INDEX_COST_LIMIT + 1);
    expect(cache.size).toBe(1);
  });

  it('prunes entries of items no longer listed', () => {
    const cache = new SearchIndexCache();
    cache.indexOf(item(1, 'a'));
    cache.indexOf(item(2, 'b'));
    cache.prune([item(2, 'b')]);
    expect(cache.size).toBe(1);
    expect(cache.cost).toBe(6);
  });
});
