// The form of the pinyin and initials search keys, and the test of a search term against one; the
// history search of the core writes and tests its keys the same way (src/storage/search_key.cpp).
//
// A key is a text read character by character. A character with several readings (长: chang,
// zhang) is written as a group: "\u0001", its readings separated by "\u0002", then "\u0003"; the
// readings of a key are every text made by taking one reading of each group. A literal U+0001 to
// U+0004 of the text is written "\u0004" and the character. A term is found in a key when it lies
// within one of its readings, so 长城 is found by changcheng and by zhangcheng.

const GROUP_OPEN = '\u0001';
const GROUP_NEXT = '\u0002';
const GROUP_CLOSE = '\u0003';
const ESCAPE = '\u0004';
const MARKER = /[\u0001-\u0004]/;
const MARKERS = /[\u0001-\u0004]/g;

export function literalKey(text: string): string {
  return MARKER.test(text) ? text.replace(MARKERS, (c) => ESCAPE + c) : text;
}

// One character's readings: itself when there is one, a group when there are several.
export function choicesKey(choices: readonly string[]): string {
  if (choices.length === 1) return literalKey(choices[0]);
  return GROUP_OPEN + choices.join(GROUP_NEXT) + GROUP_CLOSE;
}

// The lengths of the term's beginnings that end at the code unit just read, after reading c.
function step(term: string, state: readonly number[], c: string): number[] {
  const next: number[] = [];
  if (term[0] === c) next.push(1);
  for (const n of state) if (term[n] === c) next.push(n + 1);
  return next;
}

function merge(a: readonly number[], b: readonly number[]): number[] {
  return [...new Set([...a, ...b])].sort((x, y) => x - y);
}

// Whether the term lies within one of the key's readings.
export function keyContains(key: string, term: string): boolean {
  if (term === '') return true;
  if (!MARKER.test(term)) {
    // A term without marker characters found in the key lies within a literal run or one reading.
    if (key.includes(term)) return true;
    if (!key.includes(GROUP_OPEN)) return false;
  }
  // At a group every choice goes on from the state before it, and the states after them join.
  let state: number[] = [];
  let before: number[] = [];
  let after: number[] = [];
  let choice: number[] = [];
  let inGroup = false;
  for (let i = 0; i < key.length; i++) {
    let c = key[i];
    if (c === GROUP_OPEN) {
      before = state;
      after = [];
      choice = before;
      inGroup = true;
      continue;
    }
    if (c === GROUP_NEXT || c === GROUP_CLOSE) {
      if (!inGroup) continue;
      after = merge(after, choice);
      if (c === GROUP_NEXT) {
        choice = before;
      } else {
        state = after;
        inGroup = false;
      }
      continue;
    }
    if (c === ESCAPE && i + 1 < key.length) c = key[++i];
    const next = step(term, inGroup ? choice : state, c);
    if (next.length > 0 && next[next.length - 1] === term.length) return true;
    if (inGroup) choice = next;
    else state = next;
  }
  return false;
}
