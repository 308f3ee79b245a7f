// The facade every page uses to reach the core: one method per IPC command and one subscription
// method per event. Both are built from tables so that names and argument keys live in one place.
import { getHostTransport, type Transport, type Unlisten } from './transport';

// Command name → argument keys in call order; a trailing "?" marks a key that may be left out.
export const COMMANDS = {
  get_clipboard_history: ['options?'],
  delete_clipboard_item: ['id'],
  clear_clipboard_history: [],
  clear_password_entries: [],
  cleanup_expired_history: [],
  clear_all_data: [],
  begin_drag_paste: ['item'],
  navigate_applied: ['tab'],
  open_notes_window: [],
  close_notes_window: [],
  open_passwords_window: [],
  close_passwords_window: [],
  is_notes_window_open: [],
  notes_flushed: ['requestId', 'success'],
  notes_flushed_for_close: ['requestId', 'success'],
  toggle_pin_item: ['id'],
  toggle_favorite_item: ['id'],
  get_favorite_groups: [],
  save_favorite_group: ['input'],
  delete_favorite_group: ['id'],
  set_favorite_category: ['recordId', 'groupId?'],
  get_settings: [],
  save_settings: ['settings'],
  paste_item: ['content', 'contentType?', 'recordId?'],
  copy_item: ['content', 'contentType?', 'recordId?'],
  request_window_focus: [],
  open_external_link: ['url'],
  check_for_updates: ['manual?'],
  get_next_update_check_at: [],
  download_update: [],
  install_update: [],
  skip_update_version: ['version'],
  update_dialog_ready: [],
  get_app_version: [],
  is_portable_build: [],
  quit_app: [],
  get_pin_mode: [],
  set_pin_mode: ['enabled'],
  get_snippet_groups: [],
  save_snippet_group: ['input'],
  delete_snippet_group: ['id'],
  get_snippets: [],
  save_snippet: ['input'],
  delete_snippet: ['id'],
  get_note_folders: [],
  save_note_folder: ['input'],
  delete_note_folder: ['id'],
  get_notes: [],
  save_note: ['input'],
  delete_note: ['id'],
  export_note_as_markdown: ['id'],
  save_note_image: ['input'],
  get_password_entries: ['category?', 'search?'],
  get_recent_password_entries: ['limit?'],
  get_password_entry: ['id'],
  save_password_entry: ['input'],
  delete_password_entry: ['id'],
  copy_password_entry: ['id'],
  copy_password_field: ['id', 'field'],
  paste_password_entry: ['id'],
  get_data_usage: [],
  get_clipboard_overview: [],
  get_diagnostics: [],
  diagnose_logs: [],
  get_diagnostic_report: [],
  get_serial_number: [],
  submit_error_report: ['note?'],
  restart_panel_window: [],
  close_diagnostics_window: [],
  open_diagnostics_window: [],
  reset_all_settings: [],
  restart_app: [],
  reset_panel_position: [],
  open_preview: ['recordId'],
  open_snippet_preview: ['snippetId'],
  close_preview: [],
  get_preview_state: [],
  set_preview_always_on_top: ['enabled'],
  open_preview_file: ['filePath'],
  read_preview_text: ['filePath'],
  save_json_file: ['content', 'suggestedName?'],
  open_data_dir: [],
  open_logs_dir: [],
  clear_log_files: [],
  read_image_thumbnail: ['recordId', 'filePath'],
  reveal_in_explorer: ['recordId', 'paths'],
  cleanup_cache: [],
} as const satisfies Record<string, readonly string[]>;

export type CommandName = keyof typeof COMMANDS;

type Camel<S extends string> = S extends `${infer Head}_${infer Tail}` ? `${Head}${Capitalize<Camel<Tail>>}` : S;
type Params<K extends readonly string[]> = K extends readonly [infer H, ...infer R extends readonly string[]]
  ? H extends `${string}?`
    ? [arg?: any, ...Params<R>]
    : [arg: any, ...Params<R>]
  : [];

// Results stay untyped here; each page knows the records of its own commands.
export type CommandMethods = {
  [N in CommandName as Camel<N>]: (...args: Params<(typeof COMMANDS)[N]>) => Promise<any>;
};

type Listener<T = unknown> = (payload: T) => void;
type Signal = () => void;

export interface UpdateEvent {
  type: (typeof UPDATE_EVENTS)[number];
  payload: unknown;
}

export interface Subscriptions {
  onClipboardChange(cb: Listener): Unlisten;
  onClipboardCleaned(cb: Signal): Unlisten;
  onDragPasteState(cb: Listener): Unlisten;
  onNotesDetached(cb: Signal): Unlisten;
  onNotesRestored(cb: Signal): Unlisten;
  onNotesDataChanged(cb: Signal): Unlisten;
  onFlushNotesBeforeQuit(cb: Listener): Unlisten;
  onFlushNotesBeforeClose(cb: Listener): Unlisten;
  onAllDataCleared(cb: Signal): Unlisten;
  onPasswordsDataCleared(cb: Signal): Unlisten;
  onSettingsChanged(cb: Signal): Unlisten;
  onNavigate(cb: Listener): Unlisten;
  onPinModeChanged(cb: Listener): Unlisten;
  onDiagnosticReport(cb: Listener): Unlisten;
  onPreviewContent(cb: Listener): Unlisten;
  onUpdateEvent(cb: Listener<UpdateEvent>): Unlisten;
  onUpdateSuccess(cb: Listener<string>): Unlisten;
}

