import { describe, expect, it } from 'vitest';
import { windowFrameStyle } from './themes';
import { detectWindow } from './windowKind';

describe('detectWindow', () => {
  it.each([
    ['', '#/', { fixedPage: null, secondary: false }],
    ['', '', { fixedPage: null, secondary: false }],
    ['', '#/settings', { fixedPage: null, secondary: false }],
    ['?label=notes', '#/notes-window', { fixedPage: null, secondary: true }],
    ['', '#/text-viewer', { fixedPage: null, secondary: true }],
    ['?window=diagnostics', '#/diagnostics', { fixedPage: 'diagnostics', secondary: true }],
    ['?window=diagnostics', '#/', { fixedPage: 'diagnostics', secondary: true }],
    ['?window=passwords&label=passwords', '#/passwords-window', { fixedPage: 'passwords-window', secondary: true }],
    ['?window=other', '#/', { fixedPage: null, secondary: true }],
  ])('%s %s', (search, hash, expected) => {
    expect(detectWindow(search, hash)).toEqual(expected);
  });
});

describe('windowFrameStyle', () => {
  it.each([
    ['system', 'dark', 92, 'rgba(32, 32, 32, 0.92)', '1px solid rgba(255,255,255,0.08)'],
    ['light', 'light', 5, 'rgba(243, 243, 243, 0.2)', '1px solid rgba(0,0,0,0.06)'],
    ['night', 'dark', 150, 'rgba(46, 52, 64, 1)', '1px solid rgba(136, 192, 208, 0.22)'],
    ['mint', 'light', 60, 'rgba(214, 240, 226, 0.6)', '1px solid rgba(47, 158, 111, 0.25)'],
  ] as const)('%s under %s at %d%%', (theme, scheme, opacity, background, border) => {
    expect(windowFrameStyle(theme, scheme, opacity)).toEqual({ background, border });
  });
});
