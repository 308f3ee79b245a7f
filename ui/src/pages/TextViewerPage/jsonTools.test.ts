import { describe, expect, it } from 'vitest';
import { childPath, dateHint, formatJson, jsonStats, matchingPaths } from './jsonTools';

describe('formatJson', () => {
  it('keeps every digit of long integers', () => {
    const text = '{"id": 12345678901234567890, "list": [98765432109876543210 , 1]}';
    expect(formatJson(text, null)).toBe('{"id":12345678901234567890,"list":[98765432109876543210,1]}');
    expect(formatJson(text, '2')).toContain('"id": 12345678901234567890');
    expect(formatJson('[1]', 'tab')).toBe('[\n\t1\n]');
  });

  it('falls back to plain printing when protection breaks the text', () => {
    // The number-like run inside the string is taken for a number, which breaks the string.
    const text = '{"s": "a,12345678901234567890]"}';
    expect(formatJson(text, null)).toBe('{"s":"a,12345678901234567890]"}');
  });
});

describe('childPath', () => {
  it.each([
    ['$', 3, '$[3]'],
    ['$', 'c', '$.c'],
    ['$', 'a.b', '$["a.b"]'],
    ['$.x', 'q"', '$.x["q\\""]'],
  ])('%s + %j', (parent, key, path) => {
    expect(childPath(parent, key)).toBe(path);
  });
});

describe('dateHint', () => {
  it('reads seconds and milliseconds of this century only', () => {
    expect(dateHint(1_700_000_000)).toMatch(/2023/);
    expect(dateHint(1_700_000_000_000)).toBe(dateHint(1_700_000_000));
    expect(dateHint(123)).toBeNull();
    expect(dateHint(9_999_999_999)).toBeNull();
  });
});

describe('jsonStats and matchingPaths', () => {
  it('counts nodes, depth and containers depth first', () => {
    const stats = jsonStats({ a: [1, { b: 2 }], c: 'x' });
    expect(stats.nodes).toBe(6);
    expect(stats.depth).toBe(4);
    expect(stats.containers).toEqual(['$', '$.a', '$.a[1]']);
  });

  it('survives documents deeper than the shown depth', () => {
    let deep: unknown = 1;
    for (let i = 0; i < 1200; i += 1) deep = [deep];
    expect(jsonStats(deep).containers.length).toBe(1000);
  });

  it('matches keys, strings and numbers with their ancestors', () => {
    const doc = { name: 'Vexlo', list: [{ id: 123 }, { note: 'other' }] };
    expect([...matchingPaths(doc, 'vex')].sort()).toEqual(['$', '$.name']);
    expect([...matchingPaths(doc, '23')].sort()).toEqual(['$', '$.list', '$.list[0]', '$.list[0].id']);
    expect(matchingPaths(doc, 'note').has('$.list[1].note')).toBe(true);
  });
});
