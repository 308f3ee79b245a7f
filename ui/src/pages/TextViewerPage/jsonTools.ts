// JSON text handling of the JSON viewer: reading and printing that keep every digit, node paths, date hints.
import { isLosslessNumber, isSafeNumber, LosslessNumber, parse as parseLossless, stringify as stringifyLossless } from 'lossless-json';

export type Indent = '2' | '4' | 'tab';

export function indentUnit(indent: Indent): string {
  return indent === 'tab' ? '\t' : ' '.repeat(Number(indent));
}

// A number a double cannot hold (a 20-digit id, 1e400) stays its source text, so that what the viewer
// shows, copies and prints is what the document says. Only a text with such a candidate (16 digits in a
// row, or an exponent) goes through the slower lossless reader; one it refuses that the built-in reader
// takes (a key given twice) is read the built-in way.
const MAY_LOSE_DIGITS = /\d[\d.]{15}|\d[eE]/;

export function parseJson(text: string): unknown {
  if (MAY_LOSE_DIGITS.test(text)) {
    try {
      return parseLossless(text, null, (digits) => (isSafeNumber(digits) ? parseFloat(digits) : new LosslessNumber(digits)));
    } catch {
      // read below
    }
  }
  return JSON.parse(text);
}

// A number kept as its source text by parseJson.
export const isBigNumber = (value: unknown): value is LosslessNumber => isLosslessNumber(value);

// Objects and arrays, not the numbers parseJson keeps as text.
export const isContainer = (value: unknown): value is object =>
  value !== null && typeof value === 'object' && !isLosslessNumber(value);

// Pretty-printed with the indent, or compact without one; kept numbers are printed as they were written.
export function printJson(value: unknown, indent: Indent | null): string {
  return stringifyLossless(value, null, indent === null ? undefined : indentUnit(indent)) ?? '';
}

export function formatJson(text: string, indent: Indent | null): string {
  return printJson(parseJson(text), indent);
}

export function tryFormatJson(text: string, indent: Indent | null): string | null {
  try {
    return formatJson(text, indent);
  } catch {
    return null;
  }
}

// "$", "$[3]", "$.c", or "$["a.b"]" for keys that would be ambiguous after a dot.
export function childPath(parent: string, key: string | number): string {
  if (typeof key === 'number') return `${parent}[${key}]`;
  return /[."[\]\\]/.test(key) ? `${parent}[${JSON.stringify(key)}]` : `${parent}.${key}`;
}

// A number that reads as Unix seconds or milliseconds of 2001–2099, as a local zh-CN date and time.
export function dateHint(value: number): string | null {
  let ms: number | null = null;
  if (value >= 1_000_000_000 && value <= 9_900_000_000) ms = value * 1000;
  else if (value >= 1_000_000_000_000 && value <= 9_900_000_000_000) ms = value;
  if (ms === null) return null;
  const date = new Date(ms);
  const year = date.getFullYear();
  if (year < 2001 || year > 2099) return null;
  return date.toLocaleString('zh-CN', { hour12: false });
}

export const MAX_DEPTH = 1000;

export interface JsonStats {
  nodes: number;
  depth: number;
  containers: string[]; // paths of objects and arrays down to the depth limit, depth first
}

export function childrenOf(value: unknown): [string | number, unknown][] {
  if (Array.isArray(value)) return value.map((v, i) => [i, v]);
  if (isContainer(value)) return Object.entries(value as Record<string, unknown>);
  return [];
}

// Walks iteratively, so deep documents cannot exhaust the stack.
export function jsonStats(root: unknown): JsonStats {
  const stats: JsonStats = { nodes: 0, depth: 0, containers: [] };
  const stack: [unknown, string, number][] = [[root, '$', 1]];
  while (stack.length > 0) {
    const [value, path, level] = stack.pop()!;
    stats.nodes += 1;
    stats.depth = Math.max(stats.depth, level);
    if (!isContainer(value) || level > MAX_DEPTH) continue;
    stats.containers.push(path);
    const children = childrenOf(value);
    for (let i = children.length - 1; i >= 0; i -= 1) {
      const [key, child] = children[i];
      stack.push([child, childPath(path, key), level + 1]);
    }
  }
  return stats;
}

// Paths of the nodes whose key, string value or number text contains the query (lower case), with
// all their ancestors.
export function matchingPaths(root: unknown, query: string): Set<string> {
  const found = new Set<string>();
  const stack: [unknown, string, string | number | null, string[], number][] = [[root, '$', null, [], 1]];
  while (stack.length > 0) {
    const [value, path, key, ancestors, level] = stack.pop()!;
    if (level > MAX_DEPTH) continue;
    const hit =
      (key !== null && String(key).toLowerCase().includes(query)) ||
      (typeof value === 'string' && value.toLowerCase().includes(query)) ||
      ((typeof value === 'number' || isBigNumber(value)) && String(value).includes(query));
    if (hit) {
      found.add(path);
      for (const a of ancestors) found.add(a);
    }
    if (isContainer(value)) {
      const lineage = [...ancestors, path];
      for (const [childKey, child] of childrenOf(value)) {
        stack.push([child, childPath(path, childKey), childKey, lineage, level + 1]);
      }
    }
  }
  return found;
}

// A copy of the set with `item` added when it was missing, removed when it was there.
export function toggledIn<T>(set: ReadonlySet<T>, item: T): Set<T> {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}
