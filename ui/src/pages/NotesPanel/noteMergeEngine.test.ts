import { describe, expect, it } from 'vitest';
import { blockKinds, random, commonEnds, editedAlike, editedText, engineText, lute, readable } from '../../../e2e/noteEngine';
import { escapeTableCodePipes } from './editorHtml';
import { REPEATED_LINE_NOTES, typedNote, type TypedNote } from '../../../e2e/repeatedLineNotes';
import { isLetter, lineCountEditRight, LINE_COUNT_EDITS, textOf } from '../../../e2e/lineCountEdits';
import { applyEdit } from './noteMerge';

// Blocks of notes, few enough that they repeat within a note.
const BLOCKS: string[][] = [
  ['## 待办'], ['## 小节'], ['# 标题'],
  ['会议记录：讨论预算。'], ['普通段落', '第二行接着写'], ['Plain text line.'],
  ['第一行  ', '第二行'], ['行尾反斜杠\\', '下一行'],
  ['- [ ] 买牛奶', '- [ ] 交电费'], ['- [x] 已完成', '- [ ] 未完成'], ['- 甲', '- 乙'], ['1. 一', '2. 二'],
  ['    npm install', '    npm test'], ['    code();'], ['\tlet x = 1;', '\tx++;'], ['    first();', '', '    second();'],
  ['```', 'const a = 1;', '```'], ['~~~js', 'run();', '~~~'],
  ['| a | b |', '|---|---|', '| 1 | 2 |'],
  ['> 注意：备份'], ['---'], ['标题二', '==='],
  ['* 星号', '* 列表'], ['3. 三', '4. 四'], ['> 引用第一行', '接着的一行'], ['标题三', '---'], ['- 外层', '  - 内层'],
  ['见[链接](https://x.test "标题")说明'], ['图片![图](a.png)在此'], ['**粗体** 与 `代码` 混排'], ['<div>原始块</div>'],
  ['参考[甲][r]一下'], ['[r]: https://x.test "旧标题"'], ['脚注[^1]在此'], ['[^1]: 注释文字'], ['## 带尾 ##'], ['> > 嵌套引用'],
  ['| 左 | 右 |', '|:--|--:|', '| 甲 | 乙 |'], ['1) 一', '2) 二'], ['+ 加号项'], ['* * *'], ['访问 https://auto.link/path 吧'],
  ['~~删除~~文字'], ['<!-- 注释 -->'], ['    缩进 <b>x</b>'], ['a\\*b'], ['&amp; 实体 &lt;'],
];
// What goes between two blocks: a blank line, a whitespace-only line and a blank line, or nothing.
const GAPS: string[][] = [[''], [''], ['   ', ''], ['\t'], []];
const ENDINGS = ['\n', '\r\n', '\r'];

interface Note {
  text: string;
  // Each line's place in `text` and the lines of the block it belongs to.
  lines: { from: number; to: number; end: number; block: number; first: string }[];
  blocks: { from: number; to: number }[];
}

function generateNote(next: () => number): Note {
  const pick = <T>(list: T[]) => list[Math.floor(next() * list.length)];
  const mode = pick(['\n', '\r\n', '\n', '\r\n', 'mixed', '\r']);
  const finalBreak = next() < 0.6;
  const raw: { text: string; block: number; first: string }[] = [];
  const count = 2 + Math.floor(next() * 9);
  let block = 0;
  for (let n = 0; n < count; n++) {
    if (n > 0) {
      const gap = pick(GAPS);
      if (gap.length > 0) block++;
      for (const line of gap) raw.push({ text: line, block: -1, first: '' });
    } else if (next() < 0.2) raw.push({ text: '', block: -1, first: '' });
    // Each definition with a label of its own, as Markdown gives meaning only to a label's first one.
    const source = pick(BLOCKS);
    for (const line of source) raw.push({ text: line.replace(/^\[(\^?)(\w+)\]:/, (_m, hat: string, label: string) => `[${hat}${label}${n}]:`), block, first: source[0] });
  }
  let text = '';
  const lines: Note['lines'] = [];
  raw.forEach((line, k) => {
    const from = text.length;
    text += line.text;
    const to = text.length;
    // (A lone CR before an empty line's LF would read as one CR LF: that line end is a CR LF too.)
    if (k < raw.length - 1 || finalBreak) text += mode !== 'mixed' ? mode : text.endsWith('\r') && line.text === '' ? pick(ENDINGS).replace(/^\n$/, '\r\n') : pick(ENDINGS);
    lines.push({ from, to, end: text.length, block: line.block, first: line.first });
  });
  const blocks: Note['blocks'] = [];
  for (const line of lines) {
    if (line.block < 0) continue;
    const b = (blocks[line.block] ??= { from: line.from, to: line.end });
    b.to = line.end;
  }
  return { text, lines, blocks };
}

