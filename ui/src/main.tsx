import '@mantine/core/styles.css';
import '@mantine/notifications/styles.css';
import './shell/shell.css';
import { createRoot } from 'react-dom/client';
import { App } from './shell/App';
import { installElectronAPI } from './shell/electronAPI';
import { ensureServiceWorkerControl } from './shell/serviceWorker';
import { installGlobalHandlers, startShell } from './shell/startup';
import { detectWindow } from './shell/windowKind';

// The bridge has turned the token or the one-time code into a cookie by now; keep both out of the
// address bar. A spent code left there would also be what a reload or a restored tab asks with.
function dropCredentialsFromUrl(): void {
  const url = new URL(window.location.href);
  if (!url.searchParams.has('token') && !url.searchParams.has('code')) return;
  url.searchParams.delete('token');
  url.searchParams.delete('code');
  window.history.replaceState(window.history.state, '', url.toString());
}

async function main(): Promise<void> {
  dropCredentialsFromUrl();
  installGlobalHandlers();
  installElectronAPI();
  await ensureServiceWorkerControl();
  const start = detectWindow(window.location.search, window.location.hash);
  startShell(start);
  createRoot(document.getElementById('root')!).render(<App start={start} />);
}

void main();
