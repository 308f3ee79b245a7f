// The page's working copy of the settings: follows the store until the first edit, saves only the
// keys that changed against the copy last loaded or saved.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useSettingsStore, type AppSettings } from '../../shell/settingsStore';
import { editableOf, settingsPatch, type EditableSettings } from './settingsRules';

export type Edit = (change: Partial<EditableSettings> | ((draft: EditableSettings) => EditableSettings)) => void;

export function useWorkingCopy() {
  const [draft, setDraft] = useState<EditableSettings>(() => editableOf(useSettingsStore.getState()));
  const draftRef = useRef(draft);
  const baseline = useRef(draft);
  const dirty = useRef(false);
  const edits = useRef(0);

  const replace = useCallback((record: AppSettings) => {
    const copy = editableOf(record);
    dirty.current = false;
    baseline.current = copy;
    draftRef.current = copy;
    setDraft(copy);
  }, []);

  useEffect(
    () =>
      useSettingsStore.subscribe((state) => {
        if (!dirty.current) replace(state);
      }),
    [replace],
  );

  const edit = useCallback<Edit>((change) => {
    const next = typeof change === 'function' ? change(draftRef.current) : { ...draftRef.current, ...change };
    dirty.current = true;
    edits.current++;
    draftRef.current = next;
    setDraft(next);
  }, []);

  // Resolves when stored; an edit made while the save runs keeps the page dirty.
  const save = useCallback(async () => {
    const sent = draftRef.current;
    const editsAtStart = edits.current;
    await useSettingsStore.getState().saveSettings(settingsPatch(sent, baseline.current));
    baseline.current = sent;
    if (edits.current === editsAtStart) replace(useSettingsStore.getState());
  }, [replace]);

  return { draft, edit, save, replace };
}
