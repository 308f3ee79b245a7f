// Plays the program's web view host for a page in Chromium: the page gets a `chrome.webview` channel
// whose messages are carried to the running program the way the host carries them (see
// tests/webview/page_messages.json): calls to its IPC, the window's events back as messages, and the
// scheme origins answered by the program's scheme handlers instead of a service worker.
import type { Page } from 'playwright-core';
import type { Vexlo, WindowLabel } from './harness.ts';

type PageMessage = { kind: 'invoke'; id: number; command: string; body: string } | { kind: 'attach' };

export async function actAsWebViewHost(vexlo: Vexlo, page: Page, label: WindowLabel): Promise<void> {
  const auth = { Authorization: `Bearer ${vexlo.token}` };
  // Messages reach the page in the order the host posts them.
  let delivered: Promise<unknown> = Promise.resolve();
  const deliver = (message: unknown) => {
    delivered = delivered.then(() =>
      page.evaluate((m) => (window as unknown as { __vexloDeliver(m: unknown): void }).__vexloDeliver(m), message).catch(() => {}),
    );
  };

  let attached = false;
  const attach = async () => {
    if (attached) return deliver({ kind: 'attached' });
    attached = true;
    // The page leaves with its view: its events stop and it no longer counts as the window's page.
    const left = new AbortController();
    page.once('close', () => left.abort());
    const response = await fetch(`${vexlo.baseUrl}/events?window=${label}`, { headers: auth, signal: left.signal });
    deliver({ kind: 'attached' });
    const decoder = new TextDecoder();
    let buffered = '';
    let event = '';
    for await (const chunk of response.body as unknown as AsyncIterable<Uint8Array>) {
      buffered += decoder.decode(chunk, { stream: true });
      let nl: number;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl).replace(/\r$/, '');
        buffered = buffered.slice(nl + 1);
        if (line.startsWith('event:')) event = line.slice(6).trim();
        else if (line.startsWith('data:') && event) {
          const data = line.slice(5).trim();
          deliver({ kind: 'event', event, payload: data === '' ? null : JSON.parse(data) });
          event = '';
        }
      }
    }
  };

  await page.exposeBinding('__vexloHostPost', async (_source, message: PageMessage) => {
    if (message.kind === 'attach') return void attach().catch(() => {});
    const response = await fetch(`${vexlo.baseUrl}/ipc/${encodeURIComponent(message.command)}`, {
      method: 'POST',
      headers: { ...auth, 'Content-Type': 'application/json', 'X-Vexlo-Window': label },
      body: message.body,
    });
    const answer = (await response.json()) as { ok: boolean; value?: unknown; error?: unknown };
    deliver(answer.ok ? { kind: 'answer', id: message.id, ok: true, value: answer.value } : { kind: 'answer', id: message.id, ok: false, error: answer.error });
  });

  // As text: the test runner's compiler would add helpers to a function that the page does not have.
  await page.addInitScript(`
    const listeners = new Set();
    window.chrome = window.chrome ?? {};
    window.chrome.webview = {
      // The web view hands messages over as JSON.
      postMessage: (message) => window.__vexloHostPost(JSON.parse(JSON.stringify(message))),
      addEventListener: (type, listener) => type === 'message' && listeners.add(listener),
      removeEventListener: (_type, listener) => listeners.delete(listener),
    };
    window.__vexloDeliver = (data) => listeners.forEach((l) => l({ data }));
  `);

  for (const scheme of ['clip-preview', 'note-media']) {
    await page.route(`http://${scheme}.localhost/**`, async (route) => {
      const url = new URL(route.request().url());
      const response = await fetch(`${vexlo.baseUrl}/scheme/${scheme}${url.pathname}${url.search}`, {
        method: route.request().method(),
        headers: { ...auth, ...(route.request().headers().range ? { Range: route.request().headers().range } : {}) },
      });
      await route.fulfill({ status: response.status, headers: Object.fromEntries([...(response.headers as unknown as Iterable<[string, string]>)]), body: Buffer.from(await response.arrayBuffer()) });
    });
  }
}
