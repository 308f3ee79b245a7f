// One notes panel's state: which note is open, autosave of the editor text (one save in flight, one
// queued text per note, each carrying the version it is based on), and keeping unsaved text when the same
// note changes or disappears in another window. Each panel instance has its own.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { displayForm, saveForm } from './noteText';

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
  color: 'red' | 'orange' | 'blue';
  title: string;
  message: string;
  // Milliseconds, or false to stay until closed.
  autoClose: number | false;
}

export interface NotesDeps {
  api: NotesApi;
  notify(notice: Notice): void;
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
  scheduleAutosave(): void;
  flushEditingNote(): Promise<void>;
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
export const UNFILED = 'unfiled';
const CONFLICT_PREFIX = '便签冲突';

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
const EMPTY_VIEW: Omit<NotesView, 'collapsed'> = {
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

export function createNotesPageState({ api, notify, storage, now }: NotesDeps): NotesPageState {
  const store = createStore<NotesView>(() => ({ ...EMPTY_VIEW, collapsed: readCollapsed(storage) }));
  const get = store.getState;
  const set = store.setState;

  let generation = 0;
  let loadTicket = 0;
  let inFlight = false;
  // Map order is insertion order, and setting an existing key keeps its place.
  const queue = new Map<number, { content: string; base: number | null }>();
  let waiters: (() => void)[] = [];
  const failed = new Map<number, Error>();
  let rebuild: Promise<unknown> | null = null;
  let lastNoticeAt = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let readEditor: ((pageText: string) => string | null) | null = null;
  let composing = false;
  let dueAfterComposition = false;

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

  function selectNote(id: number, keepText = false): void {
    failed.delete(id);
    const note = findNote(id);
    set({
      conflict: false,
      editingNoteId: id,
      ...(keepText ? {} : { editorText: note ? displayForm(note.content) : '' }),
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
    set({ editorText: text });
    if (timer === null) scheduleAutosave();
  }

  function onEditorEdit(): void {
    scheduleAutosave();
  }

  async function saveNoteContent(id: number, content: string, base: number | null): Promise<void> {
    const gen = generation;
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
      }
    } catch (e) {
      if (gen === generation) {
        const err = asError(e);
        failed.set(id, err);
        queue.delete(id);
        console.error('保存便签失败:', err);
        if (get().editingNoteId === id) {
          if (err.message.startsWith(CONFLICT_PREFIX)) {
            set({ conflict: true, status: 'error' });
            notifyThrottled({
              color: 'orange',
              title: '便签保存冲突',
              message:
                '该便签已在其他窗口被修改，本次保存未执行。当前编辑内容仍在编辑器中，请复制所需内容后点击左侧列表中的该便签，加载最新内容。',
              autoClose: 8000,
            });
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
        await saveNoteContent(nextId, entry.content, entry.base);
      } else {
        const released = waiters;
        waiters = [];
        released.forEach((w) => w());
      }
    }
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
      const text = saveForm(editorText);
      const entry = findNote(id);
      if (!entry) {
        if (text !== '') throw new Error('便签已删除，当前草稿尚未保存，请先复制备份');
        return;
      }
      if (entry.content === text && !inFlight) return;
      if (inFlight) {
        queue.set(id, { content: text, base: baseUpdatedAt });
        set({ status: 'saving' });
        await new Promise<void>((resolve) => waiters.push(resolve));
      } else {
        await saveNoteContent(id, text, baseUpdatedAt);
      }
      if (rebuild) continue;
      const err = failed.get(id);
      if (err) throw err;
      // Text reported during the save is saved next. Typing not yet reported is not read here: while the
      // user types on, that would read the whole editor after every save; the typing's own autosave
      // takes it in.
      const after = get();
      const latest = findNote(id);
      if (after.editingNoteId === id && latest && latest.content !== saveForm(after.editorText)) continue;
      return;
    }
  }

  // Re-creates a note another window deleted while this one held unsaved text; answers whether another
  // load started meanwhile.
  async function rebuildDeleted(old: NoteRecord, folders: NoteFolderRecord[]): Promise<boolean> {
    const gen = generation;
    const startTicket = loadTicket;
    const folderId = old.folder_id != null && folders.some((f) => f.id === old.folder_id) ? old.folder_id : null;
    const text = saveForm(get().editorText);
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
      if (saveForm(editorText) === old.content) {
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
    set(EMPTY_VIEW);
    storage.removeItem(LAST_NOTE_KEY);
  }

  return {
    store,
    selectNote,
    onEditorChange,
    onEditorEdit,
    setComposing,
    setEditorReader: (read) => {
      readEditor = read;
    },
    scheduleAutosave,
    flushEditingNote,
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
    dispose: cancelTimer,
  };
}
