import { describe, expect, it } from 'vitest';
import { treeRows } from './noteTree';
import type { NoteFolderRecord, NoteRecord } from './notesPageState';

const note = (id: number, folder_id: number | null): NoteRecord => ({ id, folder_id, title: `n${id}`, content: '', created_at: 1, updated_at: 1 });
const folder = (id: number): NoteFolderRecord => ({ id, parent_id: null, name: `f${id}`, created_at: 1 });
const shape = (rows: ReturnType<typeof treeRows>) => rows.map((r) => (r.kind === 'note' ? r.note.id : r.kind === 'divider' ? '-' : `${r.key}(${r.count})`));

describe('sidebar rows', () => {
  const notes = [note(5, 2), note(4, null), note(3, 1), note(2, null), note(1, 2)];
  it.each([
    ['every node open: notes in list order under their node', [], ['unfiled(2)', 4, 2, '-', '1(1)', 3, '2(2)', 5, 1]],
    ['collapsed nodes keep their count and hide their notes', ['unfiled', '2'], ['unfiled(2)', '-', '1(1)', 3, '2(2)']],
  ])('%s', (_name, collapsed, want) => {
    expect(shape(treeRows(notes, [folder(1), folder(2)], collapsed))).toEqual(want);
  });

  it('without folders there is no divider; a note of a vanished folder shows under no node', () => {
    expect(shape(treeRows([note(1, null), note(2, 9)], [], []))).toEqual(['unfiled(1)', 1]);
  });
});
