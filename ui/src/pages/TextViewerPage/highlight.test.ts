import { describe, expect, it } from 'vitest';
import { highlightLines, splitHighlightedLines } from './highlight';
import { formatWithPrettier } from './prettierFormat';

describe('highlighting', () => {
  it('makes every line self-contained markup', () => {
    expect(splitHighlightedLines('<span class="a">x\n<span class="b">y\nz</span></span>w')).toEqual([
      '<span class="a">x</span>',
      '<span class="a"><span class="b">y</span></span>',
      '<span class="a"><span class="b">z</span></span>w',
    ]);
  });

  it('highlights languages with a grammar only', () => {
    expect(highlightLines(['const a = 1;', 'let b'], 'js')?.length).toBe(2);
    expect(highlightLines(['x'], 'txt')).toBeNull();
  });
});

describe('prettier formatting', () => {
  it('re-indents formatted JavaScript and refuses broken code', async () => {
    expect(await formatWithPrettier('if (a) {\n  b();\n}\n', 'babel', '4')).toBe('if (a) {\n    b();\n}\n');
    expect(await formatWithPrettier('if (', 'babel', '2')).toBeNull();
  });
});
