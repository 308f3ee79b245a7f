import { describe, expect, it } from 'vitest';
import { applyEdit } from './noteMerge';

// `stored` is the note's own text, `before` what the editor's engine makes of it, `after` the engine's
// text once the user edited it; `want` is what is saved.
interface Case {
  name: string;
  stored: string;
  before: string;
  after: string;
  want: string;
}

const cases: Case[] = [
  {
    name: 'a list item deleted after a paragraph whose hard break the engine does not show: the paragraph keeps it',
    stored: '第一行  \n第二行\n\n- 外层\n  - 内层\n\t\n+ 加号项',
    before: '第一行第二行\n\n- 外层\n  - 内层\n\n+ 加号项\n',
    after: '第一行第二行\n\n  - 内层\n\n+ 加号项\n',
    want: '第一行  \n第二行\n\n  - 内层\n\t\n+ 加号项',
  },
  {
    name: 'a line with a hard break deleted whole: its spacing goes with it (it would part the paragraph)',
    stored: 'Plain text line.\r\n第一行  \r\n第二行\r\n',
    before: 'Plain text line.\n第一行\n第二行\n',
    after: 'Plain text line.\n第二行\n',
    want: 'Plain text line.\r\n第二行\r\n',
  },
  {
    name: 'the last line of indented code deleted whole: its indentation goes too, the blank line after it stays',
    stored: '    npm install\r\n    npm test\r\n\r\n- [ ] 买牛奶\r\n',
    before: 'npm install\nnpm test\n- [ ]  买牛奶\n',
    after: 'npm install\n- [ ]  买牛奶\n',
    want: '    npm install\r\n\r\n- [ ] 买牛奶\r\n',
  },
  {
    name: 'code lines the engine takes into a list item, one joined to the item: the note keeps its spacing',
    stored: '1. 一\r\n2. 二\r\n    npm install\r\n    npm test\r\n',
    before: '1. 一\n2. 二\n   npm install\n   npm test\n',
    after: '1. 一\n2. 二    npm install\n   npm test\n',
    want: '1. 一\r\n2. 二    npm install\r\n    npm test\r\n',
  },
  {
    name: 'nothing edited: the stored text as it is, CRLF and all',
    stored: '# 标题\r\n\r\n    code\r\nfin',
    before: '# 标题\n\n```\ncode\n```\n\nfin\n',
    after: '# 标题\n\n```\ncode\n```\n\nfin\n',
    want: '# 标题\r\n\r\n    code\r\nfin',
  },
  {
    name: 'an indented code block and a hard break kept while the paragraph after them is edited',
    stored: '    let x = 1;\n\ntwo spaces  \nbreak\n\npara\n',
    before: '```\nlet x = 1;\n```\n\ntwo spaces\nbreak\n\npara\n',
    after: '```\nlet x = 1;\n```\n\ntwo spaces\nbreak\n\npara!\n',
    want: '    let x = 1;\n\ntwo spaces  \nbreak\n\npara!\n',
  },
  {
    name: 'lines only the note has (a whitespace-only line, a definition title) stay around an edit',
    stored: 'a\n   \nb\n\n[r]: https://x.test "title"\n',
    before: 'a\n\nb\n\n[r]: https://x.test\n',
    after: 'a\n\nbc\n\n[r]: https://x.test\n',
    want: 'a\n   \nbc\n\n[r]: https://x.test "title"\n',
  },
  {
    name: 'an edit in a heading the engine writes another way keeps the heading in its own form',
    stored: 'Title\n=====\n\ntext\n',
    before: '# Title\n\ntext\n',
    after: '# Title 2\n\ntext\n',
    want: 'Title 2\n=====\n\ntext\n',
  },
  {
    name: 'an edit whose place the letters cannot tell (a link title the engine drops) goes in by the text beside it on its line',
    stored: 'p  \r\nr\r\n\r\n[链接](https://x.test "标题") 尾\r\n\r\nq\r\n',
    before: 'p\nr\n\n[链接](https://x.test) 尾\n\nq\n',
    after: 'p\nr\n\n[链接](https://x.test) 尾巴\n\nq\n',
    want: 'p  \r\nr\r\n\r\n[链接](https://x.test "标题") 尾巴\r\n\r\nq\r\n',
  },

  {
    name: 'CRLF kept on every line, the edited one included; no final line break added',
    stored: 'one\r\n\r\ntwo\r\n\r\n<https://a.test>',
    before: 'one\n\ntwo\n\n[https://a.test](https://a.test)\n',
    after: 'one\n\ntwo 2\n\n[https://a.test](https://a.test)\n',
    want: 'one\r\n\r\ntwo 2\r\n\r\n<https://a.test>',
  },
  {
    name: 'typing at the end keeps the missing final line break missing',
    stored: '计时',
    before: '计时\n',
    after: '计时ab\n',
    want: '计时ab',
  },
  {
    name: 'a paragraph added after a last line that has no line break: the note ends without one still',
    stored: 'a\r\nb',
    before: 'a\nb\n',
    after: 'a\nb\n\nc\n',
    want: 'a\r\nb\r\n\r\nc',
  },
  {
    name: 'a new paragraph between two kept ones, and a deleted one',
    stored: 'a\t1\n\nb\u200b\n\nc  \nd\n',
    before: 'a 1\n\nb\n\nc\nd\n',
    after: 'a 1\n\nnew\n\nc\nd\n',
    want: 'a\t1\n\nnew\n\nc  \nd\n',
  },
  {
    name: 'two edits far apart, each alone',
    stored: 'x  \n\none\n\nmid  \nmid\n\ntwo\n\ny  \n',
    before: 'x\n\none\n\nmid\nmid\n\ntwo\n\ny\n',
    after: 'x\n\none!\n\nmid\nmid\n\ntwo!\n\ny\n',
    want: 'x  \n\none!\n\nmid  \nmid\n\ntwo!\n\ny  \n',
  },
  {
    name: 'a definition the engine moves to the end after the edit stays where it was, with its title',
    stored: 'p\n\n[ref]: https://r.test "t"\n- item\n',
    before: 'p\n\n[ref]: https://r.test\n- item\n',
    after: 'p!\n\n- item\n\n[ref]: https://r.test\n',
    want: 'p!\n\n[ref]: https://r.test "t"\n- item\n',
  },
  {
    name: 'a paragraph added after a block the engine rewrote leaves that block as it was',
    stored: '第一行  \n第二行\n   \n',
    before: '第一行第二行\n',
    after: '第一行第二行\n\n新段落\n',
    want: '第一行  \n第二行\n   \n\n新段落\n',
  },
  {
    name: 'text from the plain field: lone CRs stay where the field gave line feeds',
    stored: 'a\rb\r\nc\r',
    before: 'a\rb\nc\r',
    after: 'a\nbX\nc\n',
    want: 'a\rbX\r\nc\r',
  },
  {
    name: 'everything deleted',
    stored: 'a\r\n\r\nb',
    before: 'a\n\nb\n',
    after: '',
    want: '',
  },
  {
    name: 'text typed into an empty note',
    stored: '',
    before: '',
    after: 'hello\n',
    want: 'hello',
  },
];

describe('applyEdit', () => {
  it.each(cases)('$name', ({ stored, before, after, want }) => {
    expect(applyEdit(stored, before, after)).toBe(want);
  });

  it('keeps every untouched byte of a long note of many rewritten stretches', () => {
    const section = (n: number) => `Heading ${n}\n---\n\n段落 ${n} 的文字。\n\n    code ${n}\n\npara ${n}  \nnext\n\n`;
    const engine = (n: number) => `## Heading ${n}\n\n段落 ${n} 的文字。\n\n\`\`\`\ncode ${n}\n\`\`\`\n\npara ${n}\nnext\n\n`;
    const stored = Array.from({ length: 1500 }, (_, n) => section(n)).join('').replace(/\n/g, '\r\n');
    const before = Array.from({ length: 1500 }, (_, n) => engine(n)).join('');
    const after = before.replace('para 200\n', 'para 200 edited\n');
    expect(applyEdit(stored, before, after)).toBe(stored.replace('para 200  \r\n', 'para 200 edited  \r\n'));
  });
});
