// What the snippets panel derives from its lists, as pure functions.
export interface SnippetGroupRecord {
  id: number;
  name: string;
}

export interface SnippetRecord {
  id: number;
  group_id: number | null;
  title: string;
  content: string;
  created_at: number;
  updated_at: number;
}

// "all", "none" (ungrouped snippets) or a group id.
export type SnippetFilter = 'all' | 'none' | number;

export const UNGROUPED = '未分组';
const LABEL_LIMIT = 60;

export function passesFilter(snippet: SnippetRecord, filter: SnippetFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'none') return snippet.group_id === null;
  return snippet.group_id === filter;
}

export function countFor(snippets: readonly SnippetRecord[], filter: SnippetFilter): number {
  return filter === 'all' ? snippets.length : snippets.filter((s) => passesFilter(s, filter)).length;
}

// A snippet whose group vanished from the list shows as ungrouped.
export function groupNameOf(snippet: SnippetRecord, groupNames: ReadonlyMap<number, string>): string {
  return (snippet.group_id !== null && groupNames.get(snippet.group_id)) || UNGROUPED;
}

export function cardLabel(snippet: Pick<SnippetRecord, 'title' | 'content'>): string {
  if (snippet.title !== '') return snippet.title;
  const end = snippet.content.search(/\r?\n/);
  return (end < 0 ? snippet.content : snippet.content.slice(0, end)).slice(0, LABEL_LIMIT);
}
