import { useEffect, useRef, useState } from 'react';
import { useComputedColorScheme } from '@mantine/core';
import Vditor from 'vditor';
import 'vditor/dist/index.css';
import '../../markdown/markdownTables.css';
import { handleMarkdownClick, openMarkdownLink } from '../../markdown/markdownClicks';
import { useSettingsStore } from '../../shell/settingsStore';
import { vditorCdn, vditorHljsStyle } from '../../shell/vditor';
import { moveCaretToEnd } from './caretEnd';
import { cleanLuteFactory, engineReads, onEngineFailure, surfaceForReading } from './editorHtml';
import { cacheSurfaceMarkdown, type SurfaceMarkdown } from './editorMarkdown';
import { engineSettings } from './engineSettings';
import { warmUpReader } from './engineWarmUp';
import { EditorLoading } from './EditorLoading';
import { installUndo } from './editorUndo';
import { ImageFileInput } from './ImageFileInput';
import { ImageLightbox } from './ImageLightbox';
import { IMAGE_BUTTON_TIP, imageFiles, imageLinksText, storeNoteImages } from './noteImages';
import { installPlainTyping, isReplayedInput, type PlainTyping } from './plainTyping';
import { PLAIN_EDITOR_CHARS } from './plainText';
import { readSurfaceElsewhere, startSurfaceReader } from './surfaceReader';
import { ToolbarOverflow } from './ToolbarOverflow';

export const NOTE_MEDIA_URL_PREFIX = 'http://note-media.localhost/';
const SURFACE = '.vditor-ir .vditor-reset';
const IMAGE_ICON =
  '<svg viewBox="0 0 24 24"><path d="M21 19V5c0-1.1-.9-2-2-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2zM8.5 13.5l2.5 3.01L14.5 12l4.5 6H5l3.5-4.5z"/></svg>';

const scripts = new Map<string, { element: HTMLElement; loaded: Promise<void> }>();

// Adds one of the editor's own scripts under the id the editor looks for, so that it finds it there
// instead of adding (or, for the icons, inlining) its own; resolves when it loaded or failed. A destroyed
// editor removes the icon script, which is then added again.
function ensureScript(id: string, path: string): Promise<void> {
  const existing = document.getElementById(id);
  if (existing) return scripts.get(id)?.element === existing ? scripts.get(id)!.loaded : Promise.resolve();
  const script = document.createElement('script');
  script.id = id;
  script.src = `${vditorCdn()}/${path}`;
  const loaded = new Promise<void>((resolve) => {
    script.onload = () => resolve();
    script.onerror = () => resolve();
  });
  scripts.set(id, { element: script, loaded });
  document.head.appendChild(script);
  return loaded;
}

export function ensureVditorIcons(): Promise<void> {
  return ensureScript('vditorIconScript', 'dist/js/icons/ant.js');
}

const ENGINE_SCRIPT = 'dist/js/lute/lute.min.js';

// The Markdown engine, made to clean the HTML it builds for the editing surface before the editor is
// created (the editor then finds the engine in place and uses it).
function ensureCleanEngine(): Promise<void> {
  return ensureScript('vditorLuteScript', ENGINE_SCRIPT).then(() => {
    const factory = (window as { Lute?: Parameters<typeof cleanLuteFactory>[0] }).Lute;
    if (!factory) throw new Error('Markdown 引擎未能加载');
    cleanLuteFactory(factory);
  });
}

// Starts loading what the editor needs, so that it is there (or on its way) when a note opens.
export function preloadEditor(): void {
  void ensureVditorIcons();
  void ensureCleanEngine().catch(() => {});
}

// After every key the editor rebuilds the table of contents of a "[ToC]" block from all headings of the
// note (and renumbers their ids), whether or not the note has such a block; in a long note that is most
// of a key's cost. It is rebuilt only when a block needs it.
function keepTocCheap(editor: Vditor): void {
  const outline = editor.vditor.outline;
  const render = outline.render.bind(outline);
  outline.render = (vditor: typeof editor.vditor) =>
    vditor.ir?.element.querySelector('[data-type="toc-block"]') ? render(vditor) : '';
}

