// The page's working copy of the settings: follows the store until the first edit, saves only the
// keys that changed against the copy last loaded or saved.
import { useEffect, useMemo, useState } from 'react';
import { useSettingsStore, type AppSettings } from '../../shell/settingsStore';
import { editableOf, settingsPatch, type EditableSettings } from './settingsRules';

// The settings the core registers as system-wide shortcuts, all or none.
const SHORTCUT_KEYS = [
  'hotkey',
  'clipboardHotkey',
  'snippetsHotkey',
  'favoritesHotkey',
  'notesHotkey',
  'passwordsHotkey',
  'quickPasteHotkeys',
  'pinnedPasteHotkeys',
] as const satisfies readonly (keyof EditableSettings)[];

export type Edit = (change: Partial<EditableSettings> | ((draft: EditableSettings) => EditableSettings)) => void;

export interface SettingsSource {
  getState(): AppSettings & { saveSettings(patch: Partial<AppSettings>): Promise<void> };
  subscribe(listener: (state: AppSettings) => void): () => void;
}

export interface WorkingCopy {
  draft(): EditableSettings;
  edit: Edit;
  // Resolves when stored; an edit made while the save runs keeps the copy dirty.
  save(): Promise<void>;
  // Takes a record as both the working copy and the baseline (after a reset).
  replace(record: AppSettings): void;
  dispose(): void;
}

export function createWorkingCopy(source: SettingsSource, onChange: (draft: EditableSettings) => void): WorkingCopy {
  let draft = editableOf(source.getState());
  let baseline = draft;
  let dirty = false;
  let edits = 0;

  const replace = (record: AppSettings) => {
    draft = baseline = editableOf(record);
    dirty = false;
    onChange(draft);
  };
  const unsubscribe = source.subscribe((state) => {
    if (!dirty) replace(state);
  });

  return {
    draft: () => draft,
    edit(change) {
      draft = typeof change === 'function' ? change(draft) : { ...draft, ...change };
      dirty = true;
      edits++;
      onChange(draft);
    },
    async save() {
      const sent = draft;
      const editsAtStart = edits;
      try {
        await source.getState().saveSettings(settingsPatch(sent, baseline));
      } catch (e) {
        // A refused shortcut is not in effect: its fields show again the ones the program keeps (the
        // message names the refused one); every other edit stays for the next save.
        if (/快捷键/.test(e instanceof Error ? e.message : String(e))) {
          const kept: Partial<EditableSettings> = {};
          for (const key of SHORTCUT_KEYS) (kept as Record<string, unknown>)[key] = baseline[key];
          draft = { ...draft, ...kept };
          onChange(draft);
        }
        throw e;
      }
      baseline = sent;
      if (edits === editsAtStart) replace(source.getState());
    },
    replace,
    dispose: unsubscribe,
  };
}

export function useWorkingCopy() {
  const [draft, setDraft] = useState<EditableSettings>(() => editableOf(useSettingsStore.getState()));
  const copy = useMemo(() => createWorkingCopy(useSettingsStore, setDraft), []);
  useEffect(() => () => copy.dispose(), [copy]);
  return { draft, edit: copy.edit, save: copy.save, replace: copy.replace };
}
