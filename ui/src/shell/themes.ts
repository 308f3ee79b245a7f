import { createTheme, type MantineColorsTuple, type MantineThemeOverride } from '@mantine/core';

export type ThemeName = 'system' | 'light' | 'dark' | 'mint' | 'paper' | 'morandi' | 'night' | 'sakura';
export type SchemeChoice = 'auto' | 'light' | 'dark';
type Rgb = readonly [number, number, number];

export const PALETTES: Record<'paper' | 'morandi' | 'night' | 'sakura', MantineColorsTuple> = {
  paper: ['#fbf6ec', '#f5ecda', '#eee0c2', '#e3cda0', '#d6b87e', '#c89a56', '#b07d3a', '#96682f', '#7a5426', '#5e401d'],
  morandi: ['#f6f8fa', '#edf0f4', '#dfe4ea', '#ccd4de', '#b3bdcc', '#97a4b6', '#7c8ba1', '#67768c', '#525f72', '#3e4857'],
  night: ['#f4fbfd', '#e6f5fa', '#d5eff6', '#bde7f1', '#a4ddeb', '#9bd4e6', '#92cbdf', '#8cc5d8', '#88c0d0', '#6da2b5'],
  sakura: ['#fff5f8', '#ffe9f0', '#ffd9e4', '#ffc0d3', '#ffa3bf', '#f97fa6', '#e75480', '#cd4670', '#a9395c', '#852c47'],
};

interface ThemeSpec {
  scheme: SchemeChoice;
  primary: string;
  autoContrast?: boolean;
  // Absent: taken from the colour scheme in effect.
  background?: Rgb;
  border?: string;
}

export const THEMES: Record<ThemeName, ThemeSpec> = {
  system: { scheme: 'auto', primary: 'blue' },
  light: { scheme: 'light', primary: 'blue' },
  dark: { scheme: 'dark', primary: 'blue' },
  mint: { scheme: 'light', primary: 'green', background: [214, 240, 226], border: 'rgba(47, 158, 111, 0.25)' },
  paper: { scheme: 'light', primary: 'paper', background: [244, 237, 225], border: 'rgba(176, 125, 58, 0.28)' },
  morandi: { scheme: 'light', primary: 'morandi', background: [232, 234, 237], border: 'rgba(124, 139, 161, 0.3)' },
  night: { scheme: 'dark', primary: 'night', autoContrast: true, background: [46, 52, 64], border: 'rgba(136, 192, 208, 0.22)' },
  sakura: { scheme: 'light', primary: 'sakura', background: [255, 240, 245], border: 'rgba(231, 84, 128, 0.28)' },
};

const SCHEME_FRAME: Record<'light' | 'dark', { background: Rgb; border: string }> = {
  dark: { background: [32, 32, 32], border: 'rgba(255,255,255,0.08)' },
  light: { background: [243, 243, 243], border: 'rgba(0,0,0,0.06)' },
};

export function themeSpec(name: string): ThemeSpec {
  return THEMES[name as ThemeName] ?? THEMES.system;
}

export function mantineTheme(name: string): MantineThemeOverride {
  const theme = themeSpec(name);
  return createTheme({
    fontFamily: '-apple-system, BlinkMacSystemFont, Segoe UI, Roboto, Helvetica, Arial, sans-serif',
    defaultRadius: 'md',
    primaryColor: theme.primary,
    autoContrast: theme.autoContrast ?? false,
    colors: PALETTES,
  });
}

// The window's background and border for a theme under the colour scheme actually shown.
export function windowFrameStyle(name: string, computedScheme: 'light' | 'dark', opacityPercent: number) {
  const theme = themeSpec(name);
  const byScheme = SCHEME_FRAME[computedScheme];
  const [r, g, b] = theme.background ?? byScheme.background;
  const clamped = Number.isFinite(opacityPercent) ? Math.min(100, Math.max(20, opacityPercent)) : 100;
  return {
    background: `rgba(${r}, ${g}, ${b}, ${clamped / 100})`,
    border: `1px solid ${theme.border ?? byScheme.border}`,
  };
}
