import { useEffect, useRef, useState } from 'react';
import { useComputedColorScheme } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import Vditor from 'vditor';
import 'vditor/dist/index.css';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { vditorCdn, vditorHljsStyle } from '../../shell/vditor';
import { ImageLightbox } from './ImageLightbox';
import { encodeBase64, imageAltFromFileName } from './noteText';

export const NOTE_MEDIA_URL_PREFIX = 'http://note-media.localhost/';
const MAX_IMAGE_BYTES = 33_554_432;
const ACCEPTED_IMAGES = 'image/png,image/jpeg,image/gif,image/webp,image/bmp';
const SURFACE = '.vditor-ir .vditor-reset';
const IMAGE_ICON =
  '<svg viewBox="0 0 24 24"><path d="M21 19V5c0-1.1-.9-2-2-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2zM8.5 13.5l2.5 3.01L14.5 12l4.5 6H5l3.5-4.5z"/></svg>';

let iconScript: { element: HTMLElement; loaded: Promise<void> } | null = null;

// The toolbar icons are a script of the editor's own; it must be there before the editor draws, or the
// editor inlines it (which the page's script policy refuses). A destroyed editor removes the element.
export function ensureVditorIcons(): Promise<void> {
  const existing = document.getElementById('vditorIconScript');
  if (existing) return iconScript?.element === existing ? iconScript.loaded : Promise.resolve();
  const script = document.createElement('script');
  script.id = 'vditorIconScript';
  script.src = `${vditorCdn()}/dist/js/icons/ant.js`;
  const loaded = new Promise<void>((resolve) => {
    script.onload = () => resolve();
    script.onerror = () => resolve();
  });
  iconScript = { element: script, loaded };
  document.head.appendChild(script);
  return loaded;
}

function imageFiles(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files = Array.from(data.files).filter((f) => f.type.startsWith('image/'));
  if (files.length > 0) return files;
  return Array.from(data.items)
    .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
    .map((item) => item.getAsFile())
    .filter((f): f is File => f !== null);
}

function focusSurface(host: HTMLElement | null): void {
  host?.querySelector<HTMLElement>(SURFACE)?.focus();
}

