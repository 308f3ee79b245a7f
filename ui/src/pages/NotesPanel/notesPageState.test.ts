import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AUTOSAVE_DELAY_MS,
  createNotesPageState,
  LAST_NOTE_KEY,
  type NoteInput,
  type NoteRecord,
  type NotesApi,
  type Notice,
  SAVE_RETRY_MS,
} from './notesPageState';
import { applyEdit } from './noteMerge';
import { PLAIN_EDITOR_CHARS, plainForm } from './plainText';

// The real merge, which one test makes fail.
vi.mock('./noteMerge', async (real) => {
  const merge = await real<typeof import('./noteMerge')>();
  return { ...merge, applyEdit: vi.fn(merge.applyEdit) };
});

interface Pending {
  input: NoteInput;
  resolve(value: { id: number; updatedAt: number }): void;
  reject(e: Error): void;
}

function note(id: number, content: string, updatedAt: number, folderId: number | null = null): NoteRecord {
  return { id, folder_id: folderId, title: `n${id}`, content, created_at: 1, updated_at: updatedAt };
}

// A core whose save answers the test hands out one by one.
function setup(initial: NoteRecord[]) {
  let notes = initial;
  const saves: Pending[] = [];
  const notices: Notice[] = [];
  const dismissed: string[] = [];
  const data = new Map<string, string>();
  const api: NotesApi = {
    getNoteFolders: vi.fn(async () => []),
    getNotes: vi.fn(async () => notes),
    saveNote: vi.fn((input: NoteInput) => new Promise<{ id: number; updatedAt: number }>((resolve, reject) => saves.push({ input, resolve, reject }))),
    deleteNote: vi.fn(async () => null),
    deleteNoteFolder: vi.fn(async () => null),
    saveNoteFolder: vi.fn(async () => null),
    exportNoteAsMarkdown: vi.fn(async () => null),
  };
  const state = createNotesPageState({
    api,
    notify: (n) => notices.push(n),
    dismiss: (id) => dismissed.push(id),
    storage: {
      getItem: (k) => data.get(k) ?? null,
      setItem: (k, v) => void data.set(k, v),
      removeItem: (k) => void data.delete(k),
    },
    now: () => Date.now(),
  });
  return {
    state,
    api,
    saves,
    notices,
    dismissed,
    data,
    view: () => state.store.getState(),
    setCoreNotes: (next: NoteRecord[]) => (notes = next),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('autosave', () => {
  it('saves once, 500 ms after the last edit as the user made it, with the loaded version as the expected one', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    let live = 'a';
    t.state.setEditorReader((pageText) => (live !== pageText ? live : null));
    live = 'ab';
    t.state.onEditorEdit();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100);
    live = 'abc';
    t.state.onEditorEdit();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(t.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.saves.map((s) => s.input)).toEqual([{ id: 1, content: 'abc', expectedUpdatedAt: 100 }]);
    expect(t.view().status).toBe('saving');
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await settle();
    expect(t.view()).toMatchObject({ status: 'saved', baseUpdatedAt: 101 });
    expect(t.view().notes[0]).toMatchObject({ content: 'abc', updated_at: 101 });

    // The editor's own report of the same text, after its pause, saves nothing more.
    t.state.onEditorChange('abc');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 4);
    expect(t.saves).toHaveLength(1);
  });

  it('an edit the editor reports by itself (toolbar, images) is saved 500 ms after the report', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('**a**');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(t.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.saves.map((s) => s.input.content)).toEqual(['**a**']);
  });

  it('an autosave that comes due during an input-method composition waits for it and runs when it ends', async () => {
    const t = setup([note(1, '前文', 100)]);
    await t.state.loadNotes();
    let live = '前文';
    t.state.setEditorReader((pageText) => (live !== pageText ? live : null));
    t.state.setComposing(true);
    live = "前文ni'hao";
    t.state.onEditorEdit();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 4);
    expect(t.saves).toHaveLength(0);
    live = '前文你好';
    t.state.setComposing(false);
    await settle();
    expect(t.saves.map((s) => s.input.content)).toEqual(['前文你好']);
  });

  it('coalesces edits made during a save into one queued save that carries the new version', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('a1');
    const first = t.state.flushEditingNote();
    t.state.onEditorChange('a12');
    const second = t.state.flushEditingNote();
    t.state.onEditorChange('a123');
    let thirdDone = false;
    const third = t.state.flushEditingNote().then(() => (thirdDone = true));
    await settle();
    expect(t.saves).toHaveLength(1);

    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await settle();
    // One queued save with the newest text, based on the version the first save produced.
    expect(t.saves.map((s) => s.input)).toEqual([
      { id: 1, content: 'a1', expectedUpdatedAt: 100 },
      { id: 1, content: 'a123', expectedUpdatedAt: 101 },
    ]);
    expect(thirdDone).toBe(false);
    t.saves[1].resolve({ id: 1, updatedAt: 102 });
    await Promise.all([first, second, third]);
    expect(t.view()).toMatchObject({ status: 'saved', baseUpdatedAt: 102 });
  });

  it('a flush takes in text the editor holds but has not reported yet', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.setEditorReader((pageText) => (pageText === 'a' ? 'a typed just now' : null));
    const flush = t.state.flushEditingNote();
    await settle();
    expect(t.saves.map((s) => s.input.content)).toEqual(['a typed just now']);
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await flush;
    expect(t.view().editorText).toBe('a typed just now');
  });

  it('a conflict keeps the text, blocks switching notes and shows one notice per 10 s', async () => {
    const t = setup([note(1, 'a', 100), note(2, 'b', 90)]);
    await t.state.loadNotes();
    t.state.onEditorChange('mine');
    const flush = t.state.flushEditingNote();
    await settle();
    t.saves[0].reject(new Error('便签冲突：该便签已在其他窗口被修改'));
    await expect(flush).rejects.toThrow('便签冲突');
    expect(t.view()).toMatchObject({ conflict: true, status: 'error', editorText: 'mine' });
    expect(t.notices.map((n) => n.title)).toEqual(['便签保存冲突']);

    // Switching notes retries the save first; refused again, the switch does not happen and the
    // second problem within 10 s shows no second notice.
    const open2 = t.state.openNote(2);
    await settle();
    expect(t.saves[1].input).toEqual({ id: 1, content: 'mine', expectedUpdatedAt: 100 });
    t.saves[1].reject(new Error('便签冲突：该便签已在其他窗口被修改'));
    await expect(open2).rejects.toThrow('便签冲突');
    expect(t.view()).toMatchObject({ editingNoteId: 1, editorText: 'mine' });
    expect(t.notices).toHaveLength(1);

    // Opening the same note again loads the stored text.
    await t.state.openNote(1);
    expect(t.view()).toMatchObject({ conflict: false, editorText: 'a', status: 'idle' });
  });

  it('a save the database refused is made again without a key, saying the text is not saved until it is', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('ab');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    t.saves[0].reject(new Error('数据库错误: database is locked'));
    await settle();
    expect(t.view()).toMatchObject({ status: 'error', editorText: 'ab' });
    expect(t.notices).toEqual([expect.objectContaining({ id: 'notes-not-saved', autoClose: false })]);
    // Refused again: tried again later, with no second notice.
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(t.saves[1].input).toEqual({ id: 1, content: 'ab', expectedUpdatedAt: 100 });
    t.saves[1].reject(new Error('数据库错误: 数据库暂时无法打开，正在重试'));
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(t.saves).toHaveLength(3);
    expect(t.notices).toHaveLength(1);
    expect(t.dismissed).toEqual([]);
    t.saves[2].resolve({ id: 1, updatedAt: 101 });
    await settle();
    expect(t.view()).toMatchObject({ status: 'saved', baseUpdatedAt: 101 });
    expect(t.dismissed).toEqual(['notes-not-saved']);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3);
    expect(t.saves).toHaveLength(3);
  });

  it('answers of calls started before all data was cleared change nothing', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('ab');
    const flush = t.state.flushEditingNote();
    await settle();
    t.state.allDataCleared();
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await flush;
    expect(t.view()).toMatchObject({ notes: [], editingNoteId: null, status: 'idle', baseUpdatedAt: null });
    expect(t.data.has(LAST_NOTE_KEY)).toBe(false);
  });

  it('a load overtaken by a newer load is dropped', async () => {
    const t = setup([note(1, 'old', 100)]);
    let releaseFirst!: (v: NoteRecord[]) => void;
    vi.mocked(t.api.getNotes).mockImplementationOnce(() => new Promise((r) => (releaseFirst = r)));
    const first = t.state.loadNotes();
    t.setCoreNotes([note(1, 'new', 200)]);
    await t.state.loadNotes();
    releaseFirst([note(1, 'old', 100)]);
    await first;
    expect(t.view().notes[0].content).toBe('new');
  });
});

