// What an item card shows about its entry, as pure functions.
import { fileExtension, parseFilePaths, type HistoryRecord } from './records';

export const VIDEO_EXTENSIONS = ['mp4', 'avi', 'mkv', 'mov', 'wmv', 'flv', 'webm', 'm4v', 'mpg', 'mpeg', '3gp', 'ts'];
export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma', 'opus', 'aif', 'aiff', 'mid', 'midi'];
export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'ico', 'svg', 'tif', 'tiff'];

export interface KindBadge {
  label: string;
  color: string;
}

const LINK_START = /^https?:\/\//i;
const SINGLE_LINK = /^https?:\/\/\S+$/i;

export function isImagePath(path: string): boolean {
  return IMAGE_EXTENSIONS.includes(fileExtension(path));
}

export function entryKindBadge(record: Pick<HistoryRecord, 'content' | 'content_type'>): KindBadge {
  if (record.content_type === 'image') return { label: '图片', color: 'blue' };
  if (record.content_type === 'files') {
    const paths = parseFilePaths(record.content);
    const ext = paths && paths.length > 0 ? fileExtension(paths[0]) : '';
    if (VIDEO_EXTENSIONS.includes(ext)) return { label: '视频', color: 'grape' };
    if (AUDIO_EXTENSIONS.includes(ext)) return { label: '音频', color: 'pink' };
    if (IMAGE_EXTENSIONS.includes(ext)) return { label: '图片', color: 'blue' };
    return { label: '文件', color: 'cyan' };
  }
  if (record.content_type === 'text' && LINK_START.test(record.content.trim())) return { label: '链接', color: 'teal' };
  return { label: '文本', color: 'gray' };
}

// The trimmed text is one http(s) link and nothing else.
export function isSingleLink(text: string): boolean {
  return SINGLE_LINK.test(text.trim());
}

const SPACE = /\s/g;

export function countNonSpaceChars(text: string): number {
  return text.length - (text.match(SPACE)?.length ?? 0);
}

export function formatCharCount(count: number): string {
  if (count < 10_000) return String(count);
  return `${(count / 10_000).toFixed(1)}w`;
}

function kindName(contentType: string): string {
  switch (contentType) {
    case 'html':
      return '富文本';
    case 'rtf':
      return 'RTF';
    case 'image':
      return '图片';
    case 'files':
      return '文件';
    default:
      return '文本';
  }
}

const DRAG_LABEL_LIMIT = 36;

// The label of the drag-paste hint for an entry.
export function describeDragSource(record: Pick<HistoryRecord, 'content' | 'content_type' | 'preview'>): string {
  const kind = kindName(record.content_type);
  if (record.content_type === 'image') return kind;
  if (record.content_type === 'files') {
    const paths = parseFilePaths(record.content);
    return paths ? `${kind} · ${paths.length} 个` : kind;
  }
  const text = record.preview || record.content;
  const line = text
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .find((l) => l !== '');
  if (!line) return kind;
  const flat = line.replace(/\s+/g, ' ');
  return `${kind} · ${flat.length > DRAG_LABEL_LIMIT ? `${flat.slice(0, DRAG_LABEL_LIMIT)}…` : flat}`;
}

// Made once: building a formatter costs far more than using one, and every card formats a time.
const TIME_FORMAT = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false });
const DAY_FORMAT = new Intl.DateTimeFormat('zh-CN', { month: '2-digit', day: '2-digit' });

// Today's entries show the time only; older ones the month and day as well.
export function formatEntryTime(createdAt: number, now: Date = new Date()): string {
  const date = new Date(createdAt);
  const time = TIME_FORMAT.format(date);
  const sameDay =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  if (sameDay) return time;
  return `${DAY_FORMAT.format(date)} ${time}`;
}

// The copied-entity notice shows at most 20 code points of a long value.
export function copiedNotice(value: string): string {
  if (value.length <= 20) return `已复制：${value}`;
  return `已复制：${Array.from(value).slice(0, 20).join('')}…`;
}

export interface MenuPlacement {
  left: number;
  top: number;
  maxHeight: number;
}

export const MENU_WIDTH = 150;
const MENU_MARGIN = 4;

export function estimateMenuHeight(opts: { favorite: boolean; files: boolean; singleLink: boolean; entities: number }): number {
  let rows = 6 + 1;
  if (opts.favorite) rows++;
  if (opts.files) rows++;
  if (opts.singleLink) rows++;
  if (opts.entities > 0) rows += 1 + opts.entities;
  return 16 + 30 * rows;
}

// Opens at the pointer and moves left or up so that the menu stays inside the window.
export function placeMenu(x: number, y: number, estimatedHeight: number, viewWidth: number, viewHeight: number): MenuPlacement {
  const maxHeight = Math.min(viewHeight - 16, 480);
  const height = Math.min(estimatedHeight, maxHeight);
  let left = x;
  let top = y;
  if (left + MENU_WIDTH > viewWidth - MENU_MARGIN) left = viewWidth - MENU_WIDTH - MENU_MARGIN;
  if (top + height > viewHeight - MENU_MARGIN) top = viewHeight - height - MENU_MARGIN;
  return { left: Math.max(MENU_MARGIN, left), top: Math.max(MENU_MARGIN, top), maxHeight };
}