// Reads the surface of a note as opened in the worker, with the editor engine's settings and the HTML as
// its reader gets it, so that the answer is the one the editor's engine would give. It is sent once the
// opened text has been drawn: preparing and sending it is a few milliseconds more of the opening's task.
function surfaceReaderFor(lute: object): (html: string) => Promise<string> {
  return async (html) => {
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const settings = engineSettings(lute);
    if (!settings) throw new Error('引擎设置未知');
    return readSurfaceElsewhere(surfaceForReading(html), settings);
  };
}

// Once the editor has taken in a whole text (built with it, or set to it with its history cleared), its
// pause timer reads the whole surface back into Markdown only to throw it away (the text is not reported)
// and to record the history's first entry, which clearing the history has just recorded. In a long note
// that reading is the longest task of an opening, coming just as the text shows and the user starts to
// scroll; the page's own reading of the opened text is made when an edit first needs it.
function skipReadBack(editor: Vditor): void {
  const ir = editor.vditor.ir;
  if (ir) clearTimeout(ir.processTimeoutId);
}

// Marks a paste this host passes on to the editor in a changed form, so that it is not looked at again.
const REPLAYED = Symbol('replayed paste');

function focusSurface(host: HTMLElement | null): void {
  host?.querySelector<HTMLElement>(SURFACE)?.focus();
}

