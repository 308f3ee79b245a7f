// The page's working copy of the settings: follows the store until the first edit, saves only the
// keys that changed against the copy last loaded or saved.
import { useEffect, useMemo, useState } from 'react';
import { useSettingsStore, type AppSettings } from '../../shell/settingsStore';
import { editableOf, settingsPatch, type EditableSettings } from './settingsRules';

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
      await source.getState().saveSettings(settingsPatch(sent, baseline));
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
