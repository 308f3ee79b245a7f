import { describe, expect, it } from 'vitest';
import { graphLayout, scrollToReveal, textUnits } from './graphLayout';

describe('graphLayout', () => {
  it('counts wide characters twice', () => {
    expect(textUnits('ab中')).toBe(4);
  });

  it('places the root alone when only it is open, with collapsed child cards', () => {
    const layout = graphLayout({ a: 1, b: { c: 2 }, d: [1, 2] }, new Set(['$']));
    expect(layout.cards.map((c) => [c.path, c.level, c.x, c.expanded])).toEqual([
      ['$', 0, 24, true],
      ['$.b', 1, 444, false],
      ['$.d', 1, 444, false],
    ]);
    const [root, b, d] = layout.cards;
    // Collapsed cards: title 34 + 4; stacked from y 24 with 18 between.
    expect(b.y).toBe(24);
    expect(b.height).toBe(38);
    expect(d.y).toBe(24 + 38 + 18);
    // Three one-line rows of 26 under a 34 title.
    expect(root.height).toBe(34 + 3 * 26 + 4);
    expect(root.y).toBe(Math.max(24, (24 + d.y + 38) / 2 - root.height / 2));
    expect(layout.edges).toHaveLength(2);
    expect(layout.edges[0].from).toEqual({ x: 24 + 340, y: root.y + 34 + 26 + 13 });
    expect(layout.width).toBe(444 + 340 + 48);
  });

  it('cuts a card at 500 rows with a closing row', () => {
    const layout = graphLayout(Array.from({ length: 600 }, (_, i) => i), new Set(['$']));
    const rows = layout.cards[0].rows;
    expect(rows).toHaveLength(501);
    expect(rows[500]).toMatchObject({ key: '…', value: '其余 100 项未展示' });
  });

  it.each([
    ['a card cut at the right edge scrolls left just enough', { left: 0, top: 0, width: 458, height: 235 }, { x: 444, y: 24, height: 100 }, { left: 350, top: 0 }],
    ['a card already in sight moves nothing', { left: 350, top: 0, width: 458, height: 235 }, { x: 444, y: 24, height: 100 }, { left: 350, top: 0 }],
    ['a card left of the view scrolls back', { left: 800, top: 0, width: 458, height: 235 }, { x: 444, y: 24, height: 100 }, { left: 420, top: 0 }],
    ['a card below the view scrolls down to its bottom', { left: 0, top: 0, width: 458, height: 235 }, { x: 24, y: 300, height: 100 }, { left: 0, top: 189 }],
    ['a card taller than the view shows its top', { left: 0, top: 0, width: 458, height: 235 }, { x: 24, y: 300, height: 400 }, { left: 0, top: 276 }],
  ])('%s', (_name, view, card, expected) => {
    expect(scrollToReveal(view, card)).toEqual(expected);
  });
});

