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
      // The engine fails outright on some Markdown: the text is shown as it is, with why.
      const why = document.createElement('p');
      why.className = 'tv-markdown-failed';
      why.setAttribute('role', 'note');
      why.textContent = 'Markdown 引擎无法解析这段文本，无法渲染，以下按原文显示。';
      const source = document.createElement('pre');
      source.className = 'tv-markdown-source';
      source.textContent = text;
      target.replaceChildren(why, source);
      console.warn('Markdown 渲染失败:', e);
    });
    return () => target.remove();
  }, [text, dark, theme]);

  return <div ref={holder} className="tv-markdown-rendered" onClick={onClick} />;
}
