import { describe, expect, it } from 'vitest';
import { displayForm, encodeBase64, imageAltFromFileName, noteLabel, saveForm, stripMarkdownLine } from './noteText';

const WJ = '\u2060';

describe('task lists between stored text and editor', () => {
  it.each([
    ['empty box gets a space', '- []', `- [ ] ${WJ}`, '- [ ]'],
    ['bare task keeps a placeholder', '- [ ]', `- [ ] ${WJ}`, '- [ ]'],
    ['checked bare task', '1. [x]  ', `1. [x] ${WJ}`, '1. [x]'],
    ['task with text unchanged', '* [ ] buy milk', '* [ ] buy milk', '* [ ] buy milk'],
    ['CR LF becomes LF', '- [ ]\r\nnext', `- [ ] ${WJ}\nnext`, '- [ ]\nnext'],
    ['a lone CR before a CR LF is a line end of its own', 'a\r\r\nb\rc', 'a\n\nb\nc', 'a\n\nb\nc'],
    ['stored entity removed', '- [ ] &NBSP;', `- [ ] ${WJ}`, '- [ ]'],
    ['fenced code untouched', '```\n- []\n- [ ]\n```\n- []', `\`\`\`\n- []\n- [ ]\n\`\`\`\n- [ ] ${WJ}`, '```\n- []\n- [ ]\n```\n- [ ]'],
    ['tilde fence not closed by backticks', '~~~\n- []\n```\n- []\n~~~', '~~~\n- []\n```\n- []\n~~~', '~~~\n- []\n```\n- []\n~~~'],
    ['not a list item', 'a [] b', 'a [] b', 'a [] b'],
  ])('%s', (_name, stored, shown, saved) => {
    expect(displayForm(stored)).toBe(shown);
    expect(saveForm(shown)).toBe(saved);
  });

  it('text typed after the placeholder stays a task item', () => {
    expect(saveForm(`- [ ] ${WJ}milk`)).toBe('- [ ] milk');
  });
});

describe('list labels', () => {
  it.each([
    ['## ![](a.png) **Plan**', '图片 Plan'],
    ['> - [x] `done` ~~old~~', 'done old'],
    ['3.  item&nbsp;one', 'item one'],
    ['![ cat ](x.png)', 'cat'],
    ['####### seven', '####### seven'],
  ])('%s → %s', (line, label) => expect(stripMarkdownLine(line)).toBe(label));

  it('an untitled note is named after its first non-blank line, else 新建便签', () => {
    expect(noteLabel({ title: '  ', content: '\n\n# 会议记录\n正文' })).toBe('会议记录');
    expect(noteLabel({ title: '', content: '  \n' })).toBe('新建便签');
    expect(noteLabel({ title: '', content: 'x'.repeat(70) })).toHaveLength(60);
  });
});

describe('image helpers', () => {
  it.each([
    ['screen[1].png', 'screen 1'],
    ['photo.final.jpg', 'photo.final'],
    ['.png', '图片'],
    ['', '图片'],
  ])('alt of %j is %j', (name, alt) => expect(imageAltFromFileName(name)).toBe(alt));

  it('encodes large buffers in slices without losing bytes', () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) & 0xff);
    expect(encodeBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
