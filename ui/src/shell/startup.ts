import { electronAPI } from './electronAPI';
import { flushPendingNote } from './notesFlush';
import {
  checkDetachedMarkAtStart,
  handleNavigate,
  NOTES_DETACHED_KEY,
  onDetachedMarkChanged,
  onNotesDetachedEvent,
  onNotesRestoredEvent,
  usePanelStore,
} from './panelStore';
import { useSettingsStore } from './settingsStore';
import type { WindowStart } from './windowKind';

export function installGlobalHandlers(): void {
  window.addEventListener('error', (e) => console.error('[uncaught]', e.error ?? e.message));
  window.addEventListener('unhandledrejection', (e) => console.error('[unhandledrejection]', e.reason));
  window.addEventListener('contextmenu', (e) => e.preventDefault(), { capture: true });
}

function applyThemeAttributes(theme: string, notesLineHeight: number): void {
  const root = document.documentElement;
  root.setAttribute('data-app-theme', theme);
  root.style.setProperty('--notes-line-height', String(notesLineHeight));
}

function currentRoute(): string {
  return window.location.hash.replace(/^#/, '').split('?')[0] || '/';
}

function goToRoute(path: string): void {
  if (currentRoute() !== path) window.location.hash = path;
}

// Everything a window does from its first moment, before and beside rendering.
export function startShell(start: WindowStart): void {
  const settings = useSettingsStore.getState();
  void settings.loadSettings();
  electronAPI.onSettingsChanged(() => void useSettingsStore.getState().loadSettings());

  // Every window answers, so one without a notes editor reports success at once.
  electronAPI.onFlushNotesBeforeQuit((requestId) => {
    flushPendingNote()
      .then(() => true, () => false)
      .then((ok) => electronAPI.notesFlushed(requestId, ok))
      .catch((e) => console.error('[notes-flush] answer failed:', e));
  });
  electronAPI.onFlushNotesBeforeClose((requestId) => {
    flushPendingNote()
      .then(() => true, () => false)
      .then((ok) => electronAPI.notesFlushedForClose(requestId as number, ok));
  });

  applyThemeAttributes(settings.theme, settings.notesLineHeight);
  useSettingsStore.subscribe((s, prev) => {
    if (s.theme !== prev.theme || s.notesLineHeight !== prev.notesLineHeight) applyThemeAttributes(s.theme, s.notesLineHeight);
  });

  if (start.secondary) return;

  void checkDetachedMarkAtStart();
  electronAPI.onNotesDetached(() => void onNotesDetachedEvent());
  electronAPI.onNotesRestored(onNotesRestoredEvent);
  window.addEventListener('storage', (e) => {
    if (e.key === NOTES_DETACHED_KEY) void onDetachedMarkChanged(e.newValue);
  });
  electronAPI.onNavigate((tab) => void handleNavigate(tab, goToRoute, currentRoute));

  const reportTab = (tab: string) => electronAPI.navigateApplied(tab).catch(() => {});
  reportTab(usePanelStore.getState().activeTab);
  usePanelStore.subscribe((s, prev) => {
    if (s.activeTab !== prev.activeTab) reportTab(s.activeTab);
  });
}
