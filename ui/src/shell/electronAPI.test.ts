import { describe, expect, it, vi } from 'vitest';
import { COMMANDS, createElectronAPI, reduceError, vexloFileUrl } from './electronAPI';
import type { EventCallback, Transport } from './transport';

// A transport that records calls and lets a test fire events and settle registrations.
function fakeTransport(answer: (command: string, args: Record<string, unknown>) => Promise<unknown> = async () => null) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Set<EventCallback>>();
  const pending: (() => void)[] = [];
  const transport: Transport = {
    invoke: (command, args) => {
      calls.push([command, args]);
      return answer(command, args);
    },
    listen: (event, cb) =>
      new Promise((resolve) => {
        pending.push(() => {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event)!.add(cb);
          resolve(() => listeners.get(event)!.delete(cb));
        });
      }),
  };
  const completeRegistrations = async () => {
    pending.splice(0).forEach((f) => f());
    await new Promise((r) => setTimeout(r, 0));
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb(payload));
  const count = (event: string) => listeners.get(event)?.size ?? 0;
  return { transport, calls, emit, count, completeRegistrations };
}

describe('command methods', () => {
  it('covers every command under its lower camel case name', () => {
    const api = createElectronAPI(() => fakeTransport().transport) as unknown as Record<string, unknown>;
    expect(Object.keys(COMMANDS)).toHaveLength(87);
    for (const name of ['getClipboardHistory', 'notesFlushedForClose', 'getAppVersion', 'readImageThumbnail', 'cleanupCache']) {
      expect(typeof api[name]).toBe('function');
    }
  });

  it.each([
    ['getAppVersion', [], 'get_app_version', {}],
    ['deleteNote', [5], 'delete_note', { id: 5 }],
    ['pasteItem', ['x'], 'paste_item', { content: 'x' }],
    ['pasteItem', ['x', undefined, 7], 'paste_item', { content: 'x', recordId: 7 }],
    ['pasteItem', ['x', 'text', 7, 'extra'], 'paste_item', { content: 'x', contentType: 'text', recordId: 7 }],
    ['setFavoriteCategory', [3, null], 'set_favorite_category', { recordId: 3, groupId: null }],
    ['getPasswordEntries', [], 'get_password_entries', {}],
    ['copyPasswordField', [1, 'password'], 'copy_password_field', { id: 1, field: 'password' }],
    ['notesFlushed', [9, true], 'notes_flushed', { requestId: 9, success: true }],
  ])('%s%j sends %s %j', async (method, params, command, args) => {
    const t = fakeTransport();
    const api = createElectronAPI(() => t.transport) as unknown as Record<string, (...p: unknown[]) => unknown>;
    await api[method](...params);
    expect(t.calls).toEqual([[command, args]]);
    expect(Object.keys(t.calls[0][1])).toEqual(Object.keys(args));
  });

  it('resolves with the core value and rejects with the reduced error', async () => {
    const t = fakeTransport(async (command) => {
      if (command === 'get_app_version') return '2.1.0';
      throw 'BusinessError: 分组不存在\ncaused by: row missing';
    });
    const api = createElectronAPI(() => t.transport);
    await expect(api.getAppVersion()).resolves.toBe('2.1.0');
    await expect(api.deleteFavoriteGroup(1)).rejects.toMatchObject({ name: 'BusinessError', message: '分组不存在' });
  });

  it('notesFlushedForClose returns nothing and swallows a failure', async () => {
    const t = fakeTransport(async () => {
      throw 'gone';
    });
    const api = createElectronAPI(() => t.transport);
    expect(api.notesFlushedForClose(4, false)).toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.calls).toEqual([['notes_flushed_for_close', { requestId: 4, success: false }]]);
  });
});

