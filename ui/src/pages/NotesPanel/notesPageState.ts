// One notes panel's state: which note is open, autosave of the editor text (one save in flight, one
// queued text per note, each carrying the version it is based on), and keeping unsaved text when the same
// note changes or disappears in another window. Each panel instance has its own.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { isCoreGone } from '../../shell/transport';
import { applyEdit } from './noteMerge';
import { displayForm, saveForm } from './noteText';
import { applyPlainEdit, markedPlace, needsPlainEditor, plainForm, type PastedRange } from './plainText';

export interface NoteRecord {
  id: number;
  folder_id: number | null;
  title: string;
  content: string;
  created_at: number;
  updated_at: number;
}

export interface NoteFolderRecord {
  id: number;
  parent_id: number | null;
  name: string;
  created_at: number;
}

export type NoteLists = [NoteFolderRecord[], NoteRecord[]];

export interface NoteInput {
  id?: number;
  folderId?: number | null;
  title?: string;
  content?: string;
  expectedUpdatedAt?: number;
}

export interface NotesApi {
  getNoteFolders(): Promise<NoteFolderRecord[]>;
  getNotes(): Promise<NoteRecord[]>;
  saveNote(input: NoteInput): Promise<{ id: number; updatedAt: number }>;
  deleteNote(id: number): Promise<unknown>;
  deleteNoteFolder(id: number): Promise<unknown>;
  saveNoteFolder(input: { id: number | null; parentId: number | null; name: string }): Promise<unknown>;
  exportNoteAsMarkdown(id: number): Promise<string | null>;
}

export interface Notice {
  // A notice with an id takes the place of one shown with the same id, and can be taken back.
  id?: string;
  color: 'red' | 'orange' | 'blue';
  title: string;
  message: string;
  // Milliseconds, or false to stay until closed.
  autoClose: number | false;
}

export interface NotesDeps {
  api: NotesApi;
  notify(notice: Notice): void;
  // Takes back a notice shown with this id (when it is still shown).
  dismiss?(id: string): void;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  now(): number;
}

export type SelectedFolder = null | 'unfiled' | number;
export type SaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export interface NotesView {
  folders: NoteFolderRecord[];
  notes: NoteRecord[];
  selectedNoteId: number | null;
  selectedFolder: SelectedFolder;
  editingNoteId: number | null;
  editorText: string;
  baseUpdatedAt: number | null;
  status: SaveStatus;
  conflict: boolean;
  renaming: boolean;
  // Collapsed tree nodes: folder ids as decimal text, and "unfiled".
  collapsed: string[];
  // Raised whenever the editor text is set to a note's stored text (an editor then starts over from it,
  // even when the text is the one it shows).
  openings: number;
  // The note shown as plain text while it stays open (a large note, or a paste made it large), and
  // where such a paste lies in the editor text. Its editor text is the stored text (`plainForm`).
  plainNoteId: number | null;
  plainPaste: PastedRange | null;
  // That note is plain text because the editor's engine could not read its Markdown: the note's own, or
  // a text pasted into it.
  plainUnreadable: 'note' | 'paste' | null;
}

