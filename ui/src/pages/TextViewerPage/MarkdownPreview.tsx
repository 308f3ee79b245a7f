import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';
import { useComputedColorScheme } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { copyTextToClipboard } from '../../textTools/copy';
import { renderMarkdownPreview } from './markdownPreview';
import 'vditor/dist/index.css';

async function openLink(href: string): Promise<void> {
  const opened = await electronAPI.openExternalLink(href).catch(() => false);
  if (opened === true) notifications.show({ message: '已在浏览器打开链接', color: 'green', autoClose: 1500 });
  else notifications.show({ message: '该链接协议不受支持，未打开', color: 'orange', autoClose: 2500 });
}

// Links leave the page only through the core, which opens http and https in the browser.
function onClick(e: ReactMouseEvent<HTMLDivElement>) {
  const copyButton = (e.target as HTMLElement).closest('.vditor-copy span');
  if (copyButton) {
    const code = copyButton.parentElement?.querySelector('textarea')?.value ?? '';
    void copyTextToClipboard(code, () => notifications.show({ message: '已复制代码', color: 'green', autoClose: 1600 }));
    return;
  }
  const anchor = (e.target as HTMLElement).closest('a');
  if (!anchor || !e.currentTarget.contains(anchor)) return;
  const href = anchor.getAttribute('href') ?? '';
  if (href.startsWith('#')) return;
  e.preventDefault();
  void openLink(href);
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
