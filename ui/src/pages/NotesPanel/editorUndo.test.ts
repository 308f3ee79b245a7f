import { describe, expect, it } from 'vitest';
import { diffStretch, historyKey, stretchPatches, type UndoPatch } from './editorUndo';

describe('the differing stretch of two snapshots', () => {
  it.each([
    ['typed at the end', '<p>ab</p>', '<p>abc</p>', 5, '', 'c'],
    ['deleted in the middle', '<p>abcd</p>', '<p>ad</p>', 4, 'bc', ''],
    ['replaced', '<p>一二三</p>', '<p>一四三</p>', 4, '二', '四'],
    ['a repeat grown by one: prefix and suffix do not overlap', 'aaaa', 'aaaaa', 4, '', 'a'],
    ['from nothing', '', '<p>x</p>', 0, '', '<p>x</p>'],
    ['the same', 'same', 'same', 4, '', ''],
  ])('%s', (_name, from, to, start, removed, inserted) => {
    expect(diffStretch(from, to)).toEqual({ start, removed, inserted });
  });

  it('finds a change deep inside a long text', () => {
    const long = '<p>周会纪要 repeated</p>'.repeat(5000);
    const changed = long.slice(0, 70_001) + 'X' + long.slice(70_001);
    expect(diffStretch(long, changed)).toEqual({ start: 70_001, removed: '', inserted: 'X' });
  });
});

// The editor's use of the patches: an entry turns the newer snapshot into the older one; undo applies it
// to the newer one, redo applies its reversed copy with negated operations to the older one.
function entry(newer: string, older: string): UndoPatch[] {
  return stretchPatches.patch_make(newer, older, stretchPatches.diff_main(newer, older));
}
function reversed(patches: UndoPatch[]): UndoPatch[] {
  const copy = stretchPatches.patch_deepCopy(patches).reverse();
  copy.forEach((p) => p.diffs.forEach((d) => (d[0] = -d[0])));
  return copy;
}

describe('undo entries', () => {
  const snapshots = ['', '<p>甲<wbr></p>', '<p>甲乙<wbr></p>', '<p>甲<wbr></p><p>乙</p>', '<p><wbr></p><p>乙</p>', '<h2>标题<wbr></h2><p>乙</p>'];

  it('walk the snapshots back by undo and forward again by redo, exactly', () => {
    const entries = snapshots.slice(1).map((s, i) => entry(s, snapshots[i]));
    const undone: UndoPatch[][] = [];
    let text = snapshots[snapshots.length - 1];
    for (let i = entries.length - 1; i >= 1; i--) {
      const [next, applied] = stretchPatches.patch_apply(entries[i], text);
      expect(applied).toEqual([true]);
      text = next;
      expect(text).toBe(snapshots[i]);
      undone.push(entries[i]);
    }
    for (let i = 2; i < snapshots.length; i++) {
      text = stretchPatches.patch_apply(reversed(undone.pop()!), text)[0];
      expect(text).toBe(snapshots[i]);
    }
  });

  it('keep the opened snapshot as the first text of the first entry, where the editor looks for it', () => {
    expect(entry('<p>opened</p>', '')[0].diffs[0][1]).toBe('<p>opened</p>');
  });

  it.each([
    ['the same text', '<p>ab</p>', '<p>ab</p>'],
    ['only the caret moved', '<p>a<wbr>b</p>', '<p>ab<wbr></p>'],
    ['the caret went to another block', '<p class="vditor-ir__node vditor-ir__node--expand">a<wbr></p><p>b</p>', '<p class="vditor-ir__node">a</p><p>b<wbr></p>'],
  ])('are not made for %s', (_name, newer, older) => {
    expect(entry(newer, older)).toEqual([]);
  });

  it('leave a text they were not made from unchanged', () => {
    const patches = entry('<p>abc</p>', '<p>ab</p>');
    expect(stretchPatches.patch_apply(patches, '<p>xyz!</p>')).toEqual(['<p>xyz!</p>', [false]]);
  });
});

describe('history keys', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}, code = `Key${k.toUpperCase()}`) =>
    historyKey({ key: k, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  it.each([
    ['Ctrl+Z', key('z', { ctrlKey: true }), 'undo'],
    ['⌘Z', key('z', { metaKey: true }), 'undo'],
    ['Ctrl+Shift+Z', key('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
    ['Ctrl+Y', key('y', { ctrlKey: true }), 'redo'],
    ['Ctrl+Z on another layout, by its place', key('я', { ctrlKey: true }, 'KeyZ'), 'undo'],
    ['Ctrl+Shift+Y', key('Y', { ctrlKey: true, shiftKey: true }), null],
    ['Ctrl+Alt+Z', key('z', { ctrlKey: true, altKey: true }), null],
    ['Z alone', key('z'), null],
    ['Ctrl+X', key('x', { ctrlKey: true }), null],
  ])('%s', (_name, action, expected) => {
    expect(action).toBe(expected);
  });
});
