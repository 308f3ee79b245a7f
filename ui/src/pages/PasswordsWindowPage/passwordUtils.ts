// The passwords window's pure rules: generated passwords, card times, website links, shortcuts and
// the list of known categories.

export interface PasswordEntrySummary {
  id: number;
  title: string;
  category: string;
  website: string;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number;
}

export interface PasswordEntry {
  id: number;
  title: string;
  category: string;
  username: string;
  password: string;
  website: string;
  notes: string;
  createdAt: number;
  updatedAt: number;
}

export interface PasswordForm {
  id?: number;
  title: string;
  category: string;
  username: string;
  password: string;
  website: string;
  notes: string;
}

export const EMPTY_FORM: PasswordForm = { title: '', category: '', username: '', password: '', website: '', notes: '' };

// Letters and digits that are easy to mistake for one another (I, O, l, 0, 1) are left out.
export const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#$%^&*_-';
export const GENERATED_LENGTH = 20;

export function generatePassword(fillRandom: (values: Uint32Array) => void = (v) => crypto.getRandomValues(v)): string {
  const values = new Uint32Array(GENERATED_LENGTH);
  fillRandom(values);
  let out = '';
  for (const v of values) out += PASSWORD_ALPHABET[v % PASSWORD_ALPHABET.length];
  return out;
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

// "YYYY-MM-DD HH:mm" in local time; an invalid time gives the empty text.
export function formatCardTime(ms: number): string {
  const d = new Date(ms);
  if (!Number.isFinite(ms) || Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function cardTimeLabel(entry: Pick<PasswordEntrySummary, 'createdAt' | 'updatedAt'>): string {
  const updated = entry.updatedAt > entry.createdAt;
  return `${updated ? '修改时间' : '创建时间'}：${formatCardTime(updated ? entry.updatedAt : entry.createdAt)}`;
}

// A stored website as the browser opens it: an address without a scheme gets https.
export function websiteUrl(website: string): string {
  const trimmed = website.trim();
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  targetTag?: string;
}

// The field a key press copies: Ctrl+Shift+U the username, Ctrl+Shift+P the password; none while typing.
export function shortcutField(e: KeyLike): 'username' | 'password' | null {
  if (!e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return null;
  const tag = (e.targetTag ?? '').toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return null;
  const key = e.key.toLowerCase();
  if (key === 'u') return 'username';
  if (key === 'p') return 'password';
  return null;
}

// The entry a shortcut acts on: the selected one, else the first listed.
export function shortcutTarget(entries: PasswordEntrySummary[], selectedId: number | null): number | null {
  if (selectedId !== null && entries.some((e) => e.id === selectedId)) return selectedId;
  return entries.length > 0 ? entries[0].id : null;
}

const collator = new Intl.Collator('zh-CN');

// Known categories only grow while the window lives.
export function mergeCategories(known: string[], added: string[]): string[] {
  const set = new Set(known);
  for (const c of added) {
    const trimmed = c.trim();
    if (trimmed) set.add(trimmed);
  }
  if (set.size === known.length) return known;
  return [...set].sort(collator.compare);
}

// The arguments of a list load: filter and search are left out when empty.
export function loadArgs(category: string, search: string): [string | undefined, string | undefined] {
  const trimmed = search.trim();
  return [category === '' ? undefined : category, trimmed === '' ? undefined : trimmed];
}

// The input of a save: the id only when editing, the category trimmed, the rest as typed.
export function saveInput(form: PasswordForm): Record<string, unknown> {
  const input: Record<string, unknown> = {};
  if (form.id !== undefined) input.id = form.id;
  input.title = form.title;
  input.category = form.category.trim();
  input.username = form.username;
  input.password = form.password;
  input.website = form.website;
  input.notes = form.notes;
  return input;
}

export function copiedToast(field: 'username' | 'password'): { title: string; message: string } {
  const name = field === 'username' ? '用户名' : '密码';
  return { title: `${name}已复制`, message: `${name}已写入系统剪贴板` };
}
