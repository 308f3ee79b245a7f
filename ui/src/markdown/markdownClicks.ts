// Clicks inside rendered Markdown (the note editor, the text viewer, Markdown file cards): a code block's
// copy button copies through the core, and a link opens through the core in the browser, never in the
// page itself or in a popup of it.
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../shell/electronAPI';
import { copyTextToClipboard } from '../textTools/copy';
import { copyCodeOfButton } from './noteHtml';

export async function openMarkdownLink(href: string): Promise<void> {
  const opened = await electronAPI.openExternalLink(href).catch(() => false);
  if (opened === true) notifications.show({ message: '已在浏览器打开链接', color: 'green', autoClose: 1500 });
  else notifications.show({ message: '该链接协议不受支持，未打开', color: 'orange', autoClose: 2500 });
}

export function copyCode(code: string): void {
  void copyTextToClipboard(code, () => notifications.show({ message: '已复制代码', color: 'green', autoClose: 1600 }));
}

// Handles a click on a copy button or a link; answers whether it did. Links to a place in the page ("#…")
// are left alone unless `allLinks`: the editor follows no link of its own.
export function handleMarkdownClick(e: Pick<MouseEvent, 'target' | 'preventDefault' | 'stopPropagation'>, allLinks = false): boolean {
  const code = copyCodeOfButton(e.target);
  if (code !== null) {
    e.preventDefault();
    e.stopPropagation();
    copyCode(code);
    return true;
  }
  const anchor = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!anchor) return false;
  const href = anchor.getAttribute('href') ?? '';
  if (href.startsWith('#') && !allLinks) return false;
  e.preventDefault();
  e.stopPropagation();
  if (!href.startsWith('#')) void openMarkdownLink(href);
  return true;
}
