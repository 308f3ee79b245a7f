import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';
import { useComputedColorScheme } from '@mantine/core';
import { useSettingsStore } from '../../shell/settingsStore';
import { handleMarkdownClick } from '../../markdown/markdownClicks';
import { renderMarkdownPreview } from './markdownPreview';
import 'vditor/dist/index.css';
import '../../markdown/markdownTables.css';

// Links leave the page only through the core, which opens http and https in the browser.
function onClick(e: ReactMouseEvent<HTMLDivElement>) {
  handleMarkdownClick(e);
}

export function MarkdownPreview({ text }: { text: string }) {
  const holder = useRef<HTMLDivElement>(null);
  const dark = useComputedColorScheme('light') === 'dark';
  const theme = useSettingsStore((s) => s.theme);

  useEffect(() => {
    const box = holder.current;
    if (!box) return;
    // Each render writes into its own element, so a slower earlier one cannot overwrite a newer one.
    const target = document.createElement('div');
    box.replaceChildren(target);
    renderMarkdownPreview(target, text, { dark, theme }).catch((e: unknown) => {
      target.replaceChildren();
      console.error('Markdown 渲染失败:', e);
    });
    return () => target.remove();
  }, [text, dark, theme]);

  return <div ref={holder} className="tv-markdown-rendered" onClick={onClick} />;
}