export interface NotesPageState {
  store: StoreApi<NotesView>;
  selectNote(id: number, keepText?: boolean): void;
  // The editor's report of its whole text, which comes after a pause of its own.
  onEditorChange(text: string): void;
  // An edit as the user makes it; the text is read from the editor when the autosave runs.
  onEditorEdit(): void;
  // The editor reports edits after a pause; a flush reads its current text through this first.
  setEditorReader(read: ((pageText: string) => string | null) | null): void;
  // An input method's composition started or ended in the editor: an autosave that comes due meanwhile
  // waits for the finished word and runs as soon as it is there.
  setComposing(active: boolean): void;
  // The editor shows `shown` unedited; `read` gives its own Markdown of it, which edits are measured from.
  onEditorOpened(shown: string, read: () => string): void;
  // What saving the editor text would store: the stored text with only the user's edits applied.
  storedForm(editorText: string): string;
  // A paste too large for the editor, or one its engine cannot read (`unreadable`): `marked` is the
  // editor's text with `mark` at the caret. The note goes on as plain text, its stored text (with what was
  // typed before) and the paste at that place.
  openAsPlainText(marked: string, mark: string, pasted: string, unreadable?: boolean): void;
  // The editor's engine failed on the note: it goes on as plain text, from `text` (the editor's text
  // read after the failure) or, where there is none, from the text the page holds.
  openUnreadableAsPlainText(text: string | null): void;
  scheduleAutosave(): void;
  flushEditingNote(): Promise<void>;
  // The page goes away: what the editor holds unsaved is kept in the browser's storage at once (a save
  // sent now may be cut off with the page), and saved by the next page that loads the notes.
  stashDraft(): void;
  // Saves what a page that went away kept unsaved; after the first load.
  restoreDrafts(): Promise<void>;
  // The page is attached to the program again: a save that failed because it was gone is made now.
  reattached(): void;
  // `lists`: folders and notes already asked for, in place of asking now; lists already there are shown
  // before the call returns.
  loadNotes(keepSelection?: boolean, lists?: NoteLists | Promise<NoteLists>): Promise<void>;
  openNote(id: number): Promise<void>;
  openFolder(folder: 'unfiled' | number): Promise<void>;
  createNote(): Promise<void>;
  moveNote(id: number, folderId: number | null): Promise<void>;
  setRenaming(open: boolean): void;
  renameNote(title: string): Promise<void>;
  deleteNote(id: number): Promise<void>;
  deleteFolder(id: number): Promise<void>;
  exportNote(): Promise<void>;
  // The folder dialog's save: null when saved, else the text the dialog shows.
  saveFolder(input: { id: number | null; parentId: number | null; name: string }): Promise<string | null>;
  toggleCollapsed(key: string): void;
  allDataCleared(): void;
  dispose(): void;
}

export const AUTOSAVE_DELAY_MS = 500;
const NOTICE_THROTTLE_MS = 10_000;
export const LAST_NOTE_KEY = 'notes.lastNoteId';
export const COLLAPSED_KEY = 'notes.collapsedFolders';
// Note id → the unsaved text a page kept as it went away: the stored text of version `base` with
// [from, to) replaced by `text`.
export const DRAFTS_KEY = 'notes.unsavedDrafts';
export const UNFILED = 'unfiled';
const CONFLICT_PREFIX = '便签冲突';
// The notice that the program is gone, taken back once a save reaches it again.
const CORE_GONE_NOTICE = 'notes-core-gone';
// A save the database refused (another program holds the history's file) is made again this often,
// until it goes through; meanwhile a notice says the text is not saved yet.
export const SAVE_RETRY_MS = 2000;
const DB_ERROR_PREFIX = '数据库错误';
const NOT_SAVED_NOTICE = 'notes-not-saved';

interface Draft {
  base: number;
  from: number;
  to: number;
  text: string;
  // The whole text's length.
  length: number;
}

export function folderKey(folderId: number | null): string {
  return folderId == null ? UNFILED : String(folderId);
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e));
}

