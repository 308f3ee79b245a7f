// Layout of the JSON viewer's graph: one card per shown container, columns by level, parents centred
// on their child cards, curves from a parent's row to the child's card.
import { childPath, childrenOf, isContainer } from './jsonTools';

export const CARD_WIDTH = 340;
const COLUMN_STEP = 420;
const LEFT = 24;
const TOP = 24;
const GAP = 18;
const UNITS_PER_LINE = 36;
const LINE_HEIGHT = 20;
const ROWS_PER_CARD = 500;

export interface GraphRow {
  key: string;
  value: string;
  stringLike: boolean;
  height: number;
  child: string | null; // path of the container this row holds
  raw: unknown;
}

export interface GraphCard {
  path: string;
  name: string;
  level: number;
  x: number;
  y: number;
  height: number;
  titleHeight: number;
  expanded: boolean;
  rows: GraphRow[];
}

export interface GraphEdge {
  from: { x: number; y: number };
  to: { x: number; y: number };
}

export interface GraphLayout {
  cards: GraphCard[];
  edges: GraphEdge[];
  width: number;
  height: number;
}

export function textUnits(text: string): number {
  let units = 0;
  for (const ch of text) units += ch.codePointAt(0)! > 255 ? 2 : 1;
  return units;
}

function lineCount(units: number): number {
  return Math.max(1, Math.ceil(units / UNITS_PER_LINE));
}

function rowHeight(key: string, value: string): number {
  const lines = value.split('\n');
  let total = 0;
  lines.forEach((line, i) => {
    total += lineCount(textUnits(line) + (i === 0 ? textUnits(`${key} : `) : 0));
  });
  return total * LINE_HEIGHT + 6;
}

function valueText(value: unknown): { text: string; stringLike: boolean } {
  if (Array.isArray(value)) return { text: `[${value.length}]`, stringLike: false };
  if (isContainer(value)) return { text: `{${Object.keys(value).length}}`, stringLike: false };
  if (typeof value === 'string') return { text: JSON.stringify(value), stringLike: true };
  return { text: String(value), stringLike: false };
}

export function graphLayout(root: unknown, expanded: Set<string>): GraphLayout {
  const cards: GraphCard[] = [];
  const edges: GraphEdge[] = [];
  let cursor = TOP;

  const place = (value: unknown, path: string, name: string, level: number): GraphCard => {
    const open = expanded.has(path);
    const titleHeight = Math.max(34, Math.ceil(textUnits(name) / UNITS_PER_LINE) * LINE_HEIGHT + 14);
    const entries = childrenOf(value);
    const rows: GraphRow[] = [];
    if (open) {
      for (const [key, child] of entries.slice(0, ROWS_PER_CARD)) {
        const { text, stringLike } = valueText(child);
        const keyText = String(key);
        rows.push({
          key: keyText,
          value: text,
          stringLike,
          height: rowHeight(keyText, text),
          child: isContainer(child) ? childPath(path, key) : null,
          raw: child,
        });
      }
      if (entries.length > ROWS_PER_CARD) {
        const text = `其余 ${entries.length - ROWS_PER_CARD} 项未展示`;
        rows.push({ key: '…', value: text, stringLike: true, height: rowHeight('…', text), child: null, raw: null });
      }
    }
    const height = titleHeight + rows.reduce((sum, r) => sum + r.height, 0) + 4;
    const card: GraphCard = { path, name, level, x: LEFT + level * COLUMN_STEP, y: 0, height, titleHeight, expanded: open, rows };
    cards.push(card);

    const children: [GraphCard, number][] = [];
    if (open) {
      let rowTop = titleHeight;
      const kids = entries.slice(0, ROWS_PER_CARD);
      rows.forEach((row, i) => {
        if (row.child) children.push([place(kids[i][1], row.child, row.key, level + 1), rowTop + row.height / 2]);
        rowTop += row.height;
      });
    }
    if (children.length > 0) {
      const first = children[0][0];
      const last = children[children.length - 1][0];
      const middle = (first.y + last.y + last.height) / 2;
      card.y = Math.max(first.y, middle - height / 2);
      cursor = Math.max(cursor, card.y + height + GAP);
      for (const [child, rowMiddle] of children) {
        edges.push({
          from: { x: card.x + CARD_WIDTH, y: card.y + rowMiddle },
          to: { x: child.x, y: child.y + child.height / 2 },
        });
      }
    } else {
      card.y = cursor;
      cursor += height + GAP;
    }
    return card;
  };

  if (isContainer(root)) place(root, '$', '$', 0);
  const right = Math.max(0, ...cards.map((c) => c.x + CARD_WIDTH));
  const bottom = Math.max(cursor, ...cards.map((c) => c.y + c.height));
  return { cards, edges, width: right + 48, height: bottom + 48 };
}

// The curve between a row and a child card: control points max(30, half the distance) inwards.
export function edgePath(edge: GraphEdge): string {
  const pull = Math.max(30, (edge.to.x - edge.from.x) / 2);
  return `M ${edge.from.x} ${edge.from.y} C ${edge.from.x + pull} ${edge.from.y}, ${edge.to.x - pull} ${edge.to.y}, ${edge.to.x} ${edge.to.y}`;
}

export interface Viewport {
  left: number;
  top: number;
  width: number;
  height: number;
}

const REVEAL_MARGIN = 24;

// The scroll position that brings a card into the viewport with a margin, moving as little as
// possible; a card larger than the viewport shows its top left corner.
export function scrollToReveal(view: Viewport, card: { x: number; y: number; height: number }): { left: number; top: number } {
  const axis = (start: number, size: number, from: number, span: number) => {
    const low = start - REVEAL_MARGIN;
    const high = start + size + REVEAL_MARGIN;
    if (high - low > span || low < from) return Math.max(0, low);
    if (high > from + span) return high - span;
    return from;
  };
  return { left: axis(card.x, CARD_WIDTH, view.left, view.width), top: axis(card.y, card.height, view.top, view.height) };
}
