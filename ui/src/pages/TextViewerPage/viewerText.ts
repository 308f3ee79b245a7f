// Small text helpers of the preview page.

export const MAX_CODE_LINES = 20_000;
export const JSON_VIEWER_LIMIT = 1_048_576;
export const MARKDOWN_RENDER_LIMIT = 524_288;

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"'`]/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The shown text as one line: every line break with the whitespace around it becomes one space.
export function singleLine(text: string): string {
  return text.replace(/\s*\r?\n\s*/g, ' ').trim();
}

export function fontStack(family: string): string {
  return `"${family}", Consolas, "Courier New", monospace`;
}

export function gutterWidth(lineCount: number, fontSize: number): number {
  return Math.max(36, String(lineCount).length * Math.round(fontSize * 0.7) + 20);
}

// The JSON viewer takes a text-mode content that looks like and parses as JSON, within its limit.
export function isJsonCandidate(content: string): boolean {
  const trimmed = content.trim();
  if (!(trimmed.startsWith('{') || trimmed.startsWith('[')) || trimmed.length > JSON_VIEWER_LIMIT) return false;
  try {
    JSON.parse(trimmed);
    return true;
  } catch {
    return false;
  }
}

export function summaryOf(
  record: { content: string; content_type: string },
  link: string | null,
  shownLines: number,
): string {
  if (link) {
    try {
      return `链接 · ${new URL(link).hostname}`;
    } catch {
      return '链接';
    }
  }
  if (record.content_type === 'image') return `图片 · ${Math.round(record.content.length / 1024)}KB`;
  if (record.content_type === 'files') {
    try {
      const paths = (JSON.parse(record.content) as { paths?: unknown }).paths;
      return `${Array.isArray(paths) ? paths.length : 0} 个文件`;
    } catch {
      return '0 个文件';
    }
  }
  return `${shownLines} 行 · ${record.content.length} 字符`;
}
