import { describe, expect, it } from 'vitest';
import {
  cardTimeLabel,
  formatCardTime,
  generatePassword,
  loadArgs,
  mergeCategories,
  PASSWORD_ALPHABET,
  saveInput,
  shortcutField,
  shortcutTarget,
  websiteUrl,
} from './passwordUtils';

describe('generated passwords', () => {
  it('uses the 67-character alphabet without look-alikes', () => {
    expect(PASSWORD_ALPHABET).toHaveLength(67);
    expect(PASSWORD_ALPHABET).not.toMatch(/[IOl01]/);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(67);
  });

  it('maps each random value modulo 67 and always gives 20 characters', () => {
    const fixed = (v: Uint32Array) => v.forEach((_, i) => (v[i] = i === 0 ? 66 : i === 1 ? 67 : 0xffffffff));
    const password = generatePassword(fixed);
    expect(password).toHaveLength(20);
    expect(password[0]).toBe('-');
    expect(password[1]).toBe('A');
    expect(password[2]).toBe(PASSWORD_ALPHABET[0xffffffff % 67]);
    for (let i = 0; i < 50; i++) expect(generatePassword()).toMatch(/^[A-HJ-NP-Za-km-z2-9!@#$%^&*_-]{20}$/);
  });
});

describe('card footer', () => {
  it('formats local minutes and refuses invalid times', () => {
    const ms = new Date(2024, 0, 5, 7, 3, 59).getTime();
    expect(formatCardTime(ms)).toBe('2024-01-05 07:03');
    expect(formatCardTime(Number.NaN)).toBe('');
    expect(formatCardTime(9e15)).toBe('');
  });

  it('names the modification only when the entry changed after creation', () => {
    const t = new Date(2024, 0, 5, 7, 3).getTime();
    expect(cardTimeLabel({ createdAt: t, updatedAt: t })).toBe('创建时间：2024-01-05 07:03');
    expect(cardTimeLabel({ createdAt: t - 60_000, updatedAt: t })).toBe('修改时间：2024-01-05 07:03');
  });
});

describe('shortcuts', () => {
  const press = (
    key: string,
    mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey', boolean>>,
    targetTag = 'DIV',
  ) => ({
    key,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    targetTag,
    ...mods,
  });
  it.each([
    [press('P', { ctrlKey: true, shiftKey: true }), 'password'],
    [press('u', { ctrlKey: true, shiftKey: true }), 'username'],
    [press('P', { ctrlKey: true, shiftKey: true, altKey: true }), null],
    [press('P', { ctrlKey: true, shiftKey: true, metaKey: true }), null],
    [press('P', { ctrlKey: true }), null],
    [press('P', { ctrlKey: true, shiftKey: true }, 'input'), null],
    [press('U', { ctrlKey: true, shiftKey: true }, 'TEXTAREA'), null],
    [press('X', { ctrlKey: true, shiftKey: true }), null],
  ])('%j copies %s', (event, field) => {
    expect(shortcutField(event)).toBe(field);
  });

  it('acts on the selected entry, else the first', () => {
    const entries = [1, 2].map((id) => ({
      id,
      title: '',
      category: '',
      website: '',
      createdAt: 0,
      updatedAt: 0,
      lastUsedAt: 0,
    }));
    expect(shortcutTarget(entries, 2)).toBe(2);
    expect(shortcutTarget(entries, null)).toBe(1);
    expect(shortcutTarget(entries, 9)).toBe(1);
    expect(shortcutTarget([], null)).toBeNull();
  });
});

describe('requests', () => {
  it('opens websites without a scheme as https', () => {
    expect(websiteUrl(' example.com/a ')).toBe('https://example.com/a');
    expect(websiteUrl('HTTP://x.org')).toBe('HTTP://x.org');
    expect(websiteUrl('ftp.example.com')).toBe('https://ftp.example.com');
  });

  it('leaves out an empty filter and a blank search', () => {
    expect(loadArgs('', '   ')).toEqual([undefined, undefined]);
    expect(loadArgs(' 工作', ' git ')).toEqual([' 工作', 'git']);
  });

  it('sends the id only when editing and trims only the category', () => {
    const form = { title: ' t ', category: ' c ', username: ' u', password: ' p ', website: ' w ', notes: 'n ' };
    expect(saveInput(form)).toEqual({
      title: ' t ',
      category: 'c',
      username: ' u',
      password: ' p ',
      website: ' w ',
      notes: 'n ',
    });
    expect(Object.keys(saveInput({ ...form, id: 3 }))[0]).toBe('id');
  });

  it('keeps known categories sorted and never drops one', () => {
    const known = mergeCategories([], ['工作', ' ', 'b', 'a ', '工作']);
    expect(known).toEqual(['a', 'b', '工作'].sort(new Intl.Collator('zh-CN').compare));
    expect(mergeCategories(known, [])).toBe(known);
    expect(mergeCategories(known, ['个人'])).toContain('个人');
  });
});
