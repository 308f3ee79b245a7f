import { lazy, Suspense, useMemo, type ReactNode } from 'react';
import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { HashRouter, Navigate, Route, Routes, useLocation } from 'react-router';
import { DragPasteHint } from '../pages/MainPanel/DragPasteHint';
import MainPanel from '../pages/MainPanel/MainPanel';
import { ErrorBoundary } from './ErrorBoundary';
import { detachNotes, usePanelStore } from './panelStore';
import { useSettingsStore } from './settingsStore';
import { mantineTheme, themeSpec } from './themes';
import type { WindowStart } from './windowKind';
import { UpdateDialog } from './update/UpdateDialog';
import { WindowFrame } from './WindowFrame';

const SettingsPage = lazy(() => import('../pages/SettingsPage/SettingsPage'));
const NotesWindowPage = lazy(() => import('../pages/NotesWindowPage/NotesWindowPage'));
const TextViewerPage = lazy(() => import('../pages/TextViewerPage/TextViewerPage'));
const DiagnosticsPage = lazy(() => import('../pages/DiagnosticsPage/DiagnosticsPage'));
const PasswordsWindowPage = lazy(() => import('../pages/PasswordsWindowPage/PasswordsWindowPage'));

// The update dialog and the drag-paste overlay mount here on every page but the diagnostics page.
function GlobalOverlays() {
  return (
    <>
      <DragPasteHint />
      <UpdateDialog />
    </>
  );
}

function MainPanelRoute() {
  const notesDetached = usePanelStore((s) => s.notesDetached);
  return <MainPanel notesDetached={notesDetached} onDetachNotes={() => void detachNotes()} />;
}

// The settings page opens over the panel, which stays mounted (lists, scroll offsets, the notes editor)
// so that coming back draws nothing anew.
function KeptPanel({ shown }: { shown: boolean }) {
  return (
    <div className={shown ? 'vx-kept-panel' : 'vx-kept-panel is-hidden'}>
      <MainPanelRoute />
    </div>
  );
}

function Pages({ start }: { start: WindowStart }) {
  const { pathname } = useLocation();
  const diagnostics = start.fixedPage === 'diagnostics' || (start.fixedPage === null && pathname === '/diagnostics');
  let panel: ReactNode = null;
  let content: ReactNode;
  if (start.fixedPage === 'diagnostics') content = <DiagnosticsPage />;
  else if (start.fixedPage === 'passwords-window') content = <PasswordsWindowPage />;
  else {
    if (pathname === '/' || pathname === '/settings') panel = <KeptPanel shown={pathname === '/'} />;
    content = (
      <Routes>
        <Route path="/" element={null} />
        <Route path="/settings" element={<SettingsPage />} />
        <Route path="/notes-window" element={<NotesWindowPage />} />
        <Route path="/text-viewer" element={<TextViewerPage />} />
        <Route path="/diagnostics" element={<DiagnosticsPage />} />
        <Route path="/passwords-window" element={<PasswordsWindowPage />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    );
  }
  return (
    <>
      {panel}
      <Suspense fallback={null}>{content}</Suspense>
      {!diagnostics && <GlobalOverlays />}
    </>
  );
}

// Toasts go where they cover no controls: the passwords window keeps its title bar, search box and
// close button at the top and the editor's buttons at the bottom right.
function toastPlacement(start: WindowStart) {
  return start.fixedPage === 'passwords-window'
    ? ({ position: 'bottom-left', containerWidth: 300 } as const)
    : ({ position: 'top-center' } as const);
}

export function App({ start }: { start: WindowStart }) {
  const theme = useSettingsStore((s) => s.theme);
  const mantine = useMemo(() => mantineTheme(theme), [theme]);
  const scheme = themeSpec(theme).scheme;
  return (
    <ErrorBoundary>
      <MantineProvider theme={mantine} defaultColorScheme="auto" forceColorScheme={scheme === 'auto' ? undefined : scheme}>
        <Notifications {...toastPlacement(start)} limit={3} />
        <HashRouter>
          <WindowFrame>
            <Pages start={start} />
          </WindowFrame>
        </HashRouter>
      </MantineProvider>
    </ErrorBoundary>
  );
}
