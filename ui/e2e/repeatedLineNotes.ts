// Notes where one letter typed after one of several equal lines, next to blocks the editor's engine
// writes another way (indented code, hard breaks, whitespace-only lines, tables, a missing final line
// break), was once saved on another line or took neighbouring blocks with it.
export interface TypedNote {
  name: string;
  stored: string;
  // The letter goes after this text, in its `occurrence`-th place in the note (0: the first), which is
  // also the `occurrence`-th block of the editor that holds it.
  after: string;
  occurrence: number;
}

export const REPEATED_LINE_NOTES: TypedNote[] = [
  {
    name: 'CRLF note with repeated paragraphs and task lists, a hard break and a whitespace-only line',
    stored:
      '## 待办\r\n\r\n---\r\n\r\n- [ ] 买牛奶\r\n- [ ] 交电费\r\n\r\n第一行  \r\n第二行\r\n   \r\n\r\n> 注意：备份\r\n\r\n会议记录：讨论预算。\r\n\r\n' +
      '- [ ] 买牛奶\r\n- [ ] 交电费\r\n\r\n会议记录：讨论预算。\r\n\r\n第一行  \r\n第二行',
    after: '会议记录：讨论预算。',
    occurrence: 0,
  },
  {
    name: 'repeated indented code blocks and headings before a table',
    stored: '    npm install\n    npm test\n   \n\n- [ ] 买牛奶\n\n    npm install\n    npm test\n   \n\n## 待办\n   \n\n## 待办\n   \n\n| a | b |\n|---|---|\n| 1 | 2 |\n',
    after: '待办',
    occurrence: 0,
  },
  { name: 'the second of two equal headings between code lines', stored: '\n    code();\n## 小节\n## 小节\n    }\n\n', after: '小节', occurrence: 1 },
  { name: 'the last line of a note without a final line break, after an indented code block', stored: '段落\n\n    code_line();\n    second();\n\n结尾段落', after: '结尾段落', occurrence: 0 },
];

// The note with an X typed where `note` says.
export function typedNote(note: TypedNote): string {
  let at = -1;
  for (let n = 0; n <= note.occurrence; n++) at = note.stored.indexOf(note.after, at + 1);
  at += note.after.length;
  return `${note.stored.slice(0, at)}X${note.stored.slice(at)}`;
}
