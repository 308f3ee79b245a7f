// Scheme URLs (clip-preview / note-media on .localhost) only load while the service worker controls
// the page, so the first render waits for that. Inside the program's web view the host answers those
// URLs itself and no worker is needed.
import { findWebViewChannel } from './transport';

const RELOAD_MARK = 'vexlo.sw-reloaded';
const CLAIM_WAIT_MS = 5000;

export async function ensureServiceWorkerControl(): Promise<void> {
  if (findWebViewChannel()) return;
  const container = navigator.serviceWorker;
  if (!container) {
    console.error('[sw] service workers are not available; scheme URLs will not load');
    return;
  }
  try {
    await container.register('/sw.js', { scope: '/' });
  } catch (e) {
    console.error('[sw] registration failed:', e);
    return;
  }
  if (container.controller) {
    sessionStorage.removeItem(RELOAD_MARK);
    return;
  }
  const controlled = new Promise<boolean>((resolve) => {
    container.addEventListener('controllerchange', () => resolve(true), { once: true });
    setTimeout(() => resolve(false), CLAIM_WAIT_MS);
  });
  // A page loaded without a controller (first start, hard reload) asks the active worker to claim it.
  void container.ready.then((reg) => reg.active?.postMessage('claim'));
  if ((await controlled) || container.controller) {
    sessionStorage.removeItem(RELOAD_MARK);
    return;
  }
  if (!sessionStorage.getItem(RELOAD_MARK)) {
    sessionStorage.setItem(RELOAD_MARK, '1');
    window.location.reload();
    await new Promise(() => {});
  }
  console.error('[sw] the page is not controlled; scheme URLs will not load');
}
