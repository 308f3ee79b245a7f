// Recall of the pinyin search against the pinyin library's own word readings: for every word of the
// library's word dictionaries (the words whose reading depends on the word, a few thousand), does
// the search find the word by the library's reading of it, full and as initials, alone and inside
// a sentence? Also how many other words such a query finds. The history search of the core follows
// the same rule (the shared table tests/shared/pinyin_search_cases.json holds both to it).
//
// Usage: cd ui && npx tsx ../tools/pinyin_recall.mts
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { buildSearchIndex, createSearchMatcher, loadPinyin, type SearchIndex } from '../ui/src/search/searchIndex';

await loadPinyin();

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const requireUi = createRequire(join(root, 'ui/package.json'));
const { pinyin } = requireUi('pinyin-pro') as typeof import('pinyin-pro');

// The words of the library's dictionaries of words (two to five characters).
async function libraryWords(): Promise<string[]> {
  const data = join(dirname(requireUi.resolve('pinyin-pro/package.json')), 'dist/esm/data');
  const words: string[] = [];
  for (const file of ['dict2.mjs', 'dict3.mjs', 'dict4.mjs', 'dict5.mjs']) {
    const dict = (await import(pathToFileURL(join(data, file)).href)).default as Record<string, string>;
    words.push(...Object.keys(dict).filter((w) => /^\p{Script=Han}+$/u.test(w)));
  }
  return [...new Set(words)];
}

// The search as it was: each character read only by the library's reading of it alone.
function singleReadingIndex(text: string): SearchIndex {
  const lower = text.toLowerCase();
  let full = '';
  let initials = '';
  for (const c of lower) {
    const r = /\p{Script=Han}/u.test(c) ? pinyin(c, { toneType: 'none', v: true }) : c;
    full += r;
    initials += r === c ? c : r[0];
  }
  return { text: lower, full, initials };
}

const matches = (index: SearchIndex, query: string) => createSearchMatcher(query)(index);

const words = await libraryWords();
const queries = words.map((w) => {
  const readings = pinyin(w, { toneType: 'none', v: true, type: 'array' });
  return { word: w, full: readings.join(''), initials: readings.map((r) => r[0]).join('') };
});

type Rule = { name: string; index: (text: string) => SearchIndex };
const rules: Rule[] = [
  { name: 'every reading of each character (now, both searches)', index: (t) => buildSearchIndex([t]) },
  { name: 'one reading per character (the notes search before)', index: singleReadingIndex },
];

const pct = (n: number) => `${((100 * n) / words.length).toFixed(2)} %`;
console.log(`${words.length} words of pinyin-pro's word dictionaries, queried by the library's reading of each word`);
for (const rule of rules) {
  let full = 0;
  let initials = 0;
  let inSentence = 0;
  const misses: string[] = [];
  for (const q of queries) {
    const alone = rule.index(q.word);
    const sentence = rule.index(`我们昨天说到${q.word}的事了`);
    const f = matches(alone, q.full);
    full += f ? 1 : 0;
    initials += matches(alone, q.initials) ? 1 : 0;
    inSentence += matches(sentence, q.full) ? 1 : 0;
    if (!f && misses.length < 8) misses.push(`${q.word}=${q.full}`);
  }
  // How many of the words a full query finds, on a sample of 500 queries.
  const indexes = words.map((w) => rule.index(w));
  let found = 0;
  const sample = queries.filter((_, i) => i % Math.ceil(queries.length / 500) === 0);
  for (const q of sample) found += indexes.filter((ix) => matches(ix, q.full)).length;
  console.log(`\n${rule.name}`);
  console.log(`  full pinyin, word alone:   ${pct(full)}`);
  console.log(`  initials, word alone:      ${pct(initials)}`);
  console.log(`  full pinyin, in sentence:  ${pct(inSentence)}`);
  console.log(`  words found per full query (the word itself included): ${(found / sample.length).toFixed(2)}`);
  if (misses.length) console.log(`  missed, e.g.: ${misses.join(' ')}`);
}
