import { describe, expect, it, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS, type AppSettings } from '../../shell/settingsStore';
import { createWorkingCopy } from './workingCopy';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

function setup(save: (patch: Partial<AppSettings>) => Promise<unknown>) {
  const backend = { getSettings: vi.fn(async () => DEFAULT_SETTINGS), saveSettings: vi.fn(save) };
  const store = createSettingsStore(backend);
  const copy = createWorkingCopy(store, () => {});
  return { backend, store, copy };
}

describe('settings working copy', () => {
  it('sends only the changed keys and follows the store again once saved', async () => {
    const { backend, store, copy } = setup(async (patch) => ({ ...DEFAULT_SETTINGS, ...patch, maxItems: 700 }));
    copy.edit({ theme: 'dark' });
    await copy.save();
    expect(backend.saveSettings).toHaveBeenCalledWith({ theme: 'dark' });
    // The core's answer (here with another change) becomes the copy.
    expect(copy.draft().maxItems).toBe(700);
    store.setState({ retainDays: 30 });
    expect(copy.draft().retainDays).toBe(30);
  });

  it('keeps an edit made while a save runs, and sends it with the next save', async () => {
    const answer = deferred<unknown>();
    const { backend, store, copy } = setup(() => answer.promise);
    copy.edit({ theme: 'dark' });
    const saving = copy.save();
    copy.edit({ maxItems: 900 });
    answer.resolve({ ...DEFAULT_SETTINGS, theme: 'dark' });
    await saving;
    expect(copy.draft()).toMatchObject({ theme: 'dark', maxItems: 900 });
    store.setState({ maxItems: 100 });
    expect(copy.draft().maxItems).toBe(900);

    backend.saveSettings.mockImplementation(async (patch) => ({ ...DEFAULT_SETTINGS, theme: 'dark', ...patch }));
    await copy.save();
    expect(backend.saveSettings).toHaveBeenLastCalledWith({ maxItems: 900 });
  });

  it('stays edited with its baseline unchanged when the save fails', async () => {
    const { backend, copy } = setup(async () => {
      throw new Error('更新源地址无效');
    });
    copy.edit({ hotkey: 'Alt+Q', theme: 'dark' });
    await expect(copy.save()).rejects.toThrow();
    expect(copy.draft()).toMatchObject({ hotkey: 'Alt+Q', theme: 'dark' });
    backend.saveSettings.mockImplementation(async (patch) => ({ ...DEFAULT_SETTINGS, ...patch }));
    await copy.save();
    expect(backend.saveSettings).toHaveBeenLastCalledWith({ hotkey: 'Alt+Q', theme: 'dark' });
  });

  it('shows again the shortcuts in effect when the program refuses a shortcut, keeping the other edits', async () => {
    const { backend, copy } = setup(async () => {
      throw new Error('BusinessError: 快捷键冲突：面板快捷键 与其他设置使用了 Alt+1');
    });
    copy.edit({ hotkey: 'Alt+1', quickPasteHotkeys: ['Ctrl+9'], theme: 'dark' });
    await expect(copy.save()).rejects.toThrow();
    expect(copy.draft()).toMatchObject({ hotkey: 'Alt+V', quickPasteHotkeys: DEFAULT_SETTINGS.quickPasteHotkeys, theme: 'dark' });
    backend.saveSettings.mockImplementation(async (patch) => ({ ...DEFAULT_SETTINGS, ...patch }));
    await copy.save();
    expect(backend.saveSettings).toHaveBeenLastCalledWith({ theme: 'dark' });
  });
});
