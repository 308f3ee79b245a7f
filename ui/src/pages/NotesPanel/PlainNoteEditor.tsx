import { useEffect, useRef } from 'react';
import { defaultKeymap, history, historyKeymap, redo } from '@codemirror/commands';
import { EditorState, Transaction } from '@codemirror/state';
import { EditorView, highlightSpecialChars, keymap } from '@codemirror/view';
import { ActionIcon, Text } from '@mantine/core';
import { IconPhoto } from '@tabler/icons-react';
import { ImageFileInput } from './ImageFileInput';
import { IMAGE_BUTTON_TIP, imageFiles, imageLinksText, storeNoteImages } from './noteImages';
import type { PastedRange } from './plainText';

// The note's size in the measure the line above is drawn in, so a note just over it never reads as under
// (the footer's count leaves white space out: the notice says it counts it).
function sizeText(content: string): string {
  const chars = content.length;
  return chars >= 10_000 ? `约 ${Math.round(chars / 10_000)} 万字` : `${chars} 字`;
}

interface Props {
  content: string;
  // The note came over from the Markdown editor with a paste too large for it: the paste is the
  // field's first edit, one undo step, with the caret after it.
  pasted?: PastedRange | null;
  // The note is here because the editor's engine could not read its Markdown, not for its length.
  unreadable?: 'note' | 'paste' | null;
  onEdit(): void;
  bindReader(read: ((pageText: string) => string | null) | null): void;
  onComposing(active: boolean): void;
}

// Tab puts two spaces in, as in the Markdown editor, instead of taking the focus out of the field.
function insertTab(view: EditorView): boolean {
  view.dispatch(view.state.replaceSelection('  '), { scrollIntoView: true, userEvent: 'input.type' });
  return true;
}

// The Markdown of a large note as plain text, edited like the editor's text: every edit tells the page,
// which reads the text when it saves; a word still being chosen in an input method is not part of it.
// The text field draws only the lines in view, so a note of megabytes opens and types at once. Image
// files pasted, dropped or chosen are stored and linked at the caret, as in the editor.
export function PlainNoteEditor({ content, pasted, unreadable, onEdit, bindReader, onComposing }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const view = useRef<EditorView | null>(null);
  // The text the page and the field last agreed on, whether the user typed since, and the text from
  // before a running composition.
  const synced = useRef(content);
  const unreported = useRef(false);
  const beforeComposition = useRef<string | null>(null);
  const handlers = useRef({ onEdit, onComposing });
  handlers.current = { onEdit, onComposing };

  // The links go in where the caret is once the images are stored (typing may go on meanwhile).
  const insertImages = async (files: File[]) => {
    const links = await storeNoteImages(files);
    const editor = view.current;
    if (links.length === 0 || !editor) return;
    editor.dispatch(editor.state.replaceSelection(imageLinksText(links)), { scrollIntoView: true, userEvent: 'input' });
    editor.focus();
  };
  const insertImagesRef = useRef(insertImages);
  insertImagesRef.current = insertImages;

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: pasted ? content.slice(0, pasted.from) + content.slice(pasted.to) : content,
        extensions: [
          // Only a line feed ends a line: a lone CR is a character of the note, kept and shown as one.
          EditorState.lineSeparator.of('\n'),
          highlightSpecialChars({ specialChars: /\r/g }),
          history(),
          // Ctrl+Shift+Z redoes on every system, as in the rich editor (the stock keys bind it on Linux only).
          keymap.of([
            { key: 'Mod-Shift-z', run: redo, preventDefault: true },
            { key: 'Tab', run: insertTab },
            ...defaultKeymap,
            ...historyKeymap,
          ]),
          EditorView.lineWrapping,
          // Half of a surrogate pair goes in as U+FFFD, the form it is stored in; pasted CR LF line ends
          // are line breaks, saved in the note's own line end.
          EditorView.clipboardInputFilter.of((text) => text.toWellFormed().replace(/\r\n/g, '\n')),
          EditorView.contentAttributes.of({ 'aria-label': '便签内容（纯文本）', spellcheck: 'false' }),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            unreported.current = true;
            if (!update.view.composing) handlers.current.onEdit();
          }),
          EditorView.domEventHandlers({
            // Image files (without text) are stored; the other dropped files go along so the user is told
            // they were skipped.
            paste: (e) => {
              const data = e.clipboardData;
              if (!data || data.getData('text/plain') !== '') return false;
              const files = imageFiles(data);
              if (files.length === 0) return false;
              e.preventDefault();
              void insertImagesRef.current(files);
              return true;
            },
            drop: (e) => {
              if (imageFiles(e.dataTransfer).length === 0) return false;
              e.preventDefault();
              void insertImagesRef.current(Array.from(e.dataTransfer?.files ?? []));
              return true;
            },
            compositionstart: (_, v) => {
              beforeComposition.current = v.state.doc.toString();
              handlers.current.onComposing(true);
            },
            compositionend: () => {
              beforeComposition.current = null;
              unreported.current = true;
              handlers.current.onEdit();
              handlers.current.onComposing(false);
            },
          }),
        ],
      }),
    });
    view.current = editor;
    if (pasted) {
      editor.dispatch({
        changes: { from: pasted.from, insert: content.slice(pasted.from, pasted.to) },
        selection: { anchor: pasted.to },
        scrollIntoView: true,
        userEvent: 'input.paste',
      });
    }
    editor.focus();
    return () => {
      view.current = null;
      editor.destroy();
    };
    // The field is made once per note (the page gives each note its own); later texts come below.
  }, []);

  // Another version of the note replaces the text; the page's own copy of what was typed changes nothing.
  useEffect(() => {
    const editor = view.current;
    if (!editor || content === synced.current) return;
    synced.current = content;
    unreported.current = false;
    if (editor.state.doc.toString() === content) return;
    // Not an edit of the user's: no undo goes back past it, and nothing is left to save.
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: content }, annotations: Transaction.addToHistory.of(false) });
    unreported.current = false;
  }, [content]);

  useEffect(() => {
    bindReader((pageText) => {
      const editor = view.current;
      if (!editor || !unreported.current || synced.current !== pageText) return null;
      const value = beforeComposition.current ?? editor.state.doc.toString();
      synced.current = value;
      if (beforeComposition.current === null) unreported.current = false;
      return value;
    });
    return () => bindReader(null);
  }, [bindReader]);

  return (
    <div className="vx-notes-plain">
      <div className="vx-notes-plain-bar">
        <Text size="xs" c="dimmed" className="vx-notes-plain-notice" role="note">
          {unreadable === 'paste'
            ? '编辑器无法解析粘贴的 Markdown，已按纯文本继续编辑（粘贴内容已保留）：图片和格式不在此显示，可照常编辑保存。'
            : unreadable
            ? '编辑器无法解析此便签的 Markdown，已按纯文本打开：图片和格式不在此显示，可照常编辑保存。'
            : `便签较长（${sizeText(content)}，含空格与换行），已按纯文本打开：图片和格式不在此显示，可照常编辑保存。`}
        </Text>
        <ActionIcon variant="subtle" color="gray" size="sm" title={IMAGE_BUTTON_TIP} aria-label={IMAGE_BUTTON_TIP} onClick={() => fileInput.current?.click()}>
          <IconPhoto size={15} />
        </ActionIcon>
      </div>
      <div ref={host} className="vx-notes-plain-text selectable" data-testid="note-plain-editor" />
      <ImageFileInput inputRef={fileInput} onFiles={(files) => void insertImages(files)} />
    </div>
  );
}
