import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callBody, createWebViewTransport, type WebViewChannel } from './transport';

// A web view channel whose host side the test plays: it sees what the page posts and posts back.
function fakeChannel() {
  const posted: any[] = [];
  const listeners = new Set<(event: { data: unknown }) => void>();
  const channel: WebViewChannel = {
    postMessage: (message) => posted.push(structuredClone(message)),
    addEventListener: (_type, listener) => listeners.add(listener),
    removeEventListener: (_type, listener) => listeners.delete(listener),
  };
  const reply = (data: unknown) => listeners.forEach((l) => l({ data }));
  return { channel, posted, reply };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.stubGlobal('document', { documentElement: { dataset: {} } });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('web view transport', () => {
  it('posts calls with their arguments as JSON text and settles each by its id', async () => {
    const { channel, posted, reply } = fakeChannel();
    const t = createWebViewTransport('notes', channel);
    const first = t.invoke('save_note', { input: { id: 'a', text: '笔记' } });
    const second = t.invoke('get_notes', {});
    expect(posted).toEqual([
      { kind: 'invoke', id: 1, command: 'save_note', body: '{"input":{"id":"a","text":"笔记"}}' },
      { kind: 'invoke', id: 2, command: 'get_notes', body: '{}' },
    ]);
    reply({ kind: 'answer', id: 2, ok: true, value: [1, 2] });
    reply({ kind: 'answer', id: 1, ok: false, error: '保存失败' });
    reply({ kind: 'answer', id: 99, ok: true, value: 'stray' });
    await expect(second).resolves.toEqual([1, 2]);
    await expect(first).rejects.toBe('保存失败');
  });

  it("attaches once on the first listener and delivers the window's events by name until unlistened", async () => {
    const { channel, posted, reply } = fakeChannel();
    const t = createWebViewTransport('main', channel);
    const heard: unknown[] = [];
    let ready = false;
    const registering = t.listen('navigate', (p) => heard.push(['a', p])).then((u) => ((ready = true), u));
    const other = t.listen('navigate', (p) => heard.push(['b', p]));
    const foreign = await t.listen('navigate', () => heard.push('foreign'), 'notes');
    await settle();
    expect(posted).toEqual([{ kind: 'attach' }]);
    expect(ready).toBe(false);
    expect(document.documentElement.dataset.vexloEvents).toBe('connecting');

    reply({ kind: 'attached' });
    const unlistenA = await registering;
    await other;
    expect(document.documentElement.dataset.vexloEvents).toBe('open');
    reply({ kind: 'event', event: 'navigate', payload: 'settings' });
    reply({ kind: 'event', event: 'clipboard-change', payload: null });
    unlistenA();
    foreign();
    reply({ kind: 'event', event: 'navigate', payload: 'notes' });
    expect(heard).toEqual([
      ['a', 'settings'],
      ['b', 'settings'],
      ['b', 'notes'],
    ]);
  });
});

describe('call bodies', () => {
  it('write half of a surrogate pair as U+FFFD, anywhere in the arguments, and keep every other character', () => {
    const cases = [
      { args: { content: 'a\ud83db' }, body: '{"content":"a\ufffdb"}' },
      { args: { input: { content: ['\ude00x', '😀\ud83d'] } }, body: '{"input":{"content":["\ufffdx","😀\ufffd"]}}' },
      { args: { content: '整 😀 句' }, body: '{"content":"整 😀 句"}' },
    ];
    for (const c of cases) expect(callBody(c.args)).toBe(c.body);
  });
});

describe('transport selection', () => {
  it('uses the web view channel inside the program and the bridge in a browser', async () => {
    const register = vi.fn();
    vi.stubGlobal('window', { location: { search: '?window=passwords&label=passwords' } });
    vi.stubGlobal('navigator', { serviceWorker: { register } });
    const { channel, posted } = fakeChannel();
    vi.stubGlobal('chrome', { webview: channel });
    const inView = await import('./transport');
    void inView.getHostTransport().invoke('get_password_entries', {});
    expect(posted).toEqual([{ kind: 'invoke', id: 1, command: 'get_password_entries', body: '{}' }]);
    await (await import('./serviceWorker')).ensureServiceWorkerControl();
    expect(register).not.toHaveBeenCalled();

    vi.resetModules();
    vi.stubGlobal('chrome', undefined);
    const fetch = vi.fn(async () => new Response('{"ok":true,"value":3}'));
    vi.stubGlobal('fetch', fetch);
    const inBrowser = await import('./transport');
    await expect(inBrowser.getHostTransport().invoke('get_password_entries', {})).resolves.toBe(3);
    expect(fetch).toHaveBeenCalledWith('/ipc/get_password_entries', expect.objectContaining({
      method: 'POST',
      headers: expect.objectContaining({ 'X-Vexlo-Window': 'passwords' }),
      body: '{}',
    }));
  });
});

describe('web view messages as the host writes and reads them', () => {
  it('matches the shared message file', async () => {
    const m = JSON.parse((await import('../../../tests/webview/page_messages.json?raw')).default);
    const { channel, posted, reply } = fakeChannel();
    const t = createWebViewTransport('main', channel);
    const saved = t.invoke(m.call.command, m.call.args);
    expect(posted[0]).toEqual(m.invoke);
    reply(m.answer_ok);
    await expect(saved).resolves.toEqual(m.answer_ok.value);
    const failed = t.invoke(m.call.command, m.call.args);
    reply({ ...m.answer_error, id: 2 });
    await expect(failed).rejects.toBe(m.answer_error.error);

    const heard: unknown[] = [];
    const listening = t.listen(m.event.event, (p) => heard.push(p));
    expect(posted[2]).toEqual(m.attach);
    reply(m.attached);
    await listening;
    reply(m.event);
    expect(heard).toEqual([m.event.payload]);
  });
});
