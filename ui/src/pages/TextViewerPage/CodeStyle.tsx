// The highlighter's colours for the theme shown: light colours stay unreadable on a dark page.
import { useComputedColorScheme } from '@mantine/core';
import github from 'highlight.js/styles/github.css?inline';
import githubDark from 'highlight.js/styles/github-dark.css?inline';
import nord from 'highlight.js/styles/nord.css?inline';
import { useSettingsStore } from '../../shell/settingsStore';

const STYLES = { github, 'github-dark': githubDark, nord } as const;
export type CodeStyleName = keyof typeof STYLES;

// The same choice as the rendered Markdown's code: "nord" for the night theme, else by colour scheme.
export function codeStyleName(theme: string, scheme: 'light' | 'dark'): CodeStyleName {
  if (theme === 'night') return 'nord';
  return scheme === 'dark' ? 'github-dark' : 'github';
}

export function useCodeStyleName(): CodeStyleName {
  const theme = useSettingsStore((s) => s.theme);
  const scheme = useComputedColorScheme('light');
  return codeStyleName(theme, scheme);
}

export function CodeStyle() {
  const name = useCodeStyleName();
  return <style data-code-style={name}>{STYLES[name]}</style>;
}
