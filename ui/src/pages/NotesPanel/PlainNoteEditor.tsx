import { useEffect, useRef } from 'react';
import { defaultKeymap, history, historyKeymap, redo } from '@codemirror/commands';
import { EditorState, Transaction } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { Text } from '@mantine/core';

// Notes longer than this open as plain Markdown text: the Markdown editor builds an element for every
// mark of the text in one task, and takes a paste in one task, both growing with the text (measured in
// the notes bench on a quiet machine: opening a note takes about 120-190 ms at 1,000 characters, 200 ms
// at 3,000, 300 ms at 10,000 and 650 ms at 25,000; a paste of 30,000 characters about a second). A text
// field holds notes of any size the program stores.
export const PLAIN_EDITOR_CHARS = 2_000;

export function needsPlainEditor(content: string): boolean {
  return content.length > PLAIN_EDITOR_CHARS;
}

// The note's size in the measure the line above is drawn in, so a note just over it never reads as under
// (the footer's count leaves white space out: the notice says it counts it).
function sizeText(content: string): string {
  const chars = content.length;
  return chars >= 10_000 ? `约 ${Math.round(chars / 10_000)} 万字` : `${chars} 字`;
}

// Where a paste lies in the text, in UTF-16 units.
export interface PastedRange {
  from: number;
  to: number;
}

interface Props {
  content: string;
  // The note came over from the Markdown editor with a paste too large for it: the paste is the
  // field's first edit, one undo step, with the caret after it.
  pasted?: PastedRange | null;
  onEdit(): void;
  bindReader(read: ((pageText: string) => string | null) | null): void;
  onComposing(active: boolean): void;
}

// The Markdown of a large note as plain text, edited like the editor's text: every edit tells the page,
// which reads the text when it saves; a word still being chosen in an input method is not part of it.
// The text field draws only the lines in view, so a note of megabytes opens and types at once.
export function PlainNoteEditor({ content, pasted, onEdit, bindReader, onComposing }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  // The text the page and the field last agreed on, whether the user typed since, and the text from
  // before a running composition.
  const synced = useRef(content);
  const unreported = useRef(false);
  const beforeComposition = useRef<string | null>(null);
  const handlers = useRef({ onEdit, onComposing });
  handlers.current = { onEdit, onComposing };

  useEffect(() => {
    const editor = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: pasted ? content.slice(0, pasted.from) + content.slice(pasted.to) : content,
        extensions: [
          history(),
          // Ctrl+Shift+Z redoes on every system, as in the rich editor (the stock keys bind it on Linux only).
          keymap.of([{ key: 'Mod-Shift-z', run: redo, preventDefault: true }, ...defaultKeymap, ...historyKeymap]),
          EditorView.lineWrapping,
          // Half of a surrogate pair goes in as U+FFFD, the form it is stored in.
          EditorView.clipboardInputFilter.of((text) => text.toWellFormed()),
          EditorView.contentAttributes.of({ 'aria-label': '便签内容（纯文本）', spellcheck: 'false' }),
          EditorView.updateListener.of((update) => {
            if (!update.docChanged) return;
            unreported.current = true;
            if (!update.view.composing) handlers.current.onEdit();
          }),
          EditorView.domEventHandlers({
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
      <Text size="xs" c="dimmed" className="vx-notes-plain-notice" role="note">
        {`便签较长（${sizeText(content)}，含空格与换行），已按纯文本打开：可照常编辑保存，不做实时预览。`}
      </Text>
      <div ref={host} className="vx-notes-plain-text selectable" data-testid="note-plain-editor" />
    </div>
  );
}