function readCollapsed(storage: NotesDeps['storage']): string[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(COLLAPSED_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

// Everything but the tree's collapsed nodes, as at the start and after all data was cleared.
const EMPTY_VIEW: Omit<NotesView, 'collapsed' | 'openings'> = {
  plainNoteId: null,
  plainPaste: null,
  plainUnreadable: null,
  folders: [],
  notes: [],
  selectedNoteId: null,
  selectedFolder: null,
  editingNoteId: null,
  editorText: '',
  baseUpdatedAt: null,
  status: 'idle',
  conflict: false,
  renaming: false,
};

export function createNotesPageState({ api, notify, dismiss, storage, now }: NotesDeps): NotesPageState {
  const store = createStore<NotesView>(() => ({ ...EMPTY_VIEW, collapsed: readCollapsed(storage), openings: 0 }));
  const get = store.getState;
  const set = store.setState;

  let generation = 0;
  let loadTicket = 0;
  let inFlight = false;
  // Map order is insertion order, and setting an existing key keeps its place.
  // `shown`: the editor text the content was made from.
  const queue = new Map<number, { content: string; base: number | null; shown: string }>();
  let waiters: (() => void)[] = [];
  const failed = new Map<number, Error>();
  let rebuild: Promise<unknown> | null = null;
  let lastNoticeAt = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let readEditor: ((pageText: string) => string | null) | null = null;
  let composing = false;
  let dueAfterComposition = false;
  // The editing note's text as stored and as the editor showed it, which the editor text is an edit of:
  // set when a note opens and after each save of its text. `base` is the save form of the editor's own
  // Markdown of `shown` (asked of the editor when first needed); until the editor gives it, `shown`.
  // `plain`: the text field shows the note, `shown` being the stored text in its plain form.
  let origin: { id: number; plain: boolean; stored: string; shown: string; base: string | null; read: (() => string) | null } | null = null;
  // Whether the notice that the program is gone may still be shown.
  let coreGoneShown = false;
  // Whether the notice that a refused save is not made yet is shown, and the timer of its next try.
  let notSavedShown = false;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  // Drafts this page kept, by note, with the number of saves started before each was kept: a save
  // started after it carries its text, and its success removes it.
  let savesStarted = 0;
  const keptDrafts = new Map<number, number>();

  const findNote = (id: number | null) => (id == null ? undefined : get().notes.find((n) => n.id === id));
  const patchNote = (id: number, patch: Partial<NoteRecord>) =>
    set({ notes: get().notes.map((n) => (n.id === id ? { ...n, ...patch } : n)) });

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const notifyThrottled = (notice: Notice) => {
    const t = now();
    if (t - lastNoticeAt <= NOTICE_THROTTLE_MS) return;
    lastNoticeAt = t;
    notify(notice);
  };

  const forgetLastNote = (id: number) => {
    if (storage.getItem(LAST_NOTE_KEY) === String(id)) storage.removeItem(LAST_NOTE_KEY);
  };

  const closeEditor = () => set({ editingNoteId: null, editorText: '', selectedNoteId: null });

  const setCollapsed = (collapsed: string[]) => {
    set({ collapsed });
    storage.setItem(COLLAPSED_KEY, JSON.stringify(collapsed));
  };

  function storedForm(editorText: string): string {
    const id = get().editingNoteId;
    if (!origin || origin.id !== id) return saveForm(editorText);
    // Opened and left as it was: nothing to save, whatever the editor would write.
    if (editorText === origin.shown) return origin.stored;
    if (origin.plain) return applyPlainEdit(origin.stored, origin.shown, editorText.toWellFormed());
    if (origin.base === null) {
      origin.base = saveForm(origin.read ? origin.read() : origin.shown);
      origin.read = null;
    }
    const edited = saveForm(editorText);
    try {
      return applyEdit(origin.stored, origin.base, edited);
    } catch (e) {
      // A merge that fails must not cost the user the edit (a save that throws is never made, and the
      // failed save then holds the note open): the editor's own text is stored, as it shows it.
      console.error('note merge failed; saving the editor text as it is', e);
      return edited;
    }
  }

  function onEditorOpened(shown: string, read: () => string): void {
    if (!origin || origin.id !== get().editingNoteId || origin.shown !== shown) return;
    origin.base = null;
    origin.read = read;
  }

  function openAsPlainText(marked: string, mark: string, pasted: string, unreadable = false): void {
    const id = get().editingNoteId;
    if (id == null) return;
    // What saving would store without the paste (the note as stored, with what was typed before it),
    // and the caret's place in it, carried over from the editor's text.
    const typed = storedForm(marked.replace(mark, () => ''));
    let at = markedPlace(storedForm(marked), mark, typed);
    if (typed[at - 1] === '\r' && typed[at] === '\n') at--;
    const before = plainForm(typed.slice(0, at));
    const paste = plainForm(pasted);
    origin = { id, plain: true, stored: typed, shown: plainForm(typed), base: null, read: null };
    set({
      editorText: before + paste + plainForm(typed.slice(at)),
      plainNoteId: id,
      plainPaste: { from: before.length, to: before.length + paste.length },
      plainUnreadable: unreadable ? 'paste' : null,
    });
    scheduleAutosave();
  }

  function openUnreadableAsPlainText(text: string | null): void {
    const id = get().editingNoteId;
    if (id == null || get().plainNoteId === id) return;
    // What saving would store now: the note as stored, with what the editor had reported typed.
    const typed = storedForm(text ?? get().editorText);
    const edited = origin?.id !== id || typed !== origin.stored;
    origin = { id, plain: true, stored: typed, shown: plainForm(typed), base: null, read: null };
    set({ editorText: plainForm(typed), plainNoteId: id, plainPaste: null, plainUnreadable: 'note' });
    if (edited) scheduleAutosave();
  }

  function selectNote(id: number, keepText = false): void {
    failed.delete(id);
    const note = findNote(id);
    if (!keepText) {
      // A long note opens in the text field, which shows its stored text.
      const stored = note?.content ?? '';
      const plain = needsPlainEditor(stored);
      const shown = plain ? plainForm(stored) : displayForm(stored);
      origin = { id, plain, stored, shown, base: null, read: null };
      set({ editorText: shown, openings: get().openings + 1, plainNoteId: plain ? id : null, plainPaste: null, plainUnreadable: null });
    } else {
      // The same text goes on in the same kind of field (a note rebuilt under a new id).
      const { plainNoteId, editingNoteId } = get();
      const plain = plainNoteId !== null && (plainNoteId === editingNoteId || plainNoteId === id);
      if (plainNoteId !== id) set({ plainNoteId: plain ? id : null, plainPaste: null });
      if (origin) origin.id = id;
    }
    set({
      conflict: false,
      editingNoteId: id,
      baseUpdatedAt: note?.updated_at ?? null,
      selectedNoteId: id,
      selectedFolder: null,
      renaming: false,
      status: 'idle',
    });
    storage.setItem(LAST_NOTE_KEY, String(id));
    if (note) {
      const key = folderKey(note.folder_id);
      const { collapsed } = get();
      if (collapsed.includes(key)) setCollapsed(collapsed.filter((k) => k !== key));
    }
  }

  function scheduleAutosave(): void {
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      if (composing) dueAfterComposition = true;
      else flushEditingNote().catch(() => {});
    }, AUTOSAVE_DELAY_MS);
  }

  function setComposing(active: boolean): void {
    composing = active;
    if (active || !dueAfterComposition) return;
    dueAfterComposition = false;
    flushEditingNote().catch(() => {});
  }

  // The autosave waits from the user's last edit, not from the editor's later report of it. A report
  // starts the wait only when none is running: edits the editor makes by itself (toolbar formatting,
  // inserted images) come with no edit of their own.
  function onEditorChange(text: string): void {
    // The editor a large paste left has no say in the text any more.
    if (get().plainNoteId != null && get().plainNoteId === get().editingNoteId) return;
    set({ editorText: text });
    if (timer === null) scheduleAutosave();
  }

  function onEditorEdit(): void {
    scheduleAutosave();
  }

  async function saveNoteContent(id: number, content: string, base: number | null, shown: string): Promise<void> {
    const gen = generation;
    const started = ++savesStarted;
    inFlight = true;
    failed.delete(id);
    if (get().editingNoteId === id) set({ status: 'saving' });
    try {
      const result = await api.saveNote(base == null ? { id, content } : { id, content, expectedUpdatedAt: base });
      if (gen === generation) {
        if (get().editingNoteId === id) set({ baseUpdatedAt: result.updatedAt, status: 'saved' });
        const queued = queue.get(id);
        if (queued) queued.base = result.updatedAt;
        patchNote(id, { content, updated_at: result.updatedAt });
        // Later edits are measured from the text just saved.
        if (origin?.id === id) origin = { id, plain: origin.plain, stored: content, shown, base: origin.plain ? null : saveForm(shown), read: null };
        if (coreGoneShown) {
          coreGoneShown = false;
          dismiss?.(CORE_GONE_NOTICE);
        }
        if (notSavedShown && !failed.size) {
          notSavedShown = false;
          dismiss?.(NOT_SAVED_NOTICE);
        }
        const kept = keptDrafts.get(id);
        if (kept !== undefined && started > kept) {
          keptDrafts.delete(id);
          writeDrafts({ ...readDrafts(), [id]: undefined });
        }
      }
    } catch (e) {
      if (gen === generation) {
        const err = asError(e);
        failed.set(id, err);
        queue.delete(id);
        console.error('保存便签失败:', err);
        if (get().editingNoteId === id) {
          if (isCoreGone(err)) {
            set({ status: 'error' });
            // Whether this page reaches the program again is not known: one that runs again at another
            // address (or under another key) never answers it.
            coreGoneShown = true;
            notifyThrottled({
              id: CORE_GONE_NOTICE,
              color: 'red',
              title: 'Vexlo 已不再运行',
              message:
                '最近的修改尚未保存，仍保留在编辑器中，请先复制备份。若 Vexlo 再次运行后本页重新连上，会自动保存；否则请在 Vexlo 新打开的便签中粘贴。',
              autoClose: false,
            });
          } else if (err.message.startsWith(CONFLICT_PREFIX)) {
            set({ conflict: true, status: 'error' });
            notifyThrottled({
              color: 'orange',
              title: '便签保存冲突',
              message:
                '该便签已在其他窗口被修改，本次保存未执行。当前编辑内容仍在编辑器中，请复制所需内容后点击左侧列表中的该便签，加载最新内容。',
              autoClose: 8000,
            });
          } else if (err.message.startsWith(DB_ERROR_PREFIX)) {
            set({ status: 'error' });
            retryRefusedSave(id);
            if (!notSavedShown) {
              notSavedShown = true;
              notify({
                id: NOT_SAVED_NOTICE,
                color: 'orange',
                title: '便签尚未保存',
                message: '数据库暂时无法写入，最近的修改仍保留在编辑器中，可写入后会自动保存。',
                autoClose: false,
              });
            }
          } else {
            set({ status: 'error' });
            notifyThrottled({
              color: 'red',
              title: '便签保存失败',
              message: '最近一次编辑尚未写入磁盘，请重试编辑或检查数据目录。内容仍保留在编辑器中。',
              autoClose: 5000,
            });
          }
        }
      }
    } finally {
      inFlight = false;
      const next = queue.entries().next();
      if (!next.done) {
        const [nextId, entry] = next.value;
        queue.delete(nextId);
        await saveNoteContent(nextId, entry.content, entry.base, entry.shown);
      } else {
        const released = waiters;
        waiters = [];
        released.forEach((w) => w());
      }
    }
  }

  // The save of the editing note is made again until the database takes it, without waiting for a key.
  function retryRefusedSave(id: number): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    const gen = generation;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (gen === generation && get().editingNoteId === id && failed.has(id)) flushEditingNote().catch(() => {});
    }, SAVE_RETRY_MS);
  }

  // Takes in text the editor holds but has not reported yet.
  const catchUpWithEditor = () => {
    const { editingNoteId, editorText } = get();
    const live = editingNoteId == null ? null : readEditor?.(editorText);
    if (live != null && live !== editorText) set({ editorText: live });
  };

  async function flushEditingNote(): Promise<void> {
    for (;;) {
      cancelTimer();
      catchUpWithEditor();
      if (rebuild) {
        await rebuild.catch(() => {});
        continue;
      }
      const { editingNoteId: id, editorText, baseUpdatedAt } = get();
      if (id == null) return;
      const text = storedForm(editorText);
      const entry = findNote(id);
      if (!entry) {
        if (text !== '') throw new Error('便签已删除，当前草稿尚未保存，请先复制备份');
        return;
      }
      if (entry.content === text && !inFlight) return;
      if (inFlight) {
        queue.set(id, { content: text, base: baseUpdatedAt, shown: editorText });
        set({ status: 'saving' });
        await new Promise<void>((resolve) => waiters.push(resolve));
      } else {
        await saveNoteContent(id, text, baseUpdatedAt, editorText);
      }
      if (rebuild) continue;
      const err = failed.get(id);
      if (err) throw err;
      // Text reported during the save is saved next. Typing not yet reported is not read here: while the
      // user types on, that would read the whole editor after every save; the typing's own autosave
      // takes it in.
      const after = get();
      const latest = findNote(id);
      if (after.editingNoteId === id && latest && latest.content !== storedForm(after.editorText)) continue;
      return;
    }
  }

  function readDrafts(): Record<string, Draft | undefined> {
    try {
      const value: unknown = JSON.parse(storage.getItem(DRAFTS_KEY) ?? '{}');
      return value && typeof value === 'object' ? (value as Record<string, Draft>) : {};
    } catch {
      return {};
    }
  }

  function writeDrafts(drafts: Record<string, Draft | undefined>): void {
    const left = Object.entries(drafts).filter(([, d]) => d !== undefined);
    try {
      if (left.length === 0) storage.removeItem(DRAFTS_KEY);
      else storage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(left)));
    } catch (e) {
      console.error('保存便签草稿失败:', e);
    }
  }

  function stashDraft(): void {
    catchUpWithEditor();
    const { editingNoteId: id, editorText, baseUpdatedAt } = get();
    const entry = findNote(id);
    if (id == null || !entry || baseUpdatedAt == null) return;
    const text = storedForm(editorText);
    const stored = entry.content;
    if (text === stored) return;
    // Only the changed stretch: a note of megabytes fits the storage as well as a short one.
    let from = 0;
    while (from < text.length && from < stored.length && text[from] === stored[from]) from++;
    let tail = 0;
    while (tail < text.length - from && tail < stored.length - from && text[text.length - 1 - tail] === stored[stored.length - 1 - tail]) tail++;
    keptDrafts.set(id, savesStarted);
    writeDrafts({ ...readDrafts(), [id]: { base: baseUpdatedAt, from, to: stored.length - tail, text: text.slice(from, text.length - tail), length: text.length } });
  }

  async function restoreDrafts(): Promise<void> {
    const drafts = readDrafts();
    for (const [key, draft] of Object.entries(drafts)) {
      const id = Number(key);
      const note = findNote(id);
      if (!draft || keptDrafts.has(id)) continue;
      if (!note) {
        // Deleted since: there is nothing to write it into.
        writeDrafts({ ...readDrafts(), [key]: undefined });
        continue;
      }
      if (note.updated_at !== draft.base) {
        // The page's last save arrived after all; otherwise the note changed elsewhere since.
        const arrived = note.content.length === draft.length && note.content.startsWith(draft.text, draft.from);
        if (!arrived) {
          notify({
            color: 'orange',
            title: '便签草稿未恢复',
            message: `「${note.title}」在页面关闭前未保存的修改与之后的修改冲突，未自动写入。`,
            autoClose: false,
          });
        }
        writeDrafts({ ...readDrafts(), [key]: undefined });
        continue;
      }
      const content = note.content.slice(0, draft.from) + draft.text + note.content.slice(draft.to);
      try {
        const result = await api.saveNote({ id, content, expectedUpdatedAt: draft.base });
        writeDrafts({ ...readDrafts(), [key]: undefined });
        patchNote(id, { content, updated_at: result.updatedAt });
        // Shown at once unless the user has begun editing it.
        const { editingNoteId, editorText } = get();
        if (editingNoteId === id && origin?.id === id && editorText === origin.shown) selectNote(id);
      } catch (e) {
        console.error('恢复便签草稿失败:', e);
      }
    }
  }

  function reattached(): void {
    const id = get().editingNoteId;
    if (id != null && failed.has(id)) flushEditingNote().catch(() => {});
  }

  // Re-creates a note another window deleted while this one held unsaved text; answers whether another
  // load started meanwhile.
  async function rebuildDeleted(old: NoteRecord, folders: NoteFolderRecord[]): Promise<boolean> {
    const gen = generation;
    const startTicket = loadTicket;
    const folderId = old.folder_id != null && folders.some((f) => f.id === old.folder_id) ? old.folder_id : null;
    const shown = get().editorText;
    const text = storedForm(shown);
    set({ conflict: false, status: 'saving' });
    try {
      const result = await api.saveNote({ folderId, title: old.title, content: text });
      if (gen !== generation) return false;
      const anotherLoad = loadTicket !== startTicket;
      loadTicket++;
      const entry: NoteRecord = {
        id: result.id,
        folder_id: folderId,
        title: old.title,
        content: text,
        created_at: now(),
        updated_at: result.updatedAt,
      };
      set({ notes: [entry, ...get().notes.filter((n) => n.id !== result.id)] });
      if (get().editingNoteId === old.id) {
        const plain = origin?.plain ?? false;
        origin = { id: old.id, plain, stored: text, shown, base: plain ? null : saveForm(shown), read: null };
        selectNote(result.id, true);
        scheduleAutosave();
        notify({
          color: 'orange',
          title: '便签已在其他窗口删除',
          message: '检测到本窗口有未保存的修改，已按编辑中的内容重建该便签。',
          autoClose: 6000,
        });
      }
      return anotherLoad;
    } catch (e) {
      if (gen === generation && get().editingNoteId === old.id) {
        set({ status: 'error' });
        notify({ color: 'red', title: '重建便签失败', message: '当前草稿仍在编辑器中，请复制备份。', autoClose: false });
      }
      throw e;
    }
  }

  async function loadNotes(keepSelection = false, lists?: NoteLists | Promise<NoteLists>): Promise<void> {
    const ticket = ++loadTicket;
    let folders: NoteFolderRecord[];
    let notes: NoteRecord[];
    if (Array.isArray(lists)) {
      [folders, notes] = lists;
    } else {
      try {
        [folders, notes] = await (lists ?? Promise.all([api.getNoteFolders(), api.getNotes()]));
      } catch (e) {
        console.error('加载便签失败:', e);
        return;
      }
    }
    if (ticket !== loadTicket) return;
    const previous = get().notes;
    set({ folders, notes });

    if (keepSelection) {
      const { editingNoteId: id, editorText } = get();
      if (id == null || rebuild || notes.some((n) => n.id === id)) return;
      failed.delete(id);
      queue.delete(id);
      const old = previous.find((n) => n.id === id);
      if (!old) return;
      if (storedForm(editorText) === old.content) {
        closeEditor();
        forgetLastNote(id);
        return;
      }
      const running = rebuildDeleted(old, folders);
      rebuild = running;
      try {
        const again = await running;
        if (rebuild === running) rebuild = null;
        if (again) await loadNotes(true);
      } catch (e) {
        if (rebuild === running) rebuild = null;
        console.error('加载便签失败:', e);
      }
      return;
    }

    const { selectedNoteId } = get();
    const last = storage.getItem(LAST_NOTE_KEY);
    const pick =
      notes.find((n) => n.id === selectedNoteId) ?? notes.find((n) => last !== null && String(n.id) === last) ?? notes[0];
    if (pick) selectNote(pick.id);
    else closeEditor();
  }

  async function openNote(id: number): Promise<void> {
    const { selectedNoteId, conflict } = get();
    if (id === selectedNoteId) {
      if (conflict) selectNote(id);
      return;
    }
    await flushEditingNote();
    selectNote(id);
  }

  async function openFolder(folder: 'unfiled' | number): Promise<void> {
    if (get().selectedFolder === folder) {
      set({ selectedFolder: null });
      return;
    }
    await flushEditingNote();
    closeEditor();
    set({ selectedFolder: folder });
  }

  async function createNote(): Promise<void> {
    try {
      await flushEditingNote();
      const { selectedNoteId, selectedFolder } = get();
      const folderId = selectedNoteId != null ? (findNote(selectedNoteId)?.folder_id ?? null) : typeof selectedFolder === 'number' ? selectedFolder : null;
      const result = await api.saveNote({ folderId, content: '' });
      await loadNotes(true);
      selectNote(result.id);
    } catch (e) {
      const err = asError(e);
      console.error('新建便签失败:', err);
      // The core may refuse to number the title (a damaged name of the day); the user must learn why.
      notify({ color: 'red', title: '新建便签失败', message: err.message, autoClose: 5000 });
    }
  }

  async function moveNote(id: number, folderId: number | null): Promise<void> {
    try {
      await flushEditingNote();
      const { editingNoteId, baseUpdatedAt } = get();
      const editing = editingNoteId === id;
      const input: NoteInput = { id, folderId };
      if (editing && baseUpdatedAt != null) input.expectedUpdatedAt = baseUpdatedAt;
      const result = await api.saveNote(input);
      if (editing && get().editingNoteId === id) set({ baseUpdatedAt: result.updatedAt });
      patchNote(id, { folder_id: folderId, updated_at: result.updatedAt });
    } catch (e) {
      console.error('移动便签失败:', e);
      notify({ color: 'red', title: '移动便签失败', message: '未能更改所属文件夹，请重试。', autoClose: 4000 });
    }
  }

  async function renameNote(title: string): Promise<void> {
    set({ renaming: false });
    const { editingNoteId: id } = get();
    const note = findNote(id);
    const trimmed = title.trim();
    if (id == null || !note || trimmed === '' || trimmed === note.title) return;
    try {
      await flushEditingNote();
      const base = get().baseUpdatedAt;
      const input: NoteInput = { id, title: trimmed };
      if (base != null) input.expectedUpdatedAt = base;
      const result = await api.saveNote(input);
      if (get().editingNoteId === id) set({ baseUpdatedAt: result.updatedAt });
      patchNote(id, { title: trimmed, updated_at: result.updatedAt });
    } catch (e) {
      const err = asError(e);
      console.error('重命名便签失败:', err);
      if (err.message.startsWith(CONFLICT_PREFIX)) {
        notify({
          color: 'orange',
          title: '便签重命名冲突',
          message: '该便签已在其他窗口被修改，重命名未执行。点击左侧列表中的该便签可加载最新内容。',
          autoClose: 5000,
        });
      } else {
        notify({ color: 'red', title: '便签重命名失败', message: '重命名未能写入磁盘，请重试或检查数据目录。', autoClose: 5000 });
      }
    }
  }

  async function deleteNote(id: number): Promise<void> {
    try {
      if (get().editingNoteId !== id) await flushEditingNote();
      queue.delete(id);
      failed.delete(id);
      await api.deleteNote(id);
      forgetLastNote(id);
      if (get().selectedNoteId === id) closeEditor();
      await loadNotes(false);
    } catch (e) {
      console.error('删除失败:', e);
    }
  }

  async function deleteFolder(id: number): Promise<void> {
    try {
      await flushEditingNote();
      await api.deleteNoteFolder(id);
      if (get().selectedFolder === id) set({ selectedFolder: null });
      await loadNotes(true);
    } catch (e) {
      console.error('删除失败:', e);
    }
  }

  async function exportNote(): Promise<void> {
    const id = get().editingNoteId;
    if (id == null) return;
    try {
      await flushEditingNote();
      const path = await api.exportNoteAsMarkdown(id);
      if (path) notify({ color: 'blue', title: '已导出 Markdown', message: path, autoClose: 6000 });
    } catch (e) {
      const err = asError(e);
      console.error('导出便签失败:', err);
      notify({ color: 'red', title: '导出失败', message: err.message, autoClose: 5000 });
    }
  }

  async function saveFolder(input: { id: number | null; parentId: number | null; name: string }): Promise<string | null> {
    if (input.name.trim() === '') return '文件夹名称不能为空';
    try {
      await api.saveNoteFolder(input);
    } catch (e) {
      return asError(e).message;
    }
    void loadNotes(true);
    return null;
  }

  function toggleCollapsed(key: string): void {
    const { collapsed } = get();
    setCollapsed(collapsed.includes(key) ? collapsed.filter((k) => k !== key) : [...collapsed, key]);
  }

  function allDataCleared(): void {
    generation++;
    loadTicket++;
    cancelTimer();
    queue.clear();
    failed.clear();
    rebuild = null;
    origin = null;
    set(EMPTY_VIEW);
    storage.removeItem(LAST_NOTE_KEY);
  }

  return {
    store,
    selectNote,
    onEditorChange,
    onEditorEdit,
    setComposing,
    onEditorOpened,
    storedForm,
    openAsPlainText,
    openUnreadableAsPlainText,
    setEditorReader: (read) => {
      readEditor = read;
    },
    scheduleAutosave,
    flushEditingNote,
    stashDraft,
    restoreDrafts,
    reattached,
    loadNotes,
    openNote,
    openFolder,
    createNote,
    moveNote,
    setRenaming: (open) => set({ renaming: open }),
    renameNote,
    deleteNote,
    deleteFolder,
    exportNote,
    saveFolder,
    toggleCollapsed,
    allDataCleared,
    dispose: () => {
      cancelTimer();
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryTimer = null;
    },
  };
}
