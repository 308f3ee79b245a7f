// Matching of list items against a query by their text, their full pinyin and their pinyin initials,
// with the caches that keep a search on every keystroke cheap.
import type { pinyin as pinyinOf } from 'pinyin-pro';
import { choicesKey, keyContains, literalKey } from './searchKey';

export interface SearchIndex {
  text: string;
  full: string;
  initials: string;
}

export interface SearchItem {
  id: number;
  title: string;
  content: string;
}

export const PINYIN_CACHE_LIMIT = 2048;
export const INDEX_COST_LIMIT = 2_097_152;
export const INDEX_ENTRY_LIMIT = 512;

const HAN = /\p{Script=Han}/u;

// The reading tables take a noticeable moment to set up when loaded: they load when a searchable list
// first shows, not with the page, so the list's first rows do not wait for them.
let pinyin: typeof pinyinOf | null = null;
let loading: Promise<void> | null = null;

export function loadPinyin(): Promise<void> {
  loading ??= import('pinyin-pro').then(
    (m) => {
      pinyin = m.pinyin;
    },
    (e: unknown) => {
      loading = null; // tried again by the next list that shows
      throw e;
    },
  );
  return loading;
}

export function pinyinLoaded(): boolean {
  return pinyin !== null;
}

// Han character → its readings, the default first (none when the library has none); the oldest
// insertion leaves first, a hit does not refresh an entry.
const pinyinCharCache = new Map<string, readonly string[]>();

export function clearPinyinCache(): void {
  pinyinCharCache.clear();
}

export function pinyinCacheSize(): number {
  return pinyinCharCache.size;
}

// Every reading the library has for the character, without tone marks and with "ü" written "v".
function readingsOf(char: string): readonly string[] {
  const known = pinyinCharCache.get(char);
  if (known !== undefined) return known;
  if (!pinyin) return [];
  const answer = pinyin(char, { multiple: true, type: 'array', toneType: 'none', v: true });
  const readings = answer.length === 1 && answer[0] === char ? [] : [...new Set(answer)];
  if (pinyinCharCache.size >= PINYIN_CACHE_LIMIT) {
    const oldest = pinyinCharCache.keys().next().value;
    if (oldest !== undefined) pinyinCharCache.delete(oldest);
  }
  pinyinCharCache.set(char, readings);
  return readings;
}

// Until the reading tables are loaded, Han characters are matched by their text only.
// Each Han character gets all the readings the library has for it, so a word is found by the
// reading it has there (银行 by yinhang, 长城 by changcheng); syllables are not separated. `full`
// and `initials` are keys in the form of ./searchKey.
export function buildSearchIndex(texts: readonly string[]): SearchIndex {
  const text = texts.join('\n').toLowerCase();
  if (!HAN.test(text)) {
    const key = literalKey(text);
    return { text, full: key, initials: key };
  }
  let full = '';
  let initials = '';
  for (const c of text) {
    const readings = HAN.test(c) ? readingsOf(c) : [];
    if (readings.length === 0) {
      const key = literalKey(c);
      full += key;
      initials += key;
      continue;
    }
    full += choicesKey(readings);
    initials += choicesKey([...new Set(readings.map((r) => r[0]))]);
  }
  return { text, full, initials };
}

export type SearchMatcher = (index: SearchIndex) => boolean;

// Every term must lie wholly within the text, or within one reading of the full pinyin or the
// initials; ü may be typed for v.
export function createSearchMatcher(query: string): SearchMatcher {
  const terms = query
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((t) => t !== '');
  if (terms.length === 0) return () => true;
  const pinyinTerms = terms.map((t) => t.replaceAll('ü', 'v'));
  return (index) =>
    terms.every(
      (term, i) => index.text.includes(term) || keyContains(index.full, pinyinTerms[i]) || keyContains(index.initials, pinyinTerms[i]),
    );
}

interface CacheEntry {
  title: string;
  content: string;
  index: SearchIndex;
  cost: number;
}

// Per-component index cache, bounded by total index length and entry count; a Map's insertion
// order serves as the least-recently-used order.
export class SearchIndexCache {
  private entries = new Map<number, CacheEntry>();
  private totalCost = 0;

  get size(): number {
    return this.entries.size;
  }

  get cost(): number {
    return this.totalCost;
  }

  indexOf(item: SearchItem): SearchIndex {
    const entry = this.entries.get(item.id);
    if (entry) {
      this.entries.delete(item.id);
      this.totalCost -= entry.cost;
      if (entry.title === item.title && entry.content === item.content) {
        this.entries.set(item.id, entry);
        this.totalCost += entry.cost;
        return entry.index;
      }
    }
    const index = buildSearchIndex([item.title, item.content]);
    if (!pinyinLoaded()) return index; // without readings yet: not kept
    const cost = index.text.length + index.full.length + index.initials.length;
    if (cost > INDEX_COST_LIMIT) return index;
    for (const [id, old] of this.entries) {
      if (this.totalCost + cost <= INDEX_COST_LIMIT && this.entries.size < INDEX_ENTRY_LIMIT) break;
      this.entries.delete(id);
      this.totalCost -= old.cost;
    }
    this.entries.set(item.id, { title: item.title, content: item.content, index, cost });
    this.totalCost += cost;
    return index;
  }

  prune(items: readonly SearchItem[]): void {
    const keep = new Set(items.map((i) => i.id));
    for (const [id, entry] of this.entries) {
      if (keep.has(id)) continue;
      this.entries.delete(id);
      this.totalCost -= entry.cost;
    }
  }

  clear(): void {
    this.entries.clear();
    this.totalCost = 0;
  }
}
