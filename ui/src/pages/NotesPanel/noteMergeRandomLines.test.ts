import { describe, expect, it } from 'vitest';
import { blockKinds, random, editedAlike, editedText, readable } from '../../../e2e/noteEngine';
import { applyEdit } from './noteMerge';

// Notes made of lines drawn at random, one by one, rather than of whole blocks: lines that start, end or
// break off blocks where whole blocks never would (an end tag with no start, a rule row with no table
// head, a fence that is never closed, a tab or spaces before a table row), and an X typed at each letter
// of them. The engine repeats, joins, pads and rewrites such lines; a save must still store only the X.

const LINES = [
  '', '', '', '   ', '\t', ' \t',
  '普通段落', 'Plain text line.', '会议记录：讨论预算。', '\t制表开头', '  两格缩进', '    code();', '\tlet x = 1;',
  '| a | b |', '|---|---|', '| 1 | 2 |', '|:--|--:|', 'a | b', '| 单列 |',
  '</div>', '<div>', '<div>原始块</div>', '<details>', '<summary>摘要</summary>', '<!-- 注释 -->', '<br>', '<span>行内</span>文字', '<p align="center">居中</p>',
  '&amp; 实体 &lt;', '&copy; 版权', 'a &gt; b 与 &#35;',
  '- 甲', '* 星号', '+ 加号项', '1. 一', '2) 二', '- [ ] 待办', '- [x] 已完成', '  - 内层', '-', '1.',
  '```', '~~~', '```js', '    ```',
  '# 标题', '## 小节', '### 三级 ###', '===', '---', '* * *', '#没有空格',
  '> 引用', '> > 嵌套', '>', '> - 引用中的列表',
  '第一行  ', '行尾反斜杠\\', '**粗体** 与 `代码`', '见[链接](https://x.test)说明', '访问 https://auto.link/path 吧', '~~删除~~文字', 'a\\*b',
];
// Link and footnote definitions, lines that use them and a title alone on its line: the editor gathers
// the definitions at the note's end at the first edit, wherever the note has them.
const DEFINITION_LINES = [
  '[docs]: https://example.com/docs "文档标题"', '[docs]: https://example.com/docs', '[链接]: https://x.test',
  '   [缩进]: https://indent.test', "[Ref 标签]: <https://angle.test> '单引号'", '[^1]: 注释', '[^注]: 脚注文字',
  '"旧标题"', '详见[文档][docs]。', '正文[^1]', '见[链接]与[^注]',
];
const ENDINGS = ['\n', '\n', '\r\n'];

interface Note {
  text: string;
  lines: { from: number; to: number }[];
}

function generateNote(next: () => number, definitions: boolean): Note {
  const pick = <T>(list: T[]) => list[Math.floor(next() * list.length)];
  const line = () => (definitions && next() < 0.25 ? pick(DEFINITION_LINES) : pick(LINES));
  const ending = pick(ENDINGS);
  const count = 4 + Math.floor(next() * 16);
  const finalBreak = next() < 0.7;
  let text = '';
  const lines: Note['lines'] = [];
  for (let k = 0; k < count; k++) {
    const from = text.length;
    text += line();
    lines.push({ from, to: text.length });
    if (k < count - 1 || finalBreak) text += ending;
  }
  return { text, lines };
}

const isLetter = (c: string | undefined) => c !== undefined && /[\p{L}]/u.test(c) && c !== 'x';

// Places after a letter of line k: the first and the last of the line's letters, and one between.
function places(note: Note, k: number): number[] {
  const { from, to } = note.lines[k];
  const after: number[] = [];
  for (let at = from + 1; at <= to; at++) if (isLetter(note.text[at - 1])) after.push(at);
  if (after.length <= 3) return after;
  return [after[0], after[after.length >> 1], after[after.length - 1]];
}

// The lines from the blank (or whitespace-only) line before line k to the one after it.
function blockAround(note: Note, k: number): { from: number; to: number } {
  const blank = (i: number) => note.text.slice(note.lines[i].from, note.lines[i].to).trim() === '';
  let first = k;
  while (first > 0 && !blank(first - 1)) first--;
  let last = k;
  while (last < note.lines.length - 1 && !blank(last + 1)) last++;
  const end = last + 1 < note.lines.length ? note.lines[last + 1].from : note.text.length;
  return { from: note.lines[first].from, to: end };
}

