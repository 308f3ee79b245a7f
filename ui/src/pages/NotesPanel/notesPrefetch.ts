// The main panel asks for the notes while it is idle, so that the notes tab's first click finds them
// instead of waiting for every note to be read, sent and parsed. Until the tab takes them, any change of
// the notes (from any window) or a clearing of all data drops what is held and asks again when idle:
// what the tab takes is never older than the last change this page heard of.
import { electronAPI } from '../../shell/electronAPI';
import type { NoteFolderRecord, NoteLists, NoteRecord } from './notesPageState';

export interface NotesPrefetchApi {
  getNoteFolders(): Promise<NoteFolderRecord[]>;
  getNotes(): Promise<NoteRecord[]>;
  onNotesDataChanged(cb: () => void): () => void;
  onAllDataCleared(cb: () => void): () => void;
}

// Runs `task` when the page is idle; answers a canceller.
export type WhenIdle = (task: () => void) => () => void;

export interface NotesPrefetch {
  // Asks for the lists and follows changes until they are taken (nothing when already started).
  start(): void;
  // The lists held, once they have arrived; they stay held.
  ready(): NoteLists | null;
  // Hands over the lists held or asked for (a failed ask is asked again) and stops following changes;
  // null when nothing is held.
  take(): Promise<NoteLists> | null;
  // Drops what is held and stops following changes.
  stop(): void;
}

export function createNotesPrefetch(api: NotesPrefetchApi, whenIdle: WhenIdle): NotesPrefetch {
  let lists: Promise<NoteLists> | null = null;
  let arrived: NoteLists | null = null;
  let unsubscribe: (() => void) | null = null;
  let cancelIdle: (() => void) | null = null;

  const ask = () => Promise.all([api.getNoteFolders(), api.getNotes()]);

  const fetchNow = () => {
    cancelIdle = null;
    const asked = ask();
    lists = asked;
    arrived = null;
    asked.then(
      (value) => {
        if (lists === asked) arrived = value;
      },
      // A failed ask is dropped; the tab then asks again itself.
      () => {
        if (lists === asked) lists = null;
      },
    );
  };

  const changed = () => {
    lists = null;
    arrived = null;
    cancelIdle ??= whenIdle(fetchNow);
  };

  const stop = () => {
    lists = null;
    arrived = null;
    cancelIdle?.();
    cancelIdle = null;
    unsubscribe?.();
    unsubscribe = null;
  };

  return {
    start() {
      if (unsubscribe) return;
      const offChanged = api.onNotesDataChanged(changed);
      const offCleared = api.onAllDataCleared(changed);
      unsubscribe = () => {
        offChanged();
        offCleared();
      };
      fetchNow();
    },
    ready: () => arrived,
    take() {
      const held = lists;
      stop();
      return held && held.catch(ask);
    },
    stop,
  };
}

// This page's prefetch: started by the main panel, taken by the notes panel it shows.
export const notesPrefetch: NotesPrefetch = createNotesPrefetch(electronAPI as unknown as NotesPrefetchApi, (task) => {
  const idle = requestIdleCallback(task, { timeout: 3000 });
  return () => cancelIdleCallback(idle);
});