describe('notes changed in another window', () => {
  it('a note deleted elsewhere while this page holds unsaved text is created again from that text', async () => {
    const t = setup([note(1, 'a', 100, 7)]);
    await t.state.loadNotes();
    t.state.onEditorChange('unsaved');
    t.setCoreNotes([]);
    const load = t.state.loadNotes(true);
    await settle();
    expect(t.saves[0].input).toEqual({ folderId: null, title: 'n1', content: 'unsaved' });
    t.saves[0].resolve({ id: 5, updatedAt: 300 });
    await load;
    expect(t.view()).toMatchObject({ editingNoteId: 5, editorText: 'unsaved', baseUpdatedAt: 300 });
    expect(t.notices.map((n) => n.title)).toEqual(['便签已在其他窗口删除']);
  });

  it('a failed rebuild keeps the draft and says so', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('draft');
    t.setCoreNotes([]);
    const load = t.state.loadNotes(true);
    await settle();
    t.saves[0].reject(new Error('数据库错误: disk full'));
    await load;
    expect(t.view()).toMatchObject({ status: 'error', editorText: 'draft' });
    expect(t.notices.map((n) => [n.title, n.autoClose])).toEqual([['重建便签失败', false]]);
    await expect(t.state.flushEditingNote()).rejects.toThrow('便签已删除');
  });

  it('a note deleted elsewhere without unsaved text simply closes', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.setCoreNotes([]);
    await t.state.loadNotes(true);
    expect(t.view()).toMatchObject({ editingNoteId: null, editorText: '' });
    expect(t.data.has(LAST_NOTE_KEY)).toBe(false);
    expect(t.saves).toHaveLength(0);
  });
});