function typingElsewhere(): boolean {
  const tag = document.activeElement?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

interface Props {
  content: string;
  // The editor's full Markdown, reported by the editor after its own pause.
  onChange(markdown: string): void;
  // Each edit as the user makes it (typing, pasting, dropping), before the editor reports the text.
  onEdit?(): void;
  // Receives a reader of the editor's current text (null while it is not built).
  bindReader?(read: ((pageText: string) => string | null) | null): void;
  // Whether an input method's composition is under way in the editor.
  onComposing?(active: boolean): void;
  // The editor shows `shown` as opened, unedited; `read` gives the editor's Markdown of it (converted
  // when first asked).
  onOpened?(shown: string, read: () => string): void;
  // Changes whenever the page sets `content` to a note's text anew, even to the text the editor shows.
  opening?: number;
  // A paste that would take the note past what the editor takes in one short task, or that the engine
  // cannot read (`unreadable`): the editor's Markdown with `mark` at the caret, and the pasted text, for
  // the page to go on as plain text.
  onLargePaste?(marked: string, mark: string, pasted: string, unreadable: boolean): void;
  // The engine failed on the note's Markdown (the editor shows nothing of it): the page goes on as plain
  // text, from the editor's text where the failure came while editing (null: from the page's own text).
  onUnreadable?(text: string | null): void;
}

export function NoteEditorHost({ content, onChange, onEdit, bindReader, onComposing, onOpened, opening, onLargePaste, onUnreadable }: Props) {
  const hostRef = useRef<HTMLDivElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const editorRef = useRef<Vditor | null>(null);
  const typingRef = useRef<PlainTyping | null>(null);
  const readyRef = useRef(false);
  const [ready, setReady] = useState(false);
  const [toolbar, setToolbar] = useState<HTMLElement | null>(null);
  const contentRef = useRef(content);
  // The text the page and the editor last agreed on, and whether the user typed since.
  const syncedRef = useRef(content);
  const unreportedRef = useRef(false);
  // While a word is being chosen in an input method the editor holds its raw letters (ni'hao): its text
  // is then the one from before the composition, read when it started.
  const composingRef = useRef(false);
  const beforeCompositionRef = useRef<string | null>(null);
  const onChangeRef = useRef(onChange);
  const onEditRef = useRef(onEdit);
  const onComposingRef = useRef(onComposing);
  const onOpenedRef = useRef(onOpened);
  const onLargePasteRef = useRef(onLargePaste);
  const handedOverRef = useRef(false);
  onLargePasteRef.current = onLargePaste;
  const onUnreadableRef = useRef(onUnreadable);
  onUnreadableRef.current = onUnreadable;
  // While the editor takes in a text the page set (a failure then is the page's text, not an edit).
  const settingRef = useRef(false);
  const markdownRef = useRef<SurfaceMarkdown | null>(null);
  // Reads a piece of the surface with the editor's engine (none while the editor is not built), and stops
  // the reading of the opened note's pieces under way.
  const readPieceRef = useRef<((html: string) => unknown) | null>(null);
  const stopWarmUpRef = useRef<(() => void) | null>(null);
  const stopWarmUp = () => {
    stopWarmUpRef.current?.();
    stopWarmUpRef.current = null;
  };
  // The page's opening of the text the editor last started over from, and its latest.
  const openingRef = useRef(opening);
  const latestOpeningRef = useRef(opening);
  latestOpeningRef.current = opening;
  contentRef.current = content;
  onOpenedRef.current = onOpened;
  onChangeRef.current = onChange;
  onEditRef.current = onEdit;
  onComposingRef.current = onComposing;
  const report = (value: string) => {
    // Its text went on as plain text with a large paste: what it reports later (the mark) is not it.
    if (handedOverRef.current) return;
    // A report during a composition carries its raw letters: it waits for the finished word.
    if (composingRef.current) {
      unreportedRef.current = true;
      return;
    }
    syncedRef.current = value;
    unreportedRef.current = false;
    onChangeRef.current(value);
  };
  // Sets the editor's text; false where the engine failed on it (the note is then handed over).
  const setValue = (editor: Vditor, value: string): boolean => {
    settingRef.current = true;
    try {
      editor.setValue(value, true);
      skipReadBack(editor);
      return true;
    } catch {
      return false;
    } finally {
      settingRef.current = false;
    }
  };
  const applied = (value: string) => {
    syncedRef.current = value;
    unreportedRef.current = false;
  };
  // The editor now shows `shown` as opened: its Markdown of it is what edits are told apart from.
  const opened = (shown: string) => {
    openingRef.current = latestOpeningRef.current;
    const read = markdownRef.current?.snapshot();
    // The editor's reading of its text turns no-break spaces into spaces; so does this one.
    if (read) onOpenedRef.current?.(shown, () => read().replace(/\u00a0/g, ' '));
    stopWarmUp();
    const surface = hostRef.current?.querySelector(SURFACE);
    if (surface && readPieceRef.current) stopWarmUpRef.current = warmUpReader(surface, readPieceRef.current);
  };
  const [lightbox, setLightbox] = useState<{ src: string; alt: string } | null>(null);
  const theme = useSettingsStore((s) => s.theme);
  const dark = useComputedColorScheme('light') === 'dark';

  const insertImages = async (files: File[]) => {
    const editor = editorRef.current;
    if (!editor || !readyRef.current) return;
    typingRef.current?.flush();
    const links = await storeNoteImages(files);
    if (links.length > 0 && editorRef.current === editor) {
      typingRef.current?.flush();
      editor.insertValue(imageLinksText(links));
      const value = editor.getValue();
      if (value !== contentRef.current) report(value);
      focusSurface(hostRef.current);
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
    let uninstallUndo: (() => void) | undefined;
    setReady(false);
    const engineFailed = () => {
      if (removed || handedOverRef.current || !onUnreadableRef.current) return;
      handedOverRef.current = true;
      const editing = readyRef.current && !settingRef.current;
      // Once the engine's call has unwound: the editor's text read then, if the failure came while editing.
      queueMicrotask(() => {
        let text: string | null = null;
        if (editing && editorRef.current) {
          try {
            typingRef.current?.flush();
            text = editorRef.current.getValue();
          } catch {
            // Not readable either: the page's text, with what the editor last reported.
          }
        }
        onUnreadableRef.current?.(text);
      });
    };
    onEngineFailure(engineFailed);
    void Promise.all([ensureVditorIcons(), ensureCleanEngine()]).then(() => {
      if (removed) return;
      // Its engine loads while the editor is built, on a thread of its own.
      startSurfaceReader(`${vditorCdn()}/${ENGINE_SCRIPT}`);
      const builtWith = contentRef.current;
      const editor = new Vditor(host, {
        mode: 'ir',
        value: builtWith,
        lang: 'zh_CN',
        cdn: vditorCdn(),
        theme: dark ? 'dark' : 'classic',
        height: '100%',
        placeholder: '输入 Markdown，语法完成即实时预览…',
        tab: '  ',
        cache: { enable: false },
        counter: { enable: false },
        // The pause after which the editor reports its text: shorter than the autosave delay, so that the
        // autosave finds the text reported instead of reading the whole editor once more.
        undoDelay: 400,
        // A link in the text opens through the core, like everywhere else, never in a popup of the page.
        link: { isOpen: false, click: (marker: Element) => void openMarkdownLink(marker.textContent ?? '') },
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
            tip: IMAGE_BUTTON_TIP,
            tipPosition: 'ne',
            icon: IMAGE_ICON,
            click: () => fileRef.current?.click(),
          },
        ],
        input: report,
        after: () => {
          if (removed) return;
          keepTocCheap(editor);
          const surface = editor.vditor.ir?.element;
          if (surface) {
            const lute = editor.vditor.lute;
            readPieceRef.current = lute.VditorIRDOM2Md.bind(lute);
            markdownRef.current = cacheSurfaceMarkdown(lute, surface, surfaceReaderFor(lute));
            // An undo or redo, and a key typed in its own way, are edits of the user's own: saved like typing.
            const edited = () => {
              stopWarmUp();
              unreportedRef.current = true;
              onEditRef.current?.();
            };
            uninstallUndo = installUndo(editor.vditor, surface, edited);
            typingRef.current = installPlainTyping(host, surface, editor.vditor, edited);
          }
          readyRef.current = true;
          setReady(true);
          setToolbar(host.querySelector<HTMLElement>('.vditor-toolbar'));
          // The history starts at the opened text now, not after the editor's pause: typing sooner would
          // otherwise become its first entry, which no undo goes back past. Keys typed while the editor was
          // still being set up stay: they are saved like any typing, not replaced by the opened text.
          if (unreportedRef.current) editor.clearStack();
          else {
            // Built with the text the page still holds, the editor shows it already: reading its whole text
            // back and setting it again would build a long note twice.
            if (contentRef.current !== builtWith && editor.getValue() !== contentRef.current) {
              if (!setValue(editor, contentRef.current)) return;
            } else {
              editor.clearStack();
              skipReadBack(editor);
            }
            applied(contentRef.current);
            opened(contentRef.current);
          }
          focusSurface(host);
          focusTimer = setTimeout(() => {
            const surface = host.querySelector<HTMLElement>(SURFACE);
            if (removed || !surface || document.activeElement === surface || typingElsewhere()) return;
            surface.focus();
          }, 120);
        },
      });
      editorRef.current = editor;
    }, (e: unknown) => console.error('便签编辑器加载失败:', e));
    return () => {
      removed = true;
      onEngineFailure(null);
      if (focusTimer !== null) clearTimeout(focusTimer);
      uninstallUndo?.();
      typingRef.current?.dispose();
      typingRef.current = null;
      stopWarmUp();
      readPieceRef.current = null;
      markdownRef.current?.uninstall();
      markdownRef.current = null;
      readyRef.current = false;
      setToolbar(null);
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
      if (!editor || !readyRef.current || handedOverRef.current || !unreportedRef.current || syncedRef.current !== pageText) return null;
      if (composingRef.current) {
        const before = beforeCompositionRef.current;
        // The page takes it as the text it holds, so the editor is not set back to it.
        if (before !== null) syncedRef.current = before;
        return before;
      }
      typingRef.current?.flush();
      const value = editor.getValue();
      applied(value);
      return value;
    });
    return () => bindReader(null);
  }, [bindReader]);

  // Keeps the editor in step with the text the page wants shown. The page's text is mostly the editor's
  // own, just reported: then there is nothing to do (and no need to read the whole editor back).
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor || !readyRef.current) return;
    if (content === syncedRef.current) {
      // Opened again with the text it shows (another note of the same text, the same note reloaded).
      if (opening !== openingRef.current && !unreportedRef.current) opened(content);
      return;
    }
    typingRef.current?.flush();
    // Another note (or another version of it) starts its own history: an undo never brings back the
    // previous text.
    if (editor.getValue() === content) {
      editor.clearStack();
      applied(content);
      return opened(content);
    }
    if (!setValue(editor, content)) return;
    applied(content);
    opened(content);
    if (!typingElsewhere()) focusSurface(hostRef.current);
  }, [content, opening]);

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const onPaste = (e: ClipboardEvent) => {
      const data = e.clipboardData;
      if (!data || (e as { [REPLAYED]?: boolean })[REPLAYED]) return;
      const text = data.getData('text/plain');
      if (text === '') {
        const files = imageFiles(data);
        if (files.length === 0) return;
        e.preventDefault();
        e.stopPropagation();
        void insertImagesRef.current(files);
        return;
      }
      const target = e.target instanceof Node ? e.target : null;
      const editor = editorRef.current;
      const handOver = (unreadable: boolean) => {
        if (!editor || !onLargePasteRef.current) return;
        // A mark typed at the caret (a small edit) shows where the text goes in the editor's Markdown.
        e.preventDefault();
        e.stopPropagation();
        const mark = `VEXLOPASTE${Date.now()}${Math.random().toString(36).slice(2)}`;
        document.execCommand('insertText', false, mark);
        typingRef.current?.flush();
        handedOverRef.current = true;
        onLargePasteRef.current(editor.getValue(), mark, text.toWellFormed(), unreadable);
      };
      const canHandOver = editor && readyRef.current && onLargePasteRef.current;
      if (canHandOver && syncedRef.current.length + text.length > PLAIN_EDITOR_CHARS) return handOver(false);
      const inCode = (target instanceof Element ? target : target?.parentElement)?.closest('code');
      // Markdown the engine cannot read would be lost with the editor's failure: it goes on as plain text.
      if (canHandOver && !inCode && !engineReads(editor.vditor.lute, text.toWellFormed())) return handOver(true);
      if (inCode) {
        // Into code, text goes in as typed text; the editor then renders the block as after typing.
        e.preventDefault();
        e.stopPropagation();
        document.execCommand('insertText', false, text.toWellFormed());
        return;
      }
      // Text that comes with a picture (a part of a web page): the text goes in, the picture does not
      // (it would be stored inside the note as a data URL). Half of a surrogate pair goes in as U+FFFD:
      // the engine would join it with the next character and lose that one.
      if (imageFiles(data).length === 0 && !/<img[\s/>]/i.test(data.getData('text/html')) && text.isWellFormed()) return;
      e.preventDefault();
      e.stopPropagation();
      const textOnly = new DataTransfer();
      textOnly.setData('text/plain', text.toWellFormed());
      const replay = new ClipboardEvent('paste', { clipboardData: textOnly, bubbles: true, cancelable: true });
      (replay as { [REPLAYED]?: boolean })[REPLAYED] = true;
      (target ?? host).dispatchEvent(replay);
    };
    const onDrop = (e: DragEvent) => {
      const data = e.dataTransfer;
      if (imageFiles(data).length === 0) {
        // A part of a web page with pictures: as with a paste, its text goes in where it is dropped (and
        // half of a surrogate pair as U+FFFD).
        if (!data || (!/<img[\s/>]/i.test(data.getData('text/html')) && data.getData('text/plain').isWellFormed())) return;
        e.preventDefault();
        e.stopPropagation();
        const text = data.getData('text/plain').toWellFormed();
        const at = document.caretRangeFromPoint(e.clientX, e.clientY);
        if (text === '' || !at) return;
        getSelection()?.removeAllRanges();
        getSelection()?.addRange(at);
        document.execCommand('insertText', false, text);
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      // The other dropped files go along so the user is told they were skipped.
      void insertImagesRef.current(Array.from(e.dataTransfer?.files ?? []));
    };
    // The editor reports its whole text after its pause; but for a space typed at the end of a block it
    // reports at once, inside the key's own handling, which in a long note costs far more than the key.
    // While it handles a key it therefore has no report callback; the report after the pause still comes.
    let heldReport: ((value: string) => void) | undefined;
    const restoreReport = () => {
      const options = editorRef.current?.vditor?.options;
      if (options && heldReport) options.input = heldReport;
      heldReport = undefined;
    };
    const onInput = (e: Event) => {
      const options = editorRef.current?.vditor?.options;
      if (options?.input) {
        heldReport = options.input;
        options.input = undefined;
        // Normally given back when the event reaches the host again; this covers an event stopped on the way.
        setTimeout(restoreReport, 0);
      }
      stopWarmUp();
      // Keys typed in their own way were counted as they were typed; the editor is only told of them now.
      if (isReplayedInput(e)) return;
      unreportedRef.current = true;
      onEditRef.current?.();
    };
    const onClick = (e: MouseEvent) => {
      const target = e.target;
      if (target instanceof HTMLImageElement) {
        const src = target.currentSrc || target.src;
        if (!src.startsWith(NOTE_MEDIA_URL_PREFIX)) return;
        e.preventDefault();
        e.stopPropagation();
        setLightbox({ src, alt: target.alt });
        return;
      }
      handleMarkdownClick(e, true);
    };
    // A middle click on a link would open it in a new window of the page.
    const onAuxClick = (e: MouseEvent) => {
      if (e.target instanceof Element && e.target.closest('a[href]')) e.preventDefault();
    };
    const onCompositionStart = () => {
      const editor = editorRef.current;
      composingRef.current = true;
      beforeCompositionRef.current = null;
      if (editor && readyRef.current && unreportedRef.current) {
        typingRef.current?.flush();
        beforeCompositionRef.current = editor.getValue();
      }
      onComposingRef.current?.(true);
    };
    const onCompositionEnd = () => {
      composingRef.current = false;
      beforeCompositionRef.current = null;
      unreportedRef.current = true;
      onEditRef.current?.();
      onComposingRef.current?.(false);
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'End' || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.isComposing) return;
      const surface = host.querySelector<HTMLElement>(SURFACE);
      if (!surface || !readyRef.current) return;
      typingRef.current?.flush();
      if (moveCaretToEnd(surface)) e.preventDefault();
    };
    host.addEventListener('keydown', onKeyDown, true);
    host.addEventListener('compositionstart', onCompositionStart, true);
    host.addEventListener('compositionend', onCompositionEnd, true);
    host.addEventListener('paste', onPaste, true);
    host.addEventListener('drop', onDrop, true);
    host.addEventListener('click', onClick, true);
    host.addEventListener('auxclick', onAuxClick, true);
    host.addEventListener('input', onInput, true);
    host.addEventListener('input', restoreReport);
    return () => {
      restoreReport();
      host.removeEventListener('keydown', onKeyDown, true);
      host.removeEventListener('compositionstart', onCompositionStart, true);
      host.removeEventListener('compositionend', onCompositionEnd, true);
      host.removeEventListener('input', onInput, true);
      host.removeEventListener('input', restoreReport);
      host.removeEventListener('paste', onPaste, true);
      host.removeEventListener('drop', onDrop, true);
      host.removeEventListener('click', onClick, true);
      host.removeEventListener('auxclick', onAuxClick, true);
    };
  }, []);

  return (
    <div className="vx-notes-editor-area">
      <div ref={hostRef} className="vditor-host selectable" data-testid="note-editor" />
      {!ready && <EditorLoading />}
      {toolbar && <ToolbarOverflow toolbar={toolbar} />}
      <ImageFileInput inputRef={fileRef} onFiles={(files) => void insertImages(files)} />
      {lightbox && <ImageLightbox src={lightbox.src} alt={lightbox.alt} onClose={() => setLightbox(null)} />}
    </div>
  );
}

export default NoteEditorHost;