describe('reduceError', () => {
  const err = new Error('first\nsecond');
  it.each([
    ['BusinessError two-line text', 'BusinessError: 便签已被修改\ndetail', 'BusinessError', '便签已被修改'],
    ['plain two-line text', '数据库错误: locked\nat line 2', 'Error', '数据库错误: locked'],
    ['CRLF text', 'line one\r\nline two', 'Error', 'line one'],
    ['text starting with a line break', '\nonly later', 'Error', '\nonly later'],
    ['error object with a BusinessError message', new Error('BusinessError: 无效\nmore'), 'BusinessError', '无效'],
    ['number', 42, 'Error', '42'],
    ['object', { code: 1 }, 'Error', '{"code":1}'],
    ['null', null, 'Error', 'null'],
    ['undefined', undefined, 'Error', 'undefined'],
  ])('%s', (_, input, name, message) => {
    const out = reduceError(input);
    expect(out).toBeInstanceOf(Error);
    expect(out.name).toBe(name);
    expect(out.message).toBe(message);
  });

  it('raises a plain error object itself, not cut to its first line', () => {
    expect(reduceError(err)).toBe(err);
    expect(err.message).toBe('first\nsecond');
  });
});

describe('subscriptions', () => {
  it('onUpdateEvent subscribes to the six update events and removes all of them', async () => {
    const t = fakeTransport();
    const api = createElectronAPI(() => t.transport);
    const cb = vi.fn();
    const off = api.onUpdateEvent(cb);
    await t.completeRegistrations();
    const events = ['update-checking', 'update-available', 'update-not-available', 'update-progress', 'update-downloaded', 'update-error'];
    events.forEach((e, i) => t.emit(e, { n: i }));
    expect(cb.mock.calls.map((c) => c[0])).toEqual(events.map((type, i) => ({ type, payload: { n: i } })));
    off();
    events.forEach((e) => expect(t.count(e)).toBe(0));
  });

  it('onUpdateSuccess passes the version only when the payload has one', async () => {
    const t = fakeTransport();
    const api = createElectronAPI(() => t.transport);
    const cb = vi.fn();
    api.onUpdateSuccess(cb);
    await t.completeRegistrations();
    t.emit('update-success', { version: '2.2.0' });
    t.emit('update-success', {});
    t.emit('update-success', null);
    expect(cb.mock.calls).toEqual([['2.2.0']]);
  });

  it('signal events call back without arguments, payload events with the payload', async () => {
    const t = fakeTransport();
    const api = createElectronAPI(() => t.transport);
    const signal = vi.fn();
    const pin = vi.fn();
    api.onSettingsChanged(signal);
    api.onPinModeChanged(pin);
    await t.completeRegistrations();
    t.emit('settings-changed', null);
    t.emit('pin-mode-changed', true);
    expect(signal.mock.calls).toEqual([[]]);
    expect(pin.mock.calls).toEqual([[true]]);
  });

  it('a removal before the registration completes removes the listener when it does', async () => {
    const t = fakeTransport();
    const api = createElectronAPI(() => t.transport);
    const cb = vi.fn();
    const off = api.onClipboardChange(cb);
    off();
    await t.completeRegistrations();
    expect(t.count('clipboard-change')).toBe(0);
    t.emit('clipboard-change', 1);
    expect(cb).not.toHaveBeenCalled();
  });

  it('a failed registration is logged and its remover does nothing', async () => {
    const transport: Transport = { invoke: async () => null, listen: () => Promise.reject(new Error('no stream')) };
    const api = createElectronAPI(() => transport);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const off = api.onNotesDataChanged(() => {});
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toHaveBeenCalledWith('订阅事件 notes-data-changed 失败:', expect.any(Error));
    expect(() => off()).not.toThrow();
    log.mockRestore();
  });
});

describe('vexloFileUrl', () => {
  it.each([
    ['C:\\Users\\u\\a b.png', 'http://clip-preview.localhost/file/C%3A%5CUsers%5Cu%5Ca%20b.png'],
    ['D:\\数据\\#1?.mp4', 'http://clip-preview.localhost/file/D%3A%5C%E6%95%B0%E6%8D%AE%5C%231%3F.mp4'],
  ])('%s', (path, url) => {
    expect(vexloFileUrl(path)).toBe(url);
  });
});
