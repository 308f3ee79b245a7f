import '@mantine/core/styles.css';
import '@mantine/notifications/styles.css';
import './shell/shell.css';
import { createRoot } from 'react-dom/client';
import { App } from './shell/App';
import { installElectronAPI } from './shell/electronAPI';
import { ensureServiceWorkerControl } from './shell/serviceWorker';
import { installGlobalHandlers, startShell } from './shell/startup';
import { detectWindow } from './shell/windowKind';

// The bridge has turned the token into a cookie by now; keep it out of the address bar.
function dropTokenFromUrl(): void {
  const url = new URL(window.location.href);
  if (!url.searchParams.has('token')) return;
  url.searchParams.delete('token');
  window.history.replaceState(window.history.state, '', url.toString());
}

async function main(): Promise<void> {
  dropTokenFromUrl();
  installGlobalHandlers();
  installElectronAPI();
  await ensureServiceWorkerControl();
  const start = detectWindow(window.location.search, window.location.hash);
  startShell(start);
  createRoot(document.getElementById('root')!).render(<App start={start} />);
}

void main();