export type ElectronAPI = Omit<CommandMethods, 'notesFlushedForClose'> &
  Subscriptions & {
    // Fire and forget: the close handshake ends by its own time-out when the answer is lost.
    notesFlushedForClose(requestId: number, success: boolean): void;
  };

export const UPDATE_EVENTS = [
  'update-checking',
  'update-available',
  'update-not-available',
  'update-progress',
  'update-downloaded',
  'update-error',
] as const;

// Method name → [event, whether the callback receives the payload, target window].
const SIMPLE_SUBSCRIPTIONS: Record<string, [string, boolean, string?]> = {
  onClipboardChange: ['clipboard-change', true],
  onClipboardCleaned: ['clipboard-cleaned', false],
  onDragPasteState: ['drag-paste-state', true],
  onNotesDetached: ['notes-detached', false],
  onNotesRestored: ['notes-restored', false],
  onNotesDataChanged: ['notes-data-changed', false],
  onFlushNotesBeforeQuit: ['flush-notes-before-quit', true],
  onFlushNotesBeforeClose: ['flush-notes-before-close', true],
  onAllDataCleared: ['all-data-cleared', false],
  onPasswordsDataCleared: ['passwords-data-cleared', false],
  onSettingsChanged: ['settings-changed', false],
  onNavigate: ['navigate', true, 'main'],
  onPinModeChanged: ['pin-mode-changed', true],
  onDiagnosticReport: ['diagnostics:report', true],
  onPreviewContent: ['preview:content', true],
};

export function camelCommandName(name: string): string {
  return name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

// Builds the JSON argument object: keys in table order, a parameter the caller left out stays absent.
export function buildArgs(keys: readonly string[], params: readonly unknown[]): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    if (i < params.length && params[i] !== undefined) args[key.replace(/\?$/, '')] = params[i];
  });
  return args;
}

function textOf(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    const json = JSON.stringify(e);
    if (json !== undefined) return json;
  } catch {
    // cyclic values and BigInt have no JSON text
  }
  return String(e);
}

// Turns a rejection value into the error a page shows: its first line, and a user-facing
// "BusinessError: " text as an error named BusinessError without the prefix.
export function reduceError(e: unknown): Error {
  const text = textOf(e);
  const line = text.split(/\r\n|\r|\n/, 1)[0] || text;
  const prefix = 'BusinessError: ';
  if (line.startsWith(prefix)) {
    const err = new Error(line.slice(prefix.length));
    err.name = 'BusinessError';
    return err;
  }
  if (e instanceof Error) return e;
  return new Error(line);
}

// Registers a listener and returns its remover at once; a removal asked for before the registration
// completed takes effect when it does, and no callback runs after it was asked for.
function subscribe(transport: Transport, event: string, callback: (payload: unknown) => void, target?: string): Unlisten {
  let unlisten: Unlisten | null = null;
  let removed = false;
  transport
    .listen(event, (payload) => {
      if (!removed) callback(payload);
    }, target)
    .then(
      (fn) => {
        if (removed) fn();
        else unlisten = fn;
      },
      (err) => {
        console.error(`订阅事件 ${event} 失败:`, err);
      },
    );
  return () => {
    if (removed) return;
    removed = true;
    if (unlisten) unlisten();
  };
}

export function createElectronAPI(transportOf: () => Transport): ElectronAPI {
  const api: Record<string, unknown> = {};

  for (const [name, keys] of Object.entries(COMMANDS) as [string, readonly string[]][]) {
    api[camelCommandName(name)] = async (...params: unknown[]) => {
      try {
        return await transportOf().invoke(name, buildArgs(keys, params));
      } catch (e) {
        throw reduceError(e);
      }
    };
  }
  const notesFlushedForClose = api.notesFlushedForClose as (...p: unknown[]) => Promise<unknown>;
  api.notesFlushedForClose = (requestId: number, success: boolean) => {
    notesFlushedForClose(requestId, success).catch(() => {});
  };

  for (const [method, [event, withPayload, target]] of Object.entries(SIMPLE_SUBSCRIPTIONS)) {
    api[method] = (cb: (payload?: unknown) => void) =>
      subscribe(transportOf(), event, (payload) => (withPayload ? cb(payload) : cb()), target);
  }

  api.onUpdateEvent = (cb: Listener<UpdateEvent>) => {
    const removers = UPDATE_EVENTS.map((type) => subscribe(transportOf(), type, (payload) => cb({ type, payload })));
    return () => removers.forEach((remove) => remove());
  };

  api.onUpdateSuccess = (cb: Listener<string>) =>
    subscribe(transportOf(), 'update-success', (payload) => {
      const version = (payload as { version?: unknown } | null)?.version;
      if (version !== undefined && version !== null) cb(version as string);
    });

  return api as unknown as ElectronAPI;
}

const CLIP_PREVIEW_ORIGIN = 'http://clip-preview.localhost';

// The address under which the clip-preview scheme serves a local file.
export function vexloFileUrl(path: string): string {
  return `${CLIP_PREVIEW_ORIGIN}/file/${encodeURIComponent(path)}`;
}

export const electronAPI: ElectronAPI = createElectronAPI(getHostTransport);

declare global {
  interface Window {
    electronAPI: ElectronAPI;
    __VexloFileUrl: (path: string) => string;
  }
}

export function installElectronAPI(): void {
  window.electronAPI = electronAPI;
  window.__VexloFileUrl = vexloFileUrl;
}
