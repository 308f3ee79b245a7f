// The Markdown editor and its static previews load their engine and assets from files shipped with the
// program (copied into the build under vendor/vditor), never from a network.

export const VDITOR_CDN = 'vendor/vditor';

// The resource root as an absolute URL of this page's origin, for Vditor's `cdn` option.
export function vditorCdn(): string {
  return new URL(VDITOR_CDN, document.baseURI).href.replace(/\/$/, '');
}

// Code-block style: "nord" for the night theme, else by colour scheme.
export function vditorHljsStyle(themeName: string, dark: boolean): string {
  if (themeName === 'night') return 'nord';
  return dark ? 'github-dark' : 'github';
}