function typingElsewhere(): boolean {
  const tag = document.activeElement?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

interface Props {
  content: string;
  onChange(markdown: string): void;
  // Receives a reader of the editor's current text (null while it is not built).
  bindReader?(read: ((pageText: string) => string | null) | null): void;
}

export function NoteEditorHost({ content, onChange, bindReader }: Props) {
  const hostRef = useRef<HTMLDivElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const editorRef = useRef<Vditor | null>(null);
  const readyRef = useRef(false);
  const contentRef = useRef(content);
  // The text the page and the editor last agreed on, and whether the user typed since.
  const syncedRef = useRef(content);
  const unreportedRef = useRef(false);
  const report = (value: string) => {
    syncedRef.current = value;
    unreportedRef.current = false;
    onChangeRef.current(value);
  };
  const applied = (value: string) => {
    syncedRef.current = value;
    unreportedRef.current = false;
  };
  const onChangeRef = useRef(onChange);
  contentRef.current = content;
  onChangeRef.current = onChange;
  const [lightbox, setLightbox] = useState<{ src: string; alt: string } | null>(null);
  const theme = useSettingsStore((s) => s.theme);
  const dark = useComputedColorScheme('light') === 'dark';

  const insertImages = async (files: File[]) => {
    const editor = editorRef.current;
    if (!editor || !readyRef.current) return;
    const links: string[] = [];
    const failed: string[] = [];
    const skipped: string[] = [];
    for (const file of files) {
      if (!file.type.startsWith('image/')) {
        skipped.push(file.name || '未命名文件');
        continue;
      }
      if (file.size > MAX_IMAGE_BYTES) {
        skipped.push(`${file.name || '图片'}（超过 32MB）`);
        continue;
      }
      try {
        const dataBase64 = encodeBase64(new Uint8Array(await file.arrayBuffer()));
        const url: string = await electronAPI.saveNoteImage({ dataBase64 });
        links.push(`![${imageAltFromFileName(file.name)}](${url})`);
      } catch (e) {
        console.error('插入便签图片失败:', e);
        failed.push(file.name || '图片');
      }
    }
    if (links.length > 0 && editorRef.current === editor) {
      editor.insertValue(`\n${links.join('\n\n')}\n`);
      const value = editor.getValue();
      if (value !== contentRef.current) report(value);
      focusSurface(hostRef.current);
    }
    if (failed.length > 0) {
      notifications.show({
        color: 'red',
        title: '便签图片插入失败',
        message: `未能保存 ${failed.length} 张图片：${failed.join('、')}。请重试或检查数据目录。`,
        autoClose: 5000,
      });
    }
    if (skipped.length > 0) {
      notifications.show({
        color: 'orange',
        title: '已跳过部分文件',
        message: `仅支持 PNG / JPG / GIF / WEBP / BMP 且不超过 32MB：${skipped.join('、')}`,
        autoClose: 5000,
      });
    }
  };
  const insertImagesRef = useRef(insertImages);
  insertImagesRef.current = insertImages;

  // A new editor for each colour scheme and theme: its styles are chosen when it is built.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    let removed = false;
    let focusTimer: ReturnType<typeof setTimeout> | null = null;
    void ensureVditorIcons().then(() => {
      if (removed) return;
      const editor = new Vditor(host, {
        mode: 'ir',
        value: contentRef.current,
        lang: 'zh_CN',
        cdn: vditorCdn(),
        theme: dark ? 'dark' : 'classic',
        height: '100%',
        placeholder: '输入 Markdown，语法完成即实时预览…',
        tab: '  ',
        cache: { enable: false },
        counter: { enable: false },
        preview: {
          delay: 50,
          theme: { current: dark ? 'dark' : 'light', path: `${vditorCdn()}/dist/css/content-theme` },
          hljs: { enable: true, style: vditorHljsStyle(theme, dark) },
          markdown: { sanitize: true },
        },
        toolbar: [
          'headings',
          'bold',
          'italic',
          'strike',
          '|',
          'ordered-list',
          'list',
          'check',
          '|',
          'quote',
          'code',
          'inline-code',
          'line',
          '|',
          {
            name: 'insert-note-image',
            tip: '插入图片（也可直接粘贴 / 拖入图片文件）',
            tipPosition: 'ne',
            icon: IMAGE_ICON,
            click: () => fileRef.current?.click(),
          },
        ],
        input: report,
        after: () => {
          if (removed) return;
          readyRef.current = true;
          if (editor.getValue() !== contentRef.current) editor.setValue(contentRef.current);
          applied(contentRef.current);
          focusSurface(host);
          focusTimer = setTimeout(() => {
            const surface = host.querySelector<HTMLElement>(SURFACE);
            if (removed || !surface || document.activeElement === surface || typingElsewhere()) return;
            surface.focus();
          }, 120);
        },
      });
      editorRef.current = editor;
    });
    return () => {
      removed = true;
      if (focusTimer !== null) clearTimeout(focusTimer);
      readyRef.current = false;
      const editor = editorRef.current;
      editorRef.current = null;
      try {
        editor?.destroy();
      } catch {
        // An editor torn down before it finished building has nothing more to release.
      }
    };
  }, [dark, theme]);

  useEffect(() => {
    if (!bindReader) return;
    // Only typing not yet reported, and only while the editor still shows the text the page holds (not
    // the previous note's during a switch).
    bindReader((pageText) => {
      const editor = editorRef.current;
      if (!editor || !readyRef.current || !unreportedRef.current || syncedRef.current !== pageText) return null;
      const value = editor.getValue();
      applied(value);
      return value;
    });
    return () => bindReader(null);
  }, [bindReader]);

  // Keeps the editor in step with the text the page wants shown.
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || !readyRef.current) return;
    if (editor.getValue() === content) return applied(content);
    editor.setValue(content);
    applied(content);
    if (!typingElsewhere()) focusSurface(hostRef.current);
  }, [content]);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const onPaste = (e: ClipboardEvent) => {
      if ((e.clipboardData?.getData('text/plain') ?? '') !== '') return;
      const files = imageFiles(e.clipboardData);
      if (files.length === 0) return;
      e.preventDefault();
      e.stopPropagation();
      void insertImagesRef.current(files);
    };
    const onDrop = (e: DragEvent) => {
      if (imageFiles(e.dataTransfer).length === 0) return;
      e.preventDefault();
      e.stopPropagation();
      // The other dropped files go along so the user is told they were skipped.
      void insertImagesRef.current(Array.from(e.dataTransfer?.files ?? []));
    };
    const onInput = () => {
      unreportedRef.current = true;
    };
    const onClick = (e: MouseEvent) => {
      const target = e.target;
      if (!(target instanceof HTMLImageElement)) return;
      const src = target.currentSrc || target.src;
      if (!src.startsWith(NOTE_MEDIA_URL_PREFIX)) return;
      e.preventDefault();
      e.stopPropagation();
      setLightbox({ src, alt: target.alt });
    };
    host.addEventListener('paste', onPaste, true);
    host.addEventListener('drop', onDrop, true);
    host.addEventListener('click', onClick, true);
    host.addEventListener('input', onInput, true);
    return () => {
      host.removeEventListener('input', onInput, true);
      host.removeEventListener('paste', onPaste, true);
      host.removeEventListener('drop', onDrop, true);
      host.removeEventListener('click', onClick, true);
    };
  }, []);

  return (
    <>
      <div ref={hostRef} className="vditor-host selectable" data-testid="note-editor" />
      <input
        ref={fileRef}
        type="file"
        accept={ACCEPTED_IMAGES}
        multiple
        hidden
        onChange={(e) => {
          const files = Array.from(e.currentTarget.files ?? []);
          e.currentTarget.value = '';
          if (files.length > 0) void insertImages(files);
        }}
      />
      {lightbox && <ImageLightbox src={lightbox.src} alt={lightbox.alt} onClose={() => setLightbox(null)} />}
    </>
  );
}