describe('opening notes', () => {
  it('opens the last opened note, else the newest', async () => {
    const t = setup([note(3, 'c', 300), note(2, 'b', 200)]);
    t.data.set(LAST_NOTE_KEY, '2');
    await t.state.loadNotes();
    expect(t.view().editingNoteId).toBe(2);

    const u = setup([note(3, 'c', 300), note(2, 'b', 200)]);
    u.data.set(LAST_NOTE_KEY, '99');
    await u.state.loadNotes();
    expect(u.view().editingNoteId).toBe(3);
  });

  it('lists fetched beforehand are shown before the load returns, and a newer load replaces them', async () => {
    const t = setup([note(2, 'new', 200)]);
    const load = t.state.loadNotes(false, [[], [note(1, 'prefetched', 100)]]);
    expect(t.view()).toMatchObject({ editingNoteId: 1, editorText: 'prefetched' });
    expect(t.api.getNotes).not.toHaveBeenCalled();
    await load;
    await t.state.loadNotes(false, Promise.all([t.api.getNoteFolders(), t.api.getNotes()]));
    expect(t.view().notes.map((n) => n.id)).toEqual([2]);
  });

  it('a refused new note is reported to the user', async () => {
    const t = setup([]);
    await t.state.loadNotes();
    const create = t.state.createNote();
    await settle();
    t.saves[0].reject(new Error('便签自动编号已超出范围，请指定名称'));
    await create;
    expect(t.notices).toEqual([expect.objectContaining({ color: 'red', title: '新建便签失败', message: '便签自动编号已超出范围，请指定名称' })]);
  });
});

