import { describe, expect, it, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS } from './settingsStore';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('settings store', () => {
  it('drops a load answer that arrives after a save started', async () => {
    const load = deferred<unknown>();
    const store = createSettingsStore({
      getSettings: () => load.promise,
      saveSettings: async (patch) => ({ ...DEFAULT_SETTINGS, ...patch, settingsVersion: 2 }),
    });
    const loading = store.getState().loadSettings();
    await store.getState().saveSettings({ maxItems: 800 });
    load.resolve({ ...DEFAULT_SETTINGS, maxItems: 100 });
    await loading;
    const state = store.getState();
    expect(state.maxItems).toBe(800);
    expect(state.isLoading).toBe(false);
    expect('settingsVersion' in state).toBe(false);
  });

  it('sends saves one after the other, also after a failure', async () => {
    const sent: unknown[] = [];
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    const store = createSettingsStore({
      getSettings: async () => DEFAULT_SETTINGS,
      saveSettings: (patch) => {
        sent.push(patch);
        return answers[sent.length - 1].promise;
      },
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = store.getState().saveSettings({ theme: 'dark' });
    const second = store.getState().saveSettings({ theme: 'mint' });
    const third = store.getState().saveSettings({ theme: 'paper' });
    await tick();
    expect(sent).toEqual([{ theme: 'dark' }]);
    answers[0].reject('写入设置失败: disk full');
    await expect(first).rejects.toBe('写入设置失败: disk full');
    expect(log).toHaveBeenCalledWith('Failed to save settings:', '写入设置失败: disk full');
    await tick();
    expect(sent).toEqual([{ theme: 'dark' }, { theme: 'mint' }]);
    answers[1].resolve({ ...DEFAULT_SETTINGS, theme: 'mint' });
    await second;
    answers[2].resolve({ ...DEFAULT_SETTINGS, theme: 'paper' });
    await third;
    expect(sent).toHaveLength(3);
    expect(store.getState().theme).toBe('paper');
    log.mockRestore();
  });

  it('starts with protectPinnedFavoriteFiles off and takes the loaded value', async () => {
    const store = createSettingsStore({ getSettings: async () => DEFAULT_SETTINGS, saveSettings: async () => DEFAULT_SETTINGS });
    expect(store.getState().protectPinnedFavoriteFiles).toBe(false);
    await store.getState().loadSettings();
    expect(store.getState().protectPinnedFavoriteFiles).toBe(true);
  });
});
