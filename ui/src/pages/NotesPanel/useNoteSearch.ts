import { useMemo } from 'react';
import { createSearchMatcher, useSearchIndexes } from '../../search/useSearchIndexes';
import type { NoteRecord } from './notesPageState';

// The notes matching a query by text, full pinyin or initials, in list order.
export function useNoteSearch(notes: NoteRecord[], query: string): NoteRecord[] {
  const indexOf = useSearchIndexes(notes, query !== '');
  return useMemo(() => {
    if (!query) return notes;
    const matches = createSearchMatcher(query);
    return notes.filter((n) => matches(indexOf(n)));
  }, [notes, query, indexOf]);
}
