// The sidebar's rows as one flat list, so that only the rows in view are drawn: the unfiled group and its
// notes, then (when folders exist) a divider and each folder with its notes; collapsed nodes hide their
// notes. Notes keep list order (newest change first) inside each node.
import { folderKey, UNFILED, type NoteFolderRecord, type NoteRecord } from './notesPageState';

export type TreeRow =
  | { kind: 'unfiled'; key: string; count: number }
  | { kind: 'divider'; key: string }
  | { kind: 'folder'; key: string; folder: NoteFolderRecord; count: number }
  | { kind: 'note'; key: string; note: NoteRecord };

export function treeRows(notes: NoteRecord[], folders: NoteFolderRecord[], collapsed: readonly string[]): TreeRow[] {
  const members = new Map<string, NoteRecord[]>();
  for (const note of notes) {
    const key = folderKey(note.folder_id);
    const list = members.get(key);
    if (list) list.push(note);
    else members.set(key, [note]);
  }
  const closed = new Set(collapsed);
  const rows: TreeRow[] = [];
  const node = (key: string, head: TreeRow) => {
    rows.push(head);
    if (closed.has(key)) return;
    for (const note of members.get(key) ?? []) rows.push({ kind: 'note', key: `note:${note.id}`, note });
  };
  node(UNFILED, { kind: 'unfiled', key: UNFILED, count: members.get(UNFILED)?.length ?? 0 });
  if (folders.length > 0) rows.push({ kind: 'divider', key: 'divider' });
  for (const folder of folders) {
    const key = folderKey(folder.id);
    node(key, { kind: 'folder', key, folder, count: members.get(key)?.length ?? 0 });
  }
  return rows;
}
