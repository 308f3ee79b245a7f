import { describe, expect, it } from 'vitest';
import { recentLabel, withRecent } from './JsonViewer';

describe('recent JSON documents', () => {
  it('keeps 20 distinct documents, newest first', () => {
    let list: string[] = [];
    for (let i = 0; i < 25; i += 1) list = withRecent(list, `{"n":${i}}`);
    list = withRecent(list, '{"n":22}');
    expect(list.length).toBe(20);
    expect(list[0]).toBe('{"n":22}');
    expect(list.filter((t) => t === '{"n":22}').length).toBe(1);
  });

  it('labels an entry by its number and first 44 characters', () => {
    expect(recentLabel('{\n  "a":   1\n}', 0)).toBe('1. { "a": 1 }');
    expect(recentLabel('x'.repeat(50), 2)).toBe(`3. ${'x'.repeat(44)}…`);
  });
});
