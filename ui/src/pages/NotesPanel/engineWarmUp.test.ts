import { describe, expect, it } from 'vitest';
import { warmUpReader } from './engineWarmUp';

// A surface of `count` blocks of `size` characters each, and an idle queue the test runs by hand.
function setUp(count: number, size: number) {
  const blocks = [...Array(count)].map((_, i) => ({ outerHTML: `<p>${String(i).padEnd(size - 7, '.')}</p>` }));
  const surface = { children: blocks } as unknown as Element;
  const queue: (() => void)[] = [];
  const idle = (run: () => void) => {
    queue.push(run);
    return () => queue.splice(queue.indexOf(run), 1);
  };
  const runIdle = () => {
    while (queue.length > 0) queue.shift()!();
  };
  return { blocks, surface, idle, runIdle };
}

describe('reading a drawn note in pieces while the page is idle', () => {
  it('reads each block once, in order, a piece of a few blocks per idle moment, and goes on past a piece the reader fails on', () => {
    const { blocks, surface, idle, runIdle } = setUp(30, 1_000);
    const pieces: string[] = [];
    warmUpReader(surface, (html) => {
      pieces.push(html);
      if (pieces.length === 2) throw new Error('not a note of its own');
    }, idle);
    expect(pieces).toEqual([]);
    runIdle();
    expect(pieces.join('')).toBe(blocks.map((b) => b.outerHTML).join(''));
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(5_000);
  });

  it('stops at an edit, and reads no more than about one long note per page', () => {
    const first = setUp(30, 1_000);
    const read: string[] = [];
    const stop = warmUpReader(first.surface, (html) => read.push(html), first.idle);
    first.idle(() => stop());
    first.runIdle();
    expect(read).toHaveLength(1);

    const long = setUp(1_000, 1_000);
    let chars = 0;
    warmUpReader(long.surface, (html) => (chars += html.length), long.idle);
    long.runIdle();
    expect(chars).toBeGreaterThan(150_000);
    expect(chars).toBeLessThan(210_000);
  });
});