describe('saves change only what was edited', () => {
  // The editor's engine writes the note its own way: a setext heading as "#", CRLF as LF.
  const stored = 'Title\r\n=====\r\n\r\npara  \r\nnext\r\n\r\nend';
  const engine = '# Title\n\npara\nnext\n\nend\n';

  it('opening a CRLF note and leaving it (plain text or editor) saves nothing', async () => {
    const t = setup([note(1, stored, 100), note(2, 'other', 90)]);
    await t.state.loadNotes();
    t.state.onEditorOpened(t.view().editorText, () => engine);
    // The editor reports its own form of the unedited note.
    t.state.onEditorChange(engine);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await t.state.openNote(2);
    await t.state.flushEditingNote();
    expect(t.saves).toHaveLength(0);
  });

  it('an edit saves the stored text with that edit alone; the next edit is measured from the saved text', async () => {
    const t = setup([note(1, stored, 100)]);
    await t.state.loadNotes();
    t.state.onEditorOpened(t.view().editorText, () => engine);
    t.state.onEditorChange(engine.replace('end', 'end!'));
    const flush = t.state.flushEditingNote();
    await settle();
    expect(t.saves[0].input).toEqual({ id: 1, content: stored.replace('end', 'end!'), expectedUpdatedAt: 100 });
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await flush;
    t.state.onEditorChange(engine.replace('end', 'end!').replace('# Title', '# Title 2'));
    const second = t.state.flushEditingNote();
    await settle();
    expect(t.saves[1].input.content).toBe('Title 2\r\n=====\r\n\r\npara  \r\nnext\r\n\r\nend!');
    t.saves[1].resolve({ id: 1, updatedAt: 102 });
    await second;
  });

  it('a merge that fails still saves the edit, as the editor has the note', async () => {
    const t = setup([note(1, stored, 100)]);
    await t.state.loadNotes();
    t.state.onEditorOpened(t.view().editorText, () => engine);
    vi.mocked(applyEdit).mockImplementationOnce(() => {
      throw new Error('merge fault');
    });
    t.state.onEditorChange(engine.replace('end', 'end!'));
    const flush = t.state.flushEditingNote();
    await settle();
    expect(t.saves[0].input.content).toBe(engine.replace('end', 'end!'));
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await flush;
    expect(t.view().editingNoteId).toBe(1);
  });

  // A paste too large for the editor: the field shows the stored text with the paste (and what was
  // typed before it), wherever the engine writes the note its own way; the left editor has no say.
  const pasted = '（粘贴）';
  it.each([
    { name: 'a setext heading, hard break and CR LFs', stored, engine, typed: engine, at: 'ne§xt', expected: stored.replace('next', `ne${pasted}xt`) },
    {
      name: 'into an indented code block the engine fences',
      stored: 'p\n\n    code();\n    more();\n\nend',
      engine: 'p\n\n```\ncode();\nmore();\n```\n\nend\n',
      typed: 'p\n\n```\ncode();\nmore();\n```\n\nend\n',
      at: 'code(§',
      expected: `p\n\n    code(${pasted});\n    more();\n\nend`,
    },
    {
      name: 'into a table the engine aligns',
      stored: '|a|b|\n|-|-|\n|1|2|\n',
      engine: '| a | b |\n| - | - |\n| 1 | 2 |\n',
      typed: '| a | b |\n| - | - |\n| 1 | 2 |\n',
      at: '| 1§ |',
      expected: `|a|b|\n|-|-|\n|1${pasted}|2|\n`,
    },
    {
      name: 'after typing elsewhere, at the end of a note without a final line break',
      stored: 'first\n\nlast',
      engine: 'first\n\nlast\n',
      typed: 'firstX\n\nlast\n',
      at: 'last§',
      expected: `firstX\n\nlast${pasted}`,
    },
  ])('a paste handed over to the text field: $name', async ({ stored: text, engine: opened, typed, at, expected }) => {
    const t = setup([note(1, text, 100), note(2, 'other', 90)]);
    await t.state.loadNotes();
    t.state.onEditorOpened(t.view().editorText, () => opened);
    const [head, tail] = at.split('§');
    t.state.openAsPlainText(typed.replace(head + tail, `${head}MARK${tail}`), 'MARK', pasted);
    const { editorText, plainNoteId, plainPaste } = t.view();
    expect(plainNoteId).toBe(1);
    expect(editorText).toBe(expected.replace(/\r\n/g, '\n'));
    expect(editorText.slice(plainPaste!.from, plainPaste!.to)).toBe(pasted);
    // The editor on its way out reports its own text once more.
    t.state.onEditorChange(typed);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.saves[0].input).toEqual({ id: 1, content: expected, expectedUpdatedAt: 100 });
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await settle();
    // Undoing the paste in the field keeps what was typed before it.
    t.state.setEditorReader(() => editorText.slice(0, plainPaste!.from) + editorText.slice(plainPaste!.to));
    t.state.onEditorEdit();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.saves[1].input.content).toBe(expected.replace(pasted, ''));
    t.saves[1].resolve({ id: 1, updatedAt: 102 });
    await settle();
    await t.state.openNote(2);
    expect(t.view()).toMatchObject({ editingNoteId: 2, plainNoteId: null, plainPaste: null });
  });

  // The editor's engine failed on the note: as it opened (nothing to save), or while the user edited it
  // (the editor's text read after the failure, or only what it reported before).
  it.each([
    { name: 'as it opened', text: null, reported: null, expected: stored, saves: 0 },
    { name: 'while edited, its text read', text: engine.replace('end', 'end!'), reported: null, expected: stored.replace('end', 'end!'), saves: 1 },
    { name: 'while edited, its text not readable', text: null, reported: engine.replace('next', 'next2'), expected: stored.replace('next', 'next2'), saves: 1 },
  ])('a note the engine cannot read goes on in the text field: $name', async ({ text, reported, expected, saves }) => {
    const t = setup([note(1, stored, 100), note(2, 'other', 90)]);
    await t.state.loadNotes();
    t.state.onEditorOpened(t.view().editorText, () => engine);
    if (reported !== null) t.state.onEditorChange(reported);
    t.state.openUnreadableAsPlainText(text);
    expect(t.view()).toMatchObject({ plainNoteId: 1, plainUnreadable: 'note', editorText: expected.replace(/\r\n/g, '\n') });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.saves).toHaveLength(saves);
    if (saves > 0) expect(t.saves[0].input.content).toBe(expected);
    t.saves[0]?.resolve({ id: 1, updatedAt: 101 });
    await settle();
    await t.state.openNote(2);
    expect(t.view()).toMatchObject({ editingNoteId: 2, plainNoteId: null, plainUnreadable: null });
  });

  it('a long note opens in the text field with its stored text; an edit there keeps every other byte', async () => {
    const long = `${'行\r\n'.repeat(PLAIN_EDITOR_CHARS)}- []\r\na\rb\r\n`;
    const t = setup([note(1, long, 100)]);
    await t.state.loadNotes();
    expect(t.view()).toMatchObject({ plainNoteId: 1, editorText: plainForm(long) });
    t.state.setEditorReader(() => `${plainForm(long)}X`);
    t.state.onEditorEdit();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(t.saves[0].input.content).toBe(`${long}X`);
  });

  it('the plain field (no engine) keeps the line endings of a CRLF note', async () => {
    const t = setup([note(1, 'a\r\nb\r\nc', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('a\nb2\nc');
    const flush = t.state.flushEditingNote();
    await settle();
    expect(t.saves[0].input.content).toBe('a\r\nb2\r\nc');
    t.saves[0].resolve({ id: 1, updatedAt: 101 });
    await flush;
  });
});

describe('a page that goes away or loses the program', () => {
  it('keeps the unsaved change in storage as it goes away; the next page saves it into the version it was made on', async () => {
    const big = `${'段落。\n'.repeat(20_000)}结尾`;
    const t = setup([note(1, big, 100)]);
    await t.state.loadNotes();
    // The text field holds it: its text is read, not reported.
    t.state.setEditorReader((shown) => (shown === `${big}之后` ? null : `${big}之后`));
    t.state.stashDraft();
    // Only the changed stretch is kept.
    expect(t.data.get('notes.unsavedDrafts')!.length).toBeLessThan(200);

    const next = setup([note(1, big, 100)]);
    next.data.set('notes.unsavedDrafts', t.data.get('notes.unsavedDrafts')!);
    await next.state.loadNotes();
    const restore = next.state.restoreDrafts();
    await settle();
    expect(next.saves[0].input).toEqual({ id: 1, content: `${big}之后`, expectedUpdatedAt: 100 });
    next.saves[0].resolve({ id: 1, updatedAt: 101 });
    await restore;
    expect(next.data.has('notes.unsavedDrafts')).toBe(false);
    expect(next.view().editorText).toBe(`${big}之后`);
  });

  it('a draft whose save arrived after all is dropped; one overtaken by another change is reported, not written', async () => {
    const drafts = JSON.stringify({ 1: { base: 100, from: 1, to: 1, text: 'x', length: 3 }, 2: { base: 100, from: 1, to: 1, text: 'x', length: 3 } });
    const t = setup([note(1, 'axb', 101), note(2, 'other', 101)]);
    t.data.set('notes.unsavedDrafts', drafts);
    await t.state.loadNotes();
    await t.state.restoreDrafts();
    expect(t.saves).toHaveLength(0);
    expect(t.data.has('notes.unsavedDrafts')).toBe(false);
    expect(t.notices).toEqual([expect.objectContaining({ title: '便签草稿未恢复' })]);
  });

  it('a save the stopped program never got says so, keeps the text and is made once the page is attached again; the notice then goes', async () => {
    const t = setup([note(1, 'a', 100)]);
    await t.state.loadNotes();
    t.state.onEditorChange('ab');
    const flush = t.state.flushEditingNote();
    await settle();
    t.saves[0].reject(new Error('Vexlo 已不再运行'));
    await expect(flush).rejects.toThrow('Vexlo 已不再运行');
    // The page cannot tell whether the program comes back where it can reach it: it promises nothing.
    expect(t.notices).toEqual([expect.objectContaining({ id: 'notes-core-gone', title: 'Vexlo 已不再运行', message: expect.stringContaining('请先复制备份') })]);
    expect(t.notices[0].message).toMatch(/若.*重新连上，会自动保存；否则/);
    expect(t.view()).toMatchObject({ status: 'error', editorText: 'ab' });
    t.state.reattached();
    await settle();
    expect(t.saves[1].input).toEqual({ id: 1, content: 'ab', expectedUpdatedAt: 100 });
    expect(t.dismissed).toEqual([]);
    t.saves[1].resolve({ id: 1, updatedAt: 101 });
    await settle();
    expect(t.view().status).toBe('saved');
    expect(t.dismissed).toEqual(['notes-core-gone']);
  });
});
