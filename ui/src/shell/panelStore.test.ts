import { beforeEach, describe, expect, it, vi } from 'vitest';
import { electronAPI } from './electronAPI';
import { registerNotesFlushHandler, runAfterNotesFlush } from './notesFlush';
import { handleNavigate, usePanelStore } from './panelStore';

vi.mock('@mantine/notifications', () => ({ notifications: { show: vi.fn() } }));

describe('navigate in the panel', () => {
  beforeEach(() => {
    usePanelStore.setState({ activeTab: 'clipboard', historySearch: 'abc', favoritesSearch: 'xyz', notesDetached: false });
  });

  it.each([
    ['favorites', '/', 'favorites', { historySearch: 'abc', favoritesSearch: '' }, []],
    ['clipboard', '/settings', 'clipboard', { historySearch: '', favoritesSearch: 'xyz' }, ['/']],
    ['snippets', '/', 'snippets', { historySearch: 'abc', favoritesSearch: 'xyz' }, []],
    ['bogus', '/settings', 'clipboard', { historySearch: 'abc', favoritesSearch: 'xyz' }, []],
  ])('%s from %s', async (tab, path, activeTab, searches, routes) => {
    const goTo = vi.fn();
    await handleNavigate(tab, goTo, () => path);
    expect(usePanelStore.getState()).toMatchObject({ activeTab, ...searches });
    expect(goTo.mock.calls.map((c) => c[0])).toEqual(routes);
  });

  it('asks for the focus for notes, and ignores notes while they are detached', async () => {
    const focus = vi.spyOn(electronAPI, 'requestWindowFocus').mockResolvedValue(null);
    await handleNavigate('notes', vi.fn(), () => '/');
    expect(usePanelStore.getState().activeTab).toBe('notes');
    expect(focus).toHaveBeenCalledTimes(1);

    usePanelStore.setState({ activeTab: 'clipboard', notesDetached: true });
    await handleNavigate('notes', vi.fn(), () => '/');
    expect(usePanelStore.getState().activeTab).toBe('clipboard');
    expect(focus).toHaveBeenCalledTimes(1);
    focus.mockRestore();
  });

  it('opens the settings only after the open note is saved', async () => {
    const goTo = vi.fn();
    const unregister = registerNotesFlushHandler(() => Promise.reject(new Error('磁盘已满')));
    await handleNavigate('settings', goTo, () => '/');
    expect(goTo).not.toHaveBeenCalled();
    unregister();
    await handleNavigate('settings', goTo, () => '/');
    expect(goTo).toHaveBeenCalledWith('/settings');
  });
});

describe('runAfterNotesFlush', () => {
  it('shows the unsaved-note notice with the error and skips the action', async () => {
    const { notifications } = await import('@mantine/notifications');
    const action = vi.fn();
    const unregister = registerNotesFlushHandler(() => Promise.reject(new Error('冲突')));
    await runAfterNotesFlush(action);
    unregister();
    expect(action).not.toHaveBeenCalled();
    expect(notifications.show).toHaveBeenCalledWith({
      color: 'red',
      title: '便签尚未保存',
      message: '已保留当前编辑内容，请处理保存问题后重试。冲突',
    });
  });
});
