// Cuts an entry's text into chunks for the split-words dialog, and the selection rules around them.

export type SplitMode = 'char' | 'pair' | 'word' | 'line' | 'custom';

export const SPLIT_MODES: { value: SplitMode; label: string }[] = [
  { value: 'char', label: '单字' },
  { value: 'pair', label: '双字' },
  { value: 'word', label: '词组' },
  { value: 'line', label: '按行' },
  { value: 'custom', label: '自定义' },
];

export const JOINERS: { value: string; label: string }[] = [
  { value: '', label: '无' },
  { value: ' ', label: '空格' },
  { value: '\n', label: '换行' },
  { value: '、', label: '顿号' },
];

export const DEFAULT_CUSTOM_SEPARATOR = '、';
export const SPLIT_TEXT_LIMIT = 100_000;
export const SHOWN_CHUNK_LIMIT = 2000;

const WHITE_SPACE = /\s/;

function nonSpaceRuns(text: string): string[][] {
  const runs: string[][] = [];
  let run: string[] = [];
  for (const cp of text) {
    if (WHITE_SPACE.test(cp)) {
      if (run.length) runs.push(run);
      run = [];
    } else {
      run.push(cp);
    }
  }
  if (run.length) runs.push(run);
  return runs;
}

// Every chunk of the text's first 100,000 code units; the dialog shows only the first 2,000.
export function splitChunks(content: string, mode: SplitMode, customSeparator = DEFAULT_CUSTOM_SEPARATOR): string[] {
  const text = content.slice(0, SPLIT_TEXT_LIMIT);
  switch (mode) {
    case 'char':
      return nonSpaceRuns(text).flat();
    case 'pair': {
      const chunks: string[] = [];
      for (const run of nonSpaceRuns(text)) {
        for (let i = 0; i < run.length; i += 2) chunks.push(run.slice(i, i + 2).join(''));
      }
      return chunks;
    }
    case 'word':
      return text.split(/\s+/).filter((piece) => piece !== '');
    case 'line':
      return text
        .split(/\r?\n/)
        .map((line) => line.trim())
        .filter((line) => line !== '');
    case 'custom':
      return text
        .split(customSeparator || DEFAULT_CUSTOM_SEPARATOR)
        .map((piece) => piece.trim())
        .filter((piece) => piece !== '');
  }
}

// The selection while a drag from `start` to `current` runs, applied to the selection the drag began with.
export function dragSelection(base: ReadonlySet<number>, start: number, current: number, add: boolean): Set<number> {
  const next = new Set(base);
  const [from, to] = start <= current ? [start, current] : [current, start];
  for (let i = from; i <= to; i++) {
    if (add) next.add(i);
    else next.delete(i);
  }
  return next;
}

export function sortedSelection(selected: ReadonlySet<number>): number[] {
  return [...selected].sort((a, b) => a - b);
}

export function joinSelected(chunks: readonly string[], selected: ReadonlySet<number>, joiner: string): string {
  return sortedSelection(selected)
    .filter((i) => i < chunks.length)
    .map((i) => chunks[i])
    .join(joiner);
}

export function invertSelection(selected: ReadonlySet<number>, shownCount: number): Set<number> {
  const next = new Set<number>();
  for (let i = 0; i < shownCount; i++) if (!selected.has(i)) next.add(i);
  return next;
}

export function splitStatusLine(total: number, selectedCount: number, joinedLength: number): string {
  const shown = Math.min(total, SHOWN_CHUNK_LIMIT);
  if (total > SHOWN_CHUNK_LIMIT) {
    return `内容过大（共 ${total} 块），仅展示前 ${shown} 块；如需拆分后半部分，请先截取后再打开拆词`;
  }
  if (selectedCount > 0) return `已选 ${selectedCount} / ${total} 块 · ${joinedLength} 字`;
  return `共 ${total} 块 · 点击选中或取消，按住划过可批量选中或取消`;
}
