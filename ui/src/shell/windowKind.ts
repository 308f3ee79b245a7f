// What a window shows is decided once, from the URL it was opened with.

export type FixedPage = 'diagnostics' | 'passwords-window';

export interface WindowStart {
  // A page chosen by the query, whatever the hash says.
  fixedPage: FixedPage | null;
  // Side windows leave the panel's duties (history events, navigate, tab reports) to the panel.
  secondary: boolean;
}

const SECONDARY_HASHES = ['#/notes-window', '#/text-viewer', '#/diagnostics', '#/passwords-window'];

export function detectWindow(search: string, hash: string): WindowStart {
  const named = new URLSearchParams(search).get('window');
  const fixedPage: FixedPage | null = named === 'diagnostics' ? 'diagnostics' : named === 'passwords' ? 'passwords-window' : null;
  const secondary = named !== null || SECONDARY_HASHES.some((prefix) => hash.startsWith(prefix));
  return { fixedPage, secondary };
}