// Every byte as stored but the X, or (where the engine rewrites the block and the X's place in it is not
// certain) every byte outside its block as stored, the note reading as the editor shows it.
function keptAround(note: Note, k: number, want: string, saved: string, shown: string): boolean {
  if (saved === want) return true;
  const { from, to } = blockAround(note, k);
  const head = want.slice(0, from);
  const tail = want.slice(to + 1);
  const fits = saved.startsWith(head) && saved.endsWith(tail) && saved.length >= head.length + tail.length;
  return fits && readable(saved) === shown && blockKinds(saved) === blockKinds(want);
}

const numbers = (list: string) => list.split(',').filter(Boolean).map(Number);
const STARTS = numbers(process.env.NOTE_LINES_FROM ?? '1,2,3');
// Notes with definition lines among the others (NOTE_LINES_DEFINITIONS_FROM, e.g. 11,12,13).
const DEFINITION_STARTS = numbers(process.env.NOTE_LINES_DEFINITIONS_FROM ?? '');
const NOTES = Number(process.env.NOTE_LINES_COUNT ?? 40);

describe('a save of notes made of random lines', () => {
  // Lines the engine once repeated or joined after an end tag with no start, and character references it
  // decoded in blocks of source.
  it.each([
    ['</div>\n\t制表开头\n   \n| a | b |\n|---|---|\n| a | b |\n', '| a | b |'],
    ['段落\n</div>\n\t制表开头\n   \n| a | b |\n|---|---|\n| 1 | 2 |\n', '| a | b |'],
    ['</div>\n&amp; 实体 &lt;\n普通段落\n', '实体'],
    ['<div>\n&amp; 实体 &lt;\n</div>\n', '实体'],
    ['```html\n&lt;div&gt; &amp;\n```\n', '&amp;'],
    ['$$\na &amp; b\n$$\n', 'a &amp;'],
    // Lines without pipes after a table (or after a rule row under a line without pipes), which the
    // engine takes in as rows and pads with empty cells.
    ['| 1 | 2 |\r\n|---|---|\r\n~~删除~~文字\r\na\\*b\r\n访问 https://auto.link/path 吧\r\n- 甲\r\n', '删'],
    ['| 单列 |\n|---|---|\n    code();\n2) 二\n', '二'],
    ['| 单列 |\n&amp; 实体 &lt;\n|---|---|\na\\*b\n  两格缩进\n| 1 | 2 |\n2) 二\n#没有空格\n', '二'],
    ['> - 引用中的列表\n|---|---|\n正文[^1]\n&amp; 实体 &lt;\n    ```\n\t制表开头\n    缩进代码\n> - 引用中的列表\n', '制表'],
    // An empty list item before an indented fence, the code of which the engine closes at the next line
    // that is not indented (it adds a closing fence the note does not have).
    ['1.\n    ```\n    缩进代码\n~~~\n    ```\n', '缩'],
    // Definitions in odd places. A label given twice, the first one's label edited.
    ['[docs]: https://example.com/docs "文档标题"\n[docs]: https://example.com/docs\n', '[d'],
    // A footnote's text going on over a line of inline markup or a hash without a space (no block starts
    // there), and not over a line after an empty list item or quote.
    ['[^注]: 脚注文字\n<span>行内</span>文字\n', '行'],
    ['[^1]: 注释\n#没有空格\n', '没'],
    ['-\n[docs]: https://example.com/docs\n- 甲\n', '[d'],
    ["[Ref 标签]: <https://angle.test> '单引号'\n>\n\"旧标题\"\n", '旧'],
    // A fence line inside an HTML block, and a note whose first line opens front matter.
    ['[docs]: https://example.com/docs "文档标题"\n<div>\n```js\n', '[d'],
    ['---\n[^1]: 注释\n"旧标题"\n', '旧'],
    // A note of definitions alone, its last line of spacing kept.
    ['[^1]: 注释\n   \n', '注'],
    // Footnotes whose lines the note and the engine read otherwise (an empty list item, an HTML block, an
    // indented fence line the engine writes bare): the editor's gathered footnote goes back to its place.
    ['[^注]: 脚注文字\n# 标题\n    ```\n', '标'],
    ['[^1]: 注释\n1.\n| a | b |\n', '| a'],
    ['会议记录：讨论预算。\n<br>\n[^1]: 注释\n<div>\n', '[^1]: 注'],
    // A link definition right after a paragraph's line is that paragraph's text (the engine writes its
    // address as a link).
    ['[docs]: https://example.com/docs "文档标题"\n详见[文档][docs]。\n[docs]: https://example.com/docs "文档标题"\n', '[d'],
    ['[docs]: https://example.com/docs "文档标题"\n\n行尾反斜杠\\\n[docs]: https://example.com/docs\n', '[d'],
    ['"旧标题"\r\n[链接]: https://x.test\r\n[^注]: 脚注文字\r\n+ 加号项', '[链'],
    // A definition the editor gathers after the text a stray end tag leaves (on that text's line), and a
    // footnote-like line of an HTML block, which stays where it is.
    ['[docs]: https://example.com/docs "文档标题"\n</div>\na &gt; b 与 &#35;\n', '[d'],
    ['- [x] 已完成\n<div>原始块</div>\n[^1]: 注释\n\n[docs]: https://example.com/docs "文档标题"\n---\n', '[d'],
    // Definitions the editor did not gather (the text as opened ends with the same ones) stay as they are.
    ["行尾反斜杠\\\n-\n~~删除~~文字\n正文[^1]\n</div>\n[Ref 标签]: <https://angle.test> '单引号'\n访问 https://auto.link/path 吧\n[^1]: 注释\n", '删'],
    // Definition-like lines of an HTML block with an indented line after them at the note's end.
    ["<div>原始块</div>\r\n1. 一\r\n[Ref 标签]: <https://angle.test> '单引号'\r\n[链接]: https://x.test\r\n    code();\r\n", '[R'],
  ])(
    '%j, an X after %j',
    (stored, after) => {
      const at = stored.indexOf(after) + after.length;
      const want = `${stored.slice(0, at)}X${stored.slice(at)}`;
      for (const edited of [readable(want)!, editedText(want)]) expect(applyEdit(stored, readable(stored)!, edited)).toBe(want);
    },
    // The first case loads the engine: on a busy machine, past the default time-out.
    30_000,
  );

  // NOTE_LINES_COUNT and NOTE_LINES_FROM run more notes; NOTE_MERGE_COUNT=all prints what went wrong.
  const runs = [...STARTS.map((from) => ({ from, definitions: false })), ...DEFINITION_STARTS.map((from) => ({ from, definitions: true }))];
  it.each(runs.flatMap((run) => [{ ...run, editor: false }, { ...run, editor: true }]))(
    'notes drawn from $from (definitions: $definitions; the editor\'s text after the edit: $editor): an X typed after a letter is stored there alone',
    async ({ from, definitions, editor }) => {
      const next = random(from);
      let cases = 0;
      const wrong: string[] = [];
      for (let n = 0; n < NOTES; n++) {
        if (n % 50 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
        const note = generateNote(next, definitions);
        const before = readable(note.text);
        if (before === null) continue;
        note.lines.forEach((_line, k) => {
          for (const at of places(note, k)) {
            const want = `${note.text.slice(0, at)}X${note.text.slice(at)}`;
            const shown = readable(want);
            // Only where the editor shows the X as typed on one of its lines.
            if (shown === null || !editedAlike(before, shown, note.text, want)) continue;
            cases++;
            const saved = applyEdit(note.text, before, editor ? editedText(want) : shown);
            if (!keptAround(note, k, want, saved, shown)) wrong.push(JSON.stringify({ stored: note.text, want, saved }));
          }
        });
      }
      if (process.env.NOTE_MERGE_COUNT) console.log(`notes drawn from ${from}${definitions ? ' with definitions' : ''}${editor ? ' (editor)' : ''}: wrong ${wrong.length} of ${cases}`, process.env.NOTE_MERGE_COUNT === 'all' ? `\n${wrong.join('\n')}` : '');
      expect(wrong.slice(0, 5)).toEqual([]);
      expect(cases).toBeGreaterThan(NOTES);
    },
    120_000,
  );
});
