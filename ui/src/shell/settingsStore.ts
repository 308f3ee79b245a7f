import { create } from 'zustand';
import { electronAPI } from './electronAPI';

// The build's update source, set together with the core's (empty: the build has none).
export const DEFAULT_UPDATE_URL: string = import.meta.env.VITE_VEXLO_UPDATE_URL ?? '';

export interface AppSettings {
  hotkey: string;
  clipboardHotkey: string;
  snippetsHotkey: string;
  favoritesHotkey: string;
  notesHotkey: string;
  passwordsHotkey: string;
  quickPasteEnabled: boolean;
  quickPasteHotkeys: string[];
  pinnedPasteHotkeys: string[];
  summonPosition: 'cursor' | 'center' | 'remember';
  maxItems: number;
  retainDays: number;
  theme: 'system' | 'light' | 'dark' | 'mint' | 'paper' | 'morandi' | 'night' | 'sakura';
  autoStart: boolean;
  runAsAdmin: boolean;
  updateUrl: string;
  autoUpdateCheck: boolean;
  updateCheckInterval: 'daily' | 'weekly' | 'monthly';
  autoInstallUpdate: boolean;
  skippedUpdateVersion: string;
  lastUpdateCheckAt: number;
  winVTakeover: boolean;
  maxPinnedItems: number;
  windowBgOpacity: number;
  notesLineHeight: number;
  protectPinnedFavoriteFiles: boolean;
  confirmDeleteEnabled: boolean;
  cursorAnchor: 'topLeft' | 'bottomLeft';
  previewWinWidth: number;
  previewWinHeight: number;
  previewFontSize: number;
  previewFontFamily: 'Consolas' | 'Cascadia Mono' | 'Courier New' | 'Lucida Console' | 'Microsoft YaHei' | 'SimSun';
  previewLineHeight: number;
  previewDefaultWrap: boolean;
}

export const DEFAULT_SETTINGS: AppSettings = {
  hotkey: 'Alt+V',
  clipboardHotkey: 'Alt+1',
  snippetsHotkey: 'Alt+3',
  favoritesHotkey: 'Alt+2',
  notesHotkey: 'Alt+4',
  passwordsHotkey: 'Alt+5',
  quickPasteEnabled: true,
  quickPasteHotkeys: ['Ctrl+1', 'Ctrl+2', 'Ctrl+3', 'Ctrl+4', 'Ctrl+5'],
  pinnedPasteHotkeys: ['Ctrl+Alt+1', 'Ctrl+Alt+2', 'Ctrl+Alt+3'],
  summonPosition: 'cursor',
  maxItems: 500,
  retainDays: 60,
  theme: 'system',
  autoStart: false,
  runAsAdmin: false,
  updateUrl: DEFAULT_UPDATE_URL,
  autoUpdateCheck: true,
  updateCheckInterval: 'daily',
  autoInstallUpdate: false,
  skippedUpdateVersion: '',
  lastUpdateCheckAt: 0,
  winVTakeover: false,
  maxPinnedItems: 3,
  windowBgOpacity: 92,
  notesLineHeight: 1.35,
  protectPinnedFavoriteFiles: true,
  confirmDeleteEnabled: true,
  cursorAnchor: 'topLeft',
  previewWinWidth: 480,
  previewWinHeight: 360,
  previewFontSize: 13,
  previewFontFamily: 'Consolas',
  previewLineHeight: 1.65,
  previewDefaultWrap: true,
};

const SETTINGS_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof AppSettings)[];

export interface SettingsState extends AppSettings {
  isLoading: boolean;
  loadSettings(): Promise<void>;
  saveSettings(patch: Partial<AppSettings>): Promise<void>;
}

export interface SettingsBackend {
  getSettings(): Promise<unknown>;
  saveSettings(patch: Partial<AppSettings>): Promise<unknown>;
}

// Only the record's own keys enter the store (the core also sends `settingsVersion`).
function settingsFrom(record: unknown): Partial<AppSettings> {
  const out: Partial<AppSettings> = {};
  if (record && typeof record === 'object') {
    for (const key of SETTINGS_KEYS) {
      if (key in record) (out as Record<string, unknown>)[key] = (record as Record<string, unknown>)[key];
    }
  }
  return out;
}

export function createSettingsStore(backend: SettingsBackend) {
  // Shared by loads and saves: a load answer is applied only if nothing started after it.
  let generation = 0;
  let saveChain: Promise<unknown> = Promise.resolve();

  return create<SettingsState>()((set) => ({
    ...DEFAULT_SETTINGS,
    protectPinnedFavoriteFiles: false,
    isLoading: false,

    async loadSettings() {
      const mine = ++generation;
      set({ isLoading: true });
      try {
        const record = await backend.getSettings();
        if (mine !== generation) return;
        set({ ...settingsFrom(record), isLoading: false });
      } catch (e) {
        console.error('Failed to load settings:', e);
        set({ isLoading: false });
      }
    },

    saveSettings(patch) {
      const run = async () => {
        generation++;
        set({ isLoading: true });
        try {
          const record = await backend.saveSettings(patch);
          generation++;
          set({ ...settingsFrom(record), isLoading: false });
        } catch (e) {
          generation++;
          console.error('Failed to save settings:', e);
          set({ isLoading: false });
          throw e;
        }
      };
      const done = saveChain.then(run);
      saveChain = done.catch(() => {});
      return done;
    },
  }));
}

export const useSettingsStore = createSettingsStore(electronAPI);
