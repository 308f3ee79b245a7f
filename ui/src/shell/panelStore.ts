import { create } from 'zustand';
import { electronAPI } from './electronAPI';
import { runAfterNotesFlush } from './notesFlush';

export const PANEL_TABS = ['clipboard', 'favorites', 'snippets', 'notes'] as const;
export type PanelTab = (typeof PANEL_TABS)[number];

export const NOTES_DETACHED_KEY = 'notes.detached';
export const NOTES_LAST_NOTE_KEY = 'notes.lastNoteId';

export interface PanelState {
  activeTab: PanelTab;
  historySearch: string;
  favoritesSearch: string;
  notesDetached: boolean;
  setActiveTab(tab: PanelTab): void;
  setHistorySearch(text: string): void;
  setFavoritesSearch(text: string): void;
  setNotesDetached(detached: boolean): void;
}

function readDetachedMark(): boolean {
  try {
    return localStorage.getItem(NOTES_DETACHED_KEY) === '1';
  } catch {
    return false;
  }
}

export function writeDetachedMark(detached: boolean): void {
  try {
    localStorage.setItem(NOTES_DETACHED_KEY, detached ? '1' : '0');
  } catch {
    // storage unavailable: the mark is only a hint for the next start
  }
}

export const usePanelStore = create<PanelState>()((set) => ({
  activeTab: 'clipboard',
  historySearch: '',
  favoritesSearch: '',
  notesDetached: typeof localStorage === 'undefined' ? false : readDetachedMark(),
  setActiveTab: (activeTab) => set({ activeTab }),
  setHistorySearch: (historySearch) => set({ historySearch }),
  setFavoritesSearch: (favoritesSearch) => set({ favoritesSearch }),
  setNotesDetached: (notesDetached) => set({ notesDetached }),
}));

function markDetached(): void {
  const state = usePanelStore.getState();
  state.setNotesDetached(true);
  if (state.activeTab === 'notes') state.setActiveTab('clipboard');
}

function markAttached(): void {
  usePanelStore.getState().setNotesDetached(false);
}

// The core moved the notes editor into its own window.
export function onNotesDetachedEvent(): Promise<void> {
  return runAfterNotesFlush(() => {
    writeDetachedMark(true);
    markDetached();
  });
}

export function onNotesRestoredEvent(): void {
  writeDetachedMark(false);
  markAttached();
}

// Another window changed the mark; this window follows without touching it.
export function onDetachedMarkChanged(value: string | null): Promise<void> | void {
  if (value === '1') return runAfterNotesFlush(() => usePanelStore.getState().setNotesDetached(true));
  markAttached();
}

// The panel's detach button.
export function detachNotes(): Promise<void> {
  return runAfterNotesFlush(async () => {
    try {
      await electronAPI.openNotesWindow();
      if (!(await electronAPI.isNotesWindowOpen())) throw new Error('便签窗口未能创建');
      writeDetachedMark(true);
      markDetached();
    } catch (e) {
      console.error('打开便签窗口失败:', e);
      writeDetachedMark(false);
      markAttached();
    }
  });
}

// A crash may have left the mark set without a notes window behind it.
export async function checkDetachedMarkAtStart(): Promise<void> {
  if (!readDetachedMark()) return;
  try {
    if (!(await electronAPI.isNotesWindowOpen())) {
      writeDetachedMark(false);
      markAttached();
    }
  } catch (e) {
    console.error('[notes] notes window state unknown:', e);
  }
}

// The core asks the panel to show a tab or the settings.
export function handleNavigate(tab: unknown, goTo: (path: string) => void, currentPath: () => string): Promise<void> | void {
  if (tab === 'settings') return runAfterNotesFlush(() => goTo('/settings'));
  if (typeof tab !== 'string' || !(PANEL_TABS as readonly string[]).includes(tab)) return;
  const state = usePanelStore.getState();
  if (tab === 'notes' && state.notesDetached) return;
  if (currentPath() !== '/') goTo('/');
  if (tab === 'clipboard' && state.historySearch) state.setHistorySearch('');
  if (tab === 'favorites' && state.favoritesSearch) state.setFavoritesSearch('');
  state.setActiveTab(tab as PanelTab);
  if (tab === 'notes') electronAPI.requestWindowFocus().catch(() => {});
}
