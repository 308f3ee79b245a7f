// The history rows and favorite groups as the core sends them.

export interface HistoryRecord {
  id: number;
  content: string;
  content_type: string;
  preview: string | null;
  source_app: string | null;
  created_at: number;
  is_pinned: number;
  is_favorite: number;
  thumb: string | null;
  favorite_group_id: number | null;
}

export interface FavoriteGroup {
  id: number;
  name: string;
  count: number;
}

export interface ClipboardChangePayload {
  record: HistoryRecord | null;
  removedIds: number[];
}

// Pinned first, then newest, then the larger id: the order of the core's list query.
export function compareRecords(a: HistoryRecord, b: HistoryRecord): number {
  const pinned = (b.is_pinned === 1 ? 1 : 0) - (a.is_pinned === 1 ? 1 : 0);
  if (pinned !== 0) return pinned;
  if (a.created_at !== b.created_at) return b.created_at - a.created_at;
  return b.id - a.id;
}

export function sortRecords(records: HistoryRecord[]): HistoryRecord[] {
  return [...records].sort(compareRecords);
}

// The paths of a files entry, or null when its content is no readable file list.
export function parseFilePaths(content: string): string[] | null {
  try {
    const parsed = JSON.parse(content) as { paths?: unknown };
    if (!parsed || !Array.isArray(parsed.paths)) return null;
    return parsed.paths.filter((p): p is string => typeof p === 'string');
  } catch {
    return null;
  }
}

// Lower-case extension of a Windows or POSIX path's file name; "" when it has none.
export function fileExtension(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}
