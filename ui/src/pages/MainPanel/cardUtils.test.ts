import { describe, expect, it } from 'vitest';
import {
  copiedNotice,
  countNonSpaceChars,
  describeDragSource,
  entryKindBadge,
  formatCharCount,
  formatEntryTime,
  isSingleLink,
  placeMenu,
} from './cardUtils';
import { quickSlotBadges } from './quickSlots';
import type { HistoryRecord } from './records';

const files = (...paths: string[]) => JSON.stringify({ paths, cut: false });

describe('item card texts', () => {
  it.each([
    ['image', 'data:image/png;base64,xx', '图片'],
    ['files', files('C:\\v\\clip.MP4', 'C:\\a.txt'), '视频'],
    ['files', files('D:\\music\\song.flac'), '音频'],
    ['files', files('C:\\dir.png\\photo.JPEG'), '图片'],
    ['files', files('C:\\dir.mp4\\readme'), '文件'],
    ['files', 'not json', '文件'],
    ['text', '  HTTPS://example.com and more', '链接'],
    ['text', 'see https://example.com', '文本'],
    ['html', 'https://example.com', '文本'],
  ])('%s %j is badged %s', (content_type, content, label) => {
    expect(entryKindBadge({ content_type, content }).label).toBe(label);
  });

  it('a single link is one URL and nothing else', () => {
    expect(isSingleLink('  https://example.com/a?b=1 \n')).toBe(true);
    expect(isSingleLink('https://example.com more')).toBe(false);
    expect(isSingleLink('https://')).toBe(false);
  });

  it('counts non-blank code units and shortens large counts', () => {
    expect(countNonSpaceChars(' a\tb\u3000中 😀\n')).toBe(5);
    expect(formatCharCount(countNonSpaceChars('字'.repeat(15_000) + ' '.repeat(10)))).toBe('1.5w');
    expect(formatCharCount(12_345)).toBe('1.2w');
    expect(formatCharCount(9_999)).toBe('9999');
  });

  it('labels a drag source by kind and first line', () => {
    const base = { content_type: 'text', preview: null };
    expect(describeDragSource({ ...base, content: '\n\n  hello   big\tworld \nsecond' })).toBe('文本 · hello big world');
    expect(describeDragSource({ ...base, content: 'x'.repeat(40) })).toBe(`文本 · ${'x'.repeat(36)}…`);
    expect(describeDragSource({ ...base, content: '   ' })).toBe('文本');
    expect(describeDragSource({ content_type: 'files', content: files('a', 'b'), preview: 'a' })).toBe('文件 · 2 个');
    expect(describeDragSource({ content_type: 'image', content: 'data:', preview: '' })).toBe('图片');
    expect(describeDragSource({ content_type: 'rtf', content: 'x', preview: 'pre' })).toBe('RTF · pre');
  });

  it('shows the time today and the date before that', () => {
    const now = new Date(2024, 5, 14, 18, 30);
    expect(formatEntryTime(new Date(2024, 5, 14, 9, 5).getTime(), now)).toBe('09:05');
    expect(formatEntryTime(new Date(2024, 0, 3, 23, 7).getTime(), now)).toBe('01/03 23:07');
  });

  it('cuts a long copied value to 20 code points', () => {
    expect(copiedNotice('13812345678')).toBe('已复制：13812345678');
    expect(copiedNotice('a'.repeat(25))).toBe(`已复制：${'a'.repeat(20)}…`);
    expect(copiedNotice('😀'.repeat(11))).toBe(`已复制：${'😀'.repeat(11)}…`);
  });

  it('keeps a context menu near the bottom right corner inside a small window', () => {
    expect(placeMenu(390, 290, 300, 400, 300)).toEqual({ left: 246, top: 12, maxHeight: 284 });
    expect(placeMenu(10, 10, 200, 400, 600)).toEqual({ left: 10, top: 10, maxHeight: 480 });
    expect(placeMenu(350, 500, 200, 400, 600)).toEqual({ left: 246, top: 396, maxHeight: 480 });
  });
});

describe('quick-paste slot badges', () => {
  const rec = (id: number, pinned = false) => ({ id, is_pinned: pinned ? 1 : 0 }) as HistoryRecord;
  const settings = {
    quickPasteEnabled: true,
    quickPasteHotkeys: ['Ctrl+1', ' ', 'Ctrl+3', 'Ctrl+4', 'Ctrl+5'],
    pinnedPasteHotkeys: ['Ctrl+Alt+1', 'Ctrl+Alt+2', 'Ctrl+Alt+3'],
  };

  it('numbers the first unpinned and pinned entries, skipping blank slots', () => {
    const items = [rec(10, true), rec(11, true), rec(1), rec(2), rec(3), rec(4), rec(5), rec(6)];
    const badges = quickSlotBadges(items, settings, false);
    expect([...badges.pinned]).toEqual([
      [10, 1],
      [11, 2],
    ]);
    expect([...badges.quick]).toEqual([
      [1, 1],
      [3, 3],
      [4, 4],
      [5, 5],
    ]);
  });

  it('shows none while filtered or switched off', () => {
    expect(quickSlotBadges([rec(1)], settings, true).quick.size).toBe(0);
    expect(quickSlotBadges([rec(1)], { ...settings, quickPasteEnabled: false }, false).quick.size).toBe(0);
  });
});