// Generated notes the engine reads, with its text of each. NOTE_MERGE_SEED runs other notes of the same
// kinds.
async function* readableNotes(count: number): AsyncGenerator<{ note: Note; before: string }> {
  const next = random(Number(process.env.NOTE_MERGE_SEED ?? 1));
  for (let n = 0; n < count; n++) {
    // Let the runner hear from the worker during a long run on a busy machine.
    if (n % 50 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    const note = generateNote(next);
    const before = readable(note.text);
    // A note the engine fails on opens as plain text: no merge.
    if (before !== null) yield { note, before };
  }
}

// An edit of one line of a note: the note with it, or null where the line has no place for it.
interface LineEdit {
  name: string;
  edit(note: Note, k: number): string | null;
}

const EDITS: LineEdit[] = [
  {
    name: 'an X typed at the end of the line',
    edit: (note, k) => {
      const at = textOf(note.text, note.lines[k]).to;
      return `${note.text.slice(0, at)}X${note.text.slice(at)}`;
    },
  },
  {
    name: 'an X typed between the first two letters of the line',
    edit: (note, k) => {
      const { from, to } = textOf(note.text, note.lines[k]);
      for (let at = from + 1; at < to; at++) {
        if (isLetter(note.text[at - 1]) && isLetter(note.text[at])) return `${note.text.slice(0, at)}X${note.text.slice(at)}`;
      }
      return null;
    },
  },
  {
    name: 'the last letter of the line deleted',
    edit: (note, k) => {
      const { from, to } = textOf(note.text, note.lines[k]);
      // Not the line's only letter: an emptied line is another block.
      const letters = Array.from(note.text.slice(from, to)).filter(isLetter).length;
      for (let at = to - 1; at >= from && letters > 1; at--) if (isLetter(note.text[at])) return note.text.slice(0, at) + note.text.slice(at + 1);
      return null;
    },
  },
];

// Whether `saved` is the note with the edit made at line k (`want`): every byte equal, or (where the
// place in a block the engine rewrites is not certain) every byte outside the edited block equal, with
// the block as the editor shows it and of the same kind.
function placedRight(note: Note, k: number, want: string, saved: string, shown: string): boolean {
  if (saved === want) return true;
  const { from, to } = note.blocks[note.lines[k].block];
  const grown = want.length - note.text.length;
  const head = want.slice(0, from);
  const tail = want.slice(to + grown);
  const fits = saved.startsWith(head) && saved.endsWith(tail) && saved.length >= head.length + tail.length;
  return fits && engineText(saved) === shown && blockKinds(saved) === blockKinds(want);
}

// More notes of that kind: a code line that also stands as a paragraph, a lazy quote line, a checked task
// between its copies.
const NOTES: TypedNote[] = [
  ...REPEATED_LINE_NOTES,
  { name: 'a tab-indented code line that also stands as a paragraph', stored: 'let x = 1;\n\n\tlet x = 1;\n\tx++;\n', after: 'let x = 1;', occurrence: 1 },
  { name: 'a lazy line of a quote', stored: '> 注意：备份\r普通段落\r\r普通段落\r', after: '普通段落', occurrence: 0 },
  { name: 'a checked task between its copies', stored: '- [x] 已完成\n\n- [x] 已完成\n- [ ] 未完成\n\n- [x] 已完成\n', after: '已完成', occurrence: 1 },
  // Blocks the engine writes in another form, so that no line of theirs has a certain place.
  {
    name: 'the second of two paragraphs with a breaking backslash, each with other line ends',
    stored: '## 小节\r\n行尾反斜杠\\\n下一行\r\n\r\n行尾反斜杠\\\r下一行\n',
    after: '行尾反斜杠',
    occurrence: 1,
  },
  {
    name: 'a hard break before two ordered lists the engine numbers as one',
    stored: '第一行  \r\n第二行\r\n\r\n1. 一\r\n2. 二\r\n\r\n1. 一\r\n2. 二\r\n',
    after: '第一行',
    occurrence: 0,
  },
  { name: 'the second of two ordered lists the engine numbers as one', stored: '1. 一\n2. 二\n\n1. 一\n2. 二\n', after: '1. 一', occurrence: 1 },
  {
    name: 'a paragraph after a table, which the engine takes into the table',
    stored: '| a | b |\r|---|---|\r| 1 | 2 |\r会议记录：讨论预算。\r\r行尾反斜杠\\\r下一行\r',
    after: '行尾反斜杠',
    occurrence: 0,
  },
  // Lines the engine writes another way, and definitions it moves.
  { name: 'a paragraph right after a definition the engine puts behind it', stored: '1. 一\n2. 二\n\n[r]: https://x.test "旧标题"\n见[链接](https://x.test "标题")说明\n\n> 引用第一行\n', after: '说明', occurrence: 0 },
  { name: 'a bare web address between rules the engine writes as ---', stored: '* * *\r\n访问 https://auto.link/path 吧\r\n\r\n* * *\r\n', after: '吧', occurrence: 0 },
  { name: 'a definition the engine moves to the end, with its title', stored: '[r]: https://x.test "旧标题"\n\n正文[甲][r]\n\n结尾\n', after: 'x.test', occurrence: 0 },
  { name: 'a heading with closing hashes before definitions', stored: '## 带尾 ##\r\r[r]: https://x.test "旧标题"\r\r<div>原始块</div>\r', after: '带尾', occurrence: 0 },
  {
    name: 'a paragraph the engine takes into a table, whose cell padding the letter shortens',
    stored: '| a | b |\r|---|---|\r| 1 | 2 |\r普通段落\r第二行接着写\n\r\n第一行  \n第二行\n',
    after: '普通段落',
    occurrence: 0,
  },
];

// Definitions in the middle of a note, which the editor gathers at its end at the first edit.
const DEFINITION = '详见[文档][docs]。\n\n[docs]: https://example.com/docs "文档标题"\n\n后记\n';
NOTES.push(
  { name: 'a definition\'s address', stored: DEFINITION, after: 'example.com/docs', occurrence: 0 },
  { name: 'a definition\'s address, CRLF', stored: DEFINITION.replace(/\n/g, '\r\n'), after: 'example.com/docs', occurrence: 0 },
  { name: 'a definition\'s label', stored: DEFINITION, after: '[do', occurrence: 1 },
  { name: 'a paragraph after a definition', stored: DEFINITION, after: '后记', occurrence: 0 },
  { name: 'the end of a note with a definition before it', stored: '详见[文档][docs]。\n\n[docs]: https://example.com/docs "文档标题"\n\n## 更新\n\n- 第一条\n- 最后一条', after: '最后一条', occurrence: 0 },
  { name: 'a paragraph after a footnote and a tab-only line', stored: '正文[^1]\n\n[^1]: 注释\n\t\n* * *\n\n结尾\n', after: '结尾', occurrence: 0 },
  // The footnote's text goes on over a line after its indented paragraph, and over a link definition.
  { name: 'a line that goes on with a footnote\'s indented paragraph', stored: '## 待办\r\n\r\n[^15]: 注释文字\r\n\r\n\tlet x = 1;\r\n\tx++;\r\n会议记录：讨论预算。\r\n', after: '讨论预算', occurrence: 0 },
  { name: 'a quote after a footnote whose text goes on with a link definition', stored: '[^10]: 注释文字\r\n[r1]: https://x.test "旧标题"\r\n   \r\n\r\n> 引用第一行\r\n', after: '引用第一行', occurrence: 0 },
  { name: 'a list after a definition after code after a table', stored: '| 左 | 右 |\n|:--|--:|\n| 甲 | 乙 |\n```\nconst a = 1;\n```\n[r2]: https://x.test "旧标题"\n\n3. 三\n4. 四\n', after: '三', occurrence: 0 },
  // Once the footnote is gathered at the end, the engine meets the list and drops the hard break.
  { name: 'a paragraph with a hard break before a footnote and a list', stored: '## 小节\r第一行  \r第二行\r\t\r[^13]: 注释文字\r+ 加号项\r', after: '第二行', occurrence: 0 },
  { name: 'code before a footnote between a lone CR and an LF line', stored: '\tlet x = 1;\n\tx++;\r\r[^11]: 注释文字\r   \r\n\n---\r\n', after: 'x++;', occurrence: 0 },
  {
    name: 'a list after a definition right after a heading after a quote',
    stored: '- [ ] 未完成\r\n   \r\n\r\n> 引用第一行\r\n接着的一行\r\n# 标题\r\n[r7]: https://x.test "旧标题"\r\n\r\n    code();\r\n\r\n* 星号\r\n* 列表\r\n',
    after: '列表',
    occurrence: 0,
  },
  { name: 'code in a footnote right after a table', stored: '| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n[^11]: 注释文字\r\n    code();\r\n\r\n标题三\r\n---\r\n', after: 'code();', occurrence: 0 },
  { name: 'a hard break further up the paragraph before a footnote and a list', stored: '## 待办\n\t\n第一行  \n第二行\n会议记录：讨论预算。\n\n[^15]: 注释文字\n   \n\n- 外层\n  - 内层\n', after: '待办', occurrence: 0 },
  // Taken out of the note, the definition left the lone CR before it and the line feed after it side by side.
  { name: 'a paragraph after a definition between a lone CR and a blank line of a line feed', stored: '# 标题\r[r3]: https://x.test "旧标题"\n\n访问吧\n', after: '吧', occurrence: 0 },
);

describe('a save against the editor engine', () => {
  it('a table cell whose code holds an escaped pipe reads back with it, also after the editor redraws the row', () => {
    const stored = '| a | b |\n|---|---|\n| `a\\|b` 管道符 | 无 |\n| c | d |\n';
    const shown = engineText(stored);
    expect(shown).toContain('| `a\\|b` 管道符 | 无 |');
    expect(blockKinds(shown)).toBe(blockKinds(stored));
    // A letter typed in the row, the table redrawn as the editor does at each key.
    const edited = lute().SpinVditorIRDOM(escapeTableCodePipes(lute().Md2VditorIRDOM(stored.replace('管道符', '管道符X'))));
    expect(lute().VditorIRDOM2Md(escapeTableCodePipes(edited))).toMatch(/\| `a\\\|b` 管道符X +\| 无 +\|/);
    // Saved: the letter alone, though the editor pads the whole table anew around the wider cell.
    for (const [after, want] of [['管道符', '管道符X'], ['无', '无X'], ['| c', '| cX']]) {
      const typed = stored.replace(after, want);
      expect(applyEdit(stored, shown, editedText(typed))).toBe(typed);
    }
  });

  it.each([
    { name: 'Enter inside a heading with closing hashes', stored: '## 带尾 ##\n\n段落\n', after: '## 带\n\n尾\n\n段落\n', want: '## 带 ##\n\n尾\n\n段落\n' },
    { name: 'two paragraphs pasted at the end of that heading', stored: '## 带尾 ##\r\n\r\n段落\r\n', after: '## 带尾甲段\n\n乙段\n\n段落\n', want: '## 带尾甲段 ##\r\n\r\n乙段\r\n\r\n段落\r\n' },
    { name: 'Enter inside an underlined heading', stored: '标题二\r===\r\n\r\n段落\r\n', after: '标\n======\n\n题二\n\n段落\n', want: '标\r===\r\n\r\n题二\r\n\r\n段落\r\n' },
    // A link definition cannot interrupt a paragraph: right after a paragraph's line it is its text.
    {
      name: 'Enter inside a paragraph\'s line that reads like a definition, at the note\'s end',
      stored: '见[链接](https://x.test "标题")说明\r\n[r5]: https://x.test "旧标题"',
      after: '见[链接](https://x.test "标题")说明\n[r5]: h\n\nttps://x.test "旧标题"\n',
      want: '见[链接](https://x.test "标题")说明\r\n[r5]: h\r\n\r\nttps://x.test "旧标题"',
    },
    { name: 'the same before a definition', stored: '段落\n[r5]: https://x.test "旧标题"\n\n[r]: https://y.test\n', after: '段落\n[r5]: h\n\nttps://x.test "旧标题"\n\n[r]: https://y.test\n', want: '段落\n[r5]: h\n\nttps://x.test "旧标题"\n\n[r]: https://y.test\n' },
    // A block deleted where the engine wrote a blank line around it that the note does not have.
    {
      name: 'a quote deleted right after a list, before a blank line (a footnote gathered at the end)',
      stored: '\r[^10]: 注释文字\r- 外层\r  - 内层\r> 注意：备份\r\r标题三\r---',
      after: '- 外层\n  - 内层\n\n\n标题三\n------\n\n\n[^10]: 注释文字\n',
      want: '\r[^10]: 注释文字\r- 外层\r  - 内层\r\r标题三\r---',
    },
    { name: 'a heading deleted before a blank line of a lone CR', stored: '说明\r\n## 待办\r\n\r## 带尾 ##', after: '说明\n\n## 带尾\n', want: '说明\r\n\r## 带尾 ##' },
    { name: 'a heading deleted between two paragraph lines, which the editor shows apart', stored: '第一段\n## 小节\n第二段\n', after: '第一段\n\n第二段\n', want: '第一段\n\n第二段\n' },
    // (Its place is mapped by whole lines: the code line after it starts as the deleted one does.)
    {
      name: 'a code line deleted right before a definition that parts two code blocks: the definition stays between them',
      stored: '段落\n\n    npm install\n    npm test\n[r3]: https://x.test "旧标题"\n    缩进 <b>x</b>\n',
      after: '段落\n\nnpm install\n缩进 <b>x</b>\n\n[r3]: https://x.test\n',
      want: '段落\n\n    npm install\n[r3]: https://x.test "旧标题"\n    缩进 <b>x</b>\n',
    },
    {
      name: 'a definition deleted between two blocks of indented code: the blank lines around it, code now, stay',
      stored: '\tlet x = 1;\n\n[r3]: https://x.test "旧标题"\n\n\tx++;\n',
      after: 'let x = 1;\n\n\nx++;\n',
      want: '\tlet x = 1;\n\n\n\tx++;\n',
    },
    // Enter in a footnote's text: the editor puts the rest into the footnote as a paragraph of its own.
    {
      name: 'Enter in a footnote\'s text that runs on over the next line',
      stored: '正文[^1]\n\n[^1]: 注释文字\n接着一行\n\n结尾\n',
      after: '正文[^1]\n\n结尾\n\n\n[^1]: 注\n    \n    释文字\n    接着一行\n',
      want: '正文[^1]\n\n[^1]: 注\n    \n    释文字\n接着一行\n\n结尾\n',
    },
    {
      name: 'the paragraph line before a line that reads like a definition deleted: the footnote before them stays',
      stored: '[^15]: 注释文字\n\n图片在此\n[r7]: https://x.test "旧标题"\n\n结尾\n',
      after: '[r7]: https://x.test "旧标题"\n\n结尾\n\n[^15]: 注释文字\n',
      want: '[^15]: 注释文字\n\n[r7]: https://x.test "旧标题"\n\n结尾\n',
    },
    {
      name: 'the last line deleted after a footnote that now ends the note: the line end before it stays the note\'s',
      stored: '甲\n\n乙\n\n段落\r\n\t\r\n[^14]: 注释文字\n    缩进\n> 注意：备份',
      after: '甲\n\n乙\n\n段落\n\n\n[^14]: 注释文字\n    缩进\n',
      want: '甲\n\n乙\n\n段落\r\n\t\r\n[^14]: 注释文字\n    缩进',
    },
    { name: 'the line after a breaking backslash deleted', stored: '~~删除~~文字\r\n\r\n行尾反斜杠\\\r\n下一行\r\n', after: '~~删除~~文字\n\n行尾反斜杠\n', want: '~~删除~~文字\r\n\r\n行尾反斜杠\r\n' },
    { name: 'the only line of a fenced code block deleted', stored: '段落\r\n\r\n~~~js\r\nrun();\r\n~~~\r\n', after: '段落\n\n~~~js\n~~~\n', want: '段落\r\n\r\n~~~js\r\n~~~\r\n' },
    {
      name: 'the line after a backslash in an HTML block deleted (there the backslash is text)',
      stored: '<div>原始块</div>\r\n行尾反斜杠\\\r\n下一行\r\n\r\n段落\r\n',
      after: '<div>原始块</div>\n行尾反斜杠\\\n\n段落\n',
      want: '<div>原始块</div>\r\n行尾反斜杠\\\r\n\r\n段落\r\n',
    },
  ])('$name: the note reads as the editor shows it, the rest as stored', ({ stored, after, want }) => {
    expect(applyEdit(stored, engineText(stored), after)).toBe(want);
  });

  // Paragraph lines right after a table are rows to the engine. A row deleted (Ctrl+-) makes the editor
  // draw the whole table anew at its new widths: only that line goes.
  it.each([
    { name: 'a row with a breaking backslash', stored: '| 左 | 右 |\n|:--|--:|\n| 甲 | 乙 |\n行尾反斜杠\\\n下一行\n\t\n## 小节\n', row: '行尾反斜杠\\\n' },
    { name: 'a row of the table itself, before a row the engine writes as a link', stored: '| 左 | 右 |\r\n|:--|--:|\r\n| 甲 | 乙 |\r\n访问 https://auto.link/path 吧\r\n', row: '| 甲 | 乙 |\r\n' },
    { name: 'a code line read as a row', stored: '| a | b |\r|---|---|\r| 1 | 2 |\r    npm install\r    npm test\r\t\r- [x] 已完成', row: '    npm install\r' },
  ])('a table row deleted, $name: the rest as stored', ({ stored, row }) => {
    const want = stored.replace(row, '');
    expect(applyEdit(stored, engineText(stored), engineText(want))).toBe(want);
  });

  // Enter in a paragraph of a stretch the engine writes with other letters than the note: only the line
  // break goes in.
  it.each([
    { name: 'links the engine writes short', stored: '运行于 [Cloudflare][cloudflare] 与 [Bun][bun] 之上。\n\n[cloudflare]: https://c.test\n[bun]: https://b.test\n', at: '运行' },
    { name: 'a fence whose info the engine cuts to its first word', stored: '说明如下：\r\n\r\n```ts filename=app/routes.ts\r\nroute();\r\n```\r\n', at: '说明' },
    { name: 'entities the engine writes as characters after an HTML block', stored: '<div>原始块</div>\n&amp; 实体 &lt;\n\n图片在此\n', at: '图' },
    { name: 'those entities, in a heading after them', stored: '<div>原始块</div>\r&amp; 实体 &lt;\n\n## 小节\n\n\tlet x = 1;\n', at: '小' },
  ])('Enter next to $name: the line break alone goes in', ({ stored, at }) => {
    const want = stored.replace(at, `${at}${stored.includes('\r\n') ? '\r\n\r\n' : '\n\n'}`);
    expect(applyEdit(stored, engineText(stored), editedText(want))).toBe(want);
  });

  it('a table right after a footnote\'s text is the footnote\'s: a letter in its row is saved there alone', () => {
    const stored = '正文\r\n\r\n[^13]: 注释文字\r\n| 左 | 右 |\r\n|:--|--:|\r\n| 甲 | 乙 |\r\n\r\n| 左 | 右 |\r\n|:--|--:|\r\n| 甲 | 乙 |\r\n';
    const want = stored.replace('乙', '乙X');
    expect(applyEdit(stored, engineText(stored), editedText(want))).toBe(want);
  });

  // Enter in a heading of a note with definitions, in the editor's text with them gathered at its end.
  it.each([
    { name: 'right before a link definition: the new paragraph stays parted from it', stored: '## 带尾 ##\n[r]: https://x.test "旧标题"\n\n段落\n', want: '## 带 ##\n\n尾\n\n[r]: https://x.test "旧标题"\n\n段落\n' },
    {
      name: 'before a definition and a list whose indented line after a blank one holds another',
      stored: '## 待办\r\r[r3]: https://x.test "旧标题"\r\t\r- 乙\r\t\r    code();\r[r6]: https://x.test "旧标题"\r* * *',
      want: '## 待\r\r办\r\r[r3]: https://x.test "旧标题"\r\t\r- 乙\r\t\r    code();\r[r6]: https://x.test "旧标题"\r* * *',
    },
  ])('Enter in a heading $name', ({ stored, want }) => {
    const after = editedText(stored).replace(/^## (.)/, '## $1\n\n');
    expect(applyEdit(stored, engineText(stored), after)).toBe(want);
  });

  // The note ends without a line break after a definition: the line after it deleted (the editor's text
  // has the definitions at its end) leaves the definition last, its blank lines as they were.
  it.each([
    { name: 'after a whitespace-only line and a task', stored: '- [ ] 未完成\r\n\t\r\n[r6]: https://x.test "旧标题"\r\n~~删除~~文字', after: '- [ ]  未完成\n\n\n[r6]: https://x.test\n' },
    { name: 'after a blank line', stored: '正文\n\n[r]: https://x.test\n尾巴', after: '正文\n\n\n[r]: https://x.test\n' },
  ])('the last line deleted after a definition, $name: the definition ends the note', ({ stored, after }) => {
    expect(applyEdit(stored, engineText(stored), after)).toBe(stored.replace(/\r?\n[^\n]*$/, ''));
  });

  it('a definition deleted goes from the note, and nothing else does', () => {
    for (const stored of [DEFINITION, DEFINITION.replace(/\n/g, '\r\n')]) {
      const want = stored.replace(/\[docs\]: .*\r?\n\r?\n/, '');
      expect(applyEdit(stored, engineText(stored), editedText(want))).toBe(want);
    }
  });

  it.each(NOTES)('$name: the letter lands where it was typed', (note) => {
    const want = typedNote(note);
    const before = engineText(note.stored);
    expect(editedAlike(before, engineText(want), note.stored, want), 'one letter typed on one line of the editor').toBe(true);
    expect(applyEdit(note.stored, before, editedText(want))).toBe(want);
  });

  // Each generated note: a few blocks (repeated ones among them), gaps of blank, whitespace-only or no
  // lines, LF, CRLF, lone CR or mixed line endings, a final line break or none. Each kind of edit is made
  // on each line in turn where the editor shows it as that edit of one line. The save is given the text
  // the editor has after the edit: with a note's definitions gathered at its end.
  // (NOTE_MERGE_COUNT=1 prints how many were misplaced.)
  it.each(EDITS)('generated notes: $name lands on that line, every other byte kept', async ({ edit }) => {
    let cases = 0;
    const misplaced: string[] = [];
    for await (const { note, before } of readableNotes(700)) {
      note.lines.forEach((line, k) => {
        if (line.block < 0 || note.text.slice(line.from, line.to).trim() === '') return;
        const want = edit(note, k);
        const shown = want === null ? null : readable(want);
        if (want === null || shown === null || !editedAlike(before, shown, note.text, want)) return;
        cases++;
        const saved = applyEdit(note.text, before, want.includes(']:') ? editedText(want) : shown);
        if (!placedRight(note, k, want, saved, shown)) misplaced.push(JSON.stringify({ stored: note.text, line: k, want, saved }));
      });
    }
    if (process.env.NOTE_MERGE_COUNT) console.log(`misplaced ${misplaced.length} of ${cases}`, process.env.NOTE_MERGE_COUNT === "all" ? misplaced.join("\n") : "");
    expect(misplaced.slice(0, 5)).toEqual([]);
    // The generator and the engine still give the cases this is about.
    expect(cases).toBeGreaterThan(3000);
  }, 300_000);

  // A paragraph added after each block in turn (Enter at the end of its last line, in the note's line
  // end there). Where the blank line before it goes is the engine's choice: the note must read as the
  // editor shows it, and hold every byte of the stored note, in order, around one place where the
  // paragraph went in with nothing but line ends.
  it('generated notes: a paragraph added after a block reads as its own paragraph, every other byte kept', async () => {
    const added = '新段落';
    let cases = 0;
    const wrong: string[] = [];
    for await (const { note, before } of readableNotes(700)) {
      // Where the engine writes definitions against an added paragraph is its own choice (their place does
      // not change the note).
      if (/^\[[^\]]+\]:/m.test(note.text)) continue;
      for (const block of note.blocks) {
        if (!block) continue;
        const last = note.lines.find((line) => line.end === block.to)!;
        const ending = note.text.slice(last.to, last.end) || '\n';
        const want = note.text.slice(0, last.to) + ending + ending + added + note.text.slice(last.to);
        const after = readable(want);
        // Only where the editor shows it as one paragraph more and nothing else changed.
        if (after === null) continue;
        const lines = after.split('\n');
        const at = lines.indexOf(added);
        if (at < 1 || lines.lastIndexOf(added) !== at || lines[at - 1] !== '') continue;
        if ([...lines.slice(0, at - 1), ...lines.slice(at + 1)].join('\n') !== before) continue;
        cases++;
        const saved = applyEdit(note.text, before, after);
        const [head, tail] = commonEnds(note.text, saved);
        const put = saved.slice(head, saved.length - tail);
        const kept = head + tail === note.text.length && put.replace(added, '').trim() === '' && put.includes(added);
        if (!kept || engineText(saved) !== after) wrong.push(JSON.stringify({ stored: note.text, want, saved }));
      }
    }
    expect(wrong.slice(0, 5)).toEqual([]);
    expect(cases).toBeGreaterThan(1000);
  }, 300_000);
  // Each such edit on each line in turn (in a note with definitions, made in the editor's text with them
  // gathered at its end, as the editor has it after a first edit). Where the saved note is not the note with the edit byte for byte, it must still read
  // as the editor shows it, hold the same letters, and differ from the stored note only inside the
  // edited block.
  // (300 notes; NOTE_MERGE_LINES=n runs n.)
  const lineCountNotes = Number(process.env.NOTE_MERGE_LINES ?? 300);
  it.each(LINE_COUNT_EDITS)('generated notes: $name reads as the editor shows it, every byte outside its block kept', async ({ name, edit }) => {
    let cases = 0;
    const wrong: string[] = [];
    for await (const { note, before } of readableNotes(lineCountNotes)) {
      // The editor gathers a note's definitions at its end at the first edit: the edit is made in that text.
      const gathered = /^ {0,3}\[[^\]]+\]:/m.test(note.text);
      // A note whose first line that is not blank is --- opens as front matter up to the next one (the
      // editor shows it as raw text, with no paragraphs or headings to split), which these edits do not
      // model.
      if (/^(?:[ \t]*(?:\r\n|\r|\n))*---(?:\r|\n)/.test(note.text)) continue;
      const lines = (gathered ? editedText(note.text) : before).replace(/\n$/, '').split('\n');
      note.lines.forEach((line, k) => {
        if (line.block < 0 || note.text.slice(line.from, line.to).trim() === '') return;
        const made = edit(note.text, note.lines, k, lines);
        if (!made) return;
        cases++;
        const saved = applyEdit(note.text, before, made.after);
        if (!lineCountEditRight(note.text, made, saved, made.block ?? note.blocks[line.block], gathered ? editedText : readable)) wrong.push(JSON.stringify({ stored: note.text, line: k, want: made.want, after: made.after, saved }));
      });
    }
    if (process.env.NOTE_MERGE_COUNT) console.log(`wrong ${wrong.length} of ${cases}`, process.env.NOTE_MERGE_COUNT === 'all' ? wrong.join('\n') : '');
    expect(wrong.slice(0, 5)).toEqual([]);
    // (Fewer notes hold a definition than a line of text.)
    expect(cases).toBeGreaterThan(lineCountNotes / (name.includes('definition') ? 10 : 2));
  }, 300_000);
});
