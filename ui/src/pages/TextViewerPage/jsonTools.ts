// JSON text handling of the JSON viewer: printing that keeps long integers, node paths, date hints.

export type Indent = '2' | '4' | 'tab';

export function indentUnit(indent: Indent): string {
  return indent === 'tab' ? '\t' : ' '.repeat(Number(indent));
}

const BIG_INTEGER = /([:[,]\s*)(-?\d{16,})(?=\s*[,\]}])/g;

// Pretty-prints with the indent, or compact without one. Integers of 16 digits or more keep all their
// digits; when protecting them breaks the text, it is printed as the parser reads it.
export function formatJson(text: string, indent: Indent | null): string {
  const space = indent === null ? undefined : indentUnit(indent);
  const token = Math.random().toString(36).slice(2, 10);
  const numbers: string[] = [];
  const protectedText = text.replace(BIG_INTEGER, (_m, before: string, digits: string) => {
    numbers.push(digits);
    return `${before}"\\u0000BIG${numbers.length - 1}S${token}\\u0000"`;
  });
  if (numbers.length > 0) {
    try {
      const printed = JSON.stringify(JSON.parse(protectedText), null, space);
      const placeholder = new RegExp(`"\\\\u0000BIG(\\d+)S${token}\\\\u0000"`, 'g');
      return printed.replace(placeholder, (_m, index: string) => numbers[Number(index)]);
    } catch {
      // printed without protection below
    }
  }
  return JSON.stringify(JSON.parse(text), null, space);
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

function childrenOf(value: unknown): [string | number, unknown][] {
  if (Array.isArray(value)) return value.map((v, i) => [i, v]);
  if (value !== null && typeof value === 'object') return Object.entries(value as Record<string, unknown>);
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
    if (value === null || typeof value !== 'object' || level > MAX_DEPTH) continue;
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
      (typeof value === 'number' && String(value).includes(query));
    if (hit) {
      found.add(path);
      for (const a of ancestors) found.add(a);
    }
    if (value !== null && typeof value === 'object') {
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
