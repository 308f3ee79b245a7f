import type { ReactNode } from 'react';
import { useColorScheme } from '@mantine/hooks';
import { useSettingsStore } from './settingsStore';
import { themeSpec, windowFrameStyle } from './themes';

export function WindowFrame({ children }: { children: ReactNode }) {
  const theme = useSettingsStore((s) => s.theme);
  const opacity = useSettingsStore((s) => s.windowBgOpacity);
  const systemScheme = useColorScheme('light');
  const scheme = themeSpec(theme).scheme;
  const { background, border } = windowFrameStyle(theme, scheme === 'auto' ? systemScheme : scheme, opacity);
  return (
    <div className="vx-window" style={{ background, border }}>
      {children}
    </div>
  );
}
