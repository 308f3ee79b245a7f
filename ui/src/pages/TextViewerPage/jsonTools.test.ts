import { describe, expect, it } from 'vitest';
import { graphLayout } from './graphLayout';
import { childPath, dateHint, formatJson, jsonStats, matchingPaths, parseJson, printJson } from './jsonTools';

describe('formatJson', () => {
  // Compact printing of each text: numbers a double cannot hold keep their source digits, the others
  // print as the built-in printer prints them.
  it.each([
    ['long integers', '{"id": 12345678901234567890, "list": [98765432109876543210 , 1]}', '{"id":12345678901234567890,"list":[98765432109876543210,1]}'],
    ['just past exact integers', '[9007199254740993, 9007199254740992]', '[9007199254740993,9007199254740992]'],
    ['long fractions and out-of-range exponents', '[0.12345678901234567891, 1e400, -2E-400]', '[0.12345678901234567891,1e400,-2E-400]'],
    ['numbers that survive', '[1.50, 1E2, 1234567890123456.5e-3, -0.0]', '[1.5,100,1234567890123.4565,0]'],
    ['a number-like run inside a string', '{"s": "a,12345678901234567890]"}', '{"s":"a,12345678901234567890]"}'],
    ['a key given twice (the last one holds)', '{"a": 1, "a": 12345678901234567890, "b": 2}', '{"a":12345678901234567000,"b":2}'],
  ])('%s', (_name, text, compact) => {
    expect(formatJson(text, null)).toBe(compact);
  });

  it('indents like the built-in printer', () => {
    const text = '{"a": [], "b": {}, "c": "x\\u2028\\"y", "d": [1, {"e": null}], "big": 12345678901234567890}';
    expect(formatJson(text, '4')).toBe(JSON.stringify(JSON.parse(text), null, 4).replace('12345678901234567000', '12345678901234567890'));
    expect(formatJson('[1]', 'tab')).toBe('[\n\t1\n]');
  });
});

describe('numbers kept as written', () => {
  const doc = parseJson('{"id": 12345678901234567890, "list": [{"n": 1e400}]}');

  it('are values, not containers, to the tree, the search and the graph', () => {
    expect(jsonStats(doc)).toEqual({ nodes: 5, depth: 4, containers: ['$', '$.list', '$.list[0]'] });
    expect([...matchingPaths(doc, '4567890')]).toEqual(['$.id', '$']);
    const root = graphLayout(doc, new Set(['$'])).cards[0];
    expect(root.rows.map((r) => [r.key, r.value, r.child])).toEqual([
      ['id', '12345678901234567890', null],
      ['list', '[1]', '$.list'],
    ]);
  });

  it('are copied and printed with their digits', () => {
    expect(printJson((doc as { list: unknown[] }).list[0], '2')).toBe('{\n  "n": 1e400\n}');
    expect(String((doc as { id: unknown }).id)).toBe('12345678901234567890');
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
