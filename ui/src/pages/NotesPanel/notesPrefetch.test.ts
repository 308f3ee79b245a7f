import { describe, expect, it } from 'vitest';
import { createNotesPrefetch, type NotesPrefetchApi } from './notesPrefetch';
import type { NoteLists, NoteRecord } from './notesPageState';

function note(id: number): NoteRecord {
  return { id, folder_id: null, title: `n${id}`, content: `c${id}`, created_at: 1, updated_at: id };
}

// A core whose answers the test hands out one by one, and the page's idle time and events by hand.
function setup() {
  const asks: { resolve(notes: NoteRecord[]): void; reject(e: Error): void }[] = [];
  const listeners = { changed: new Set<() => void>(), cleared: new Set<() => void>() };
  const idle: (() => void)[] = [];
  const api: NotesPrefetchApi = {
    getNoteFolders: async () => [],
    getNotes: () => new Promise<NoteRecord[]>((resolve, reject) => asks.push({ resolve, reject })),
    onNotesDataChanged: (cb) => (listeners.changed.add(cb), () => listeners.changed.delete(cb)),
    onAllDataCleared: (cb) => (listeners.cleared.add(cb), () => listeners.cleared.delete(cb)),
  };
  const prefetch = createNotesPrefetch(api, (task) => {
    idle.push(task);
    return () => idle.splice(idle.indexOf(task), 1);
  });
  return {
    prefetch,
    asks,
    listeners,
    emit: (which: 'changed' | 'cleared') => listeners[which].forEach((cb) => cb()),
    runIdle: () => idle.splice(0).forEach((task) => task()),
    idle,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('notes prefetch', () => {
  it('asks once on start and hands the lists over once, then follows no more changes', async () => {
    const t = setup();
    t.prefetch.start();
    t.prefetch.start();
    expect(t.asks).toHaveLength(1);
    expect(t.prefetch.ready()).toBeNull();
    t.asks[0].resolve([note(1), note(2)]);
    await settle();
    const lists: NoteLists = [[], [note(1), note(2)]];
    expect(t.prefetch.ready()).toEqual(lists);
    await expect(t.prefetch.take()).resolves.toEqual(lists);

    expect(t.prefetch.take()).toBeNull();
    expect(t.listeners.changed.size + t.listeners.cleared.size).toBe(0);
  });

  it.each(['changed', 'cleared'] as const)('a change (%s) drops what is held or asked for and asks again once when idle', async (event) => {
    const t = setup();
    t.prefetch.start();
    // An answer in flight when the change is heard may be older than the change.
    t.emit(event);
    t.asks[0].resolve([note(1)]);
    await settle();
    t.emit(event);
    expect(t.prefetch.ready()).toBeNull();
    expect(t.idle).toHaveLength(1);

    t.runIdle();
    expect(t.asks).toHaveLength(2);
    t.asks[1].resolve([note(2)]);
    await settle();
    expect(t.prefetch.ready()?.[1]).toEqual([note(2)]);
    await expect(t.prefetch.take()).resolves.toEqual([[], [note(2)]]);
  });

  it('a change after the lists were taken or the prefetch stopped asks nothing', () => {
    const t = setup();
    t.prefetch.start();
    t.emit('changed');
    t.prefetch.stop();
    expect(t.idle).toHaveLength(0);
    t.emit('changed');
    expect(t.asks).toHaveLength(1);
    expect(t.prefetch.take()).toBeNull();
  });

  it('a failed ask is dropped; one failing after it was taken is asked again for the taker', async () => {
    const t = setup();
    t.prefetch.start();
    t.asks[0].reject(new Error('down'));
    await settle();
    expect(t.prefetch.take()).toBeNull();

    t.prefetch.start();
    const taken = t.prefetch.take();
    t.asks[1].reject(new Error('down'));
    await settle();
    expect(t.asks).toHaveLength(3);
    t.asks[2].resolve([note(3)]);
    await expect(taken).resolves.toEqual([[], [note(3)]]);
  });
});
