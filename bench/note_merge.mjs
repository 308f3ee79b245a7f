// The save's merge of an edit into a note's stored text (ui/src/pages/NotesPanel/noteMerge.ts), which runs
// at every autosave of a note in the Markdown editor: notes of 10,000 to 100,000 characters with CRLF line
// ends, made of repeated sections (headings, hard breaks, whitespace-only lines, task lists, indented code,
// tables), their Markdown as opened and after one letter typed in the middle or at the end made by the
// editor's own engine; and notes of 1 MB and 5 MB of those sections in the plain field, whose text is
// the stored text with line feeds. Figures: median and slowest of 15 runs (5 for the plain field), after
// 5 runs (2) to warm up.
// Usage, from ui/: node --import tsx ../bench/note_merge.mjs
import { createRequire } from 'node:module';
import { applyEdit } from '../ui/src/pages/NotesPanel/noteMerge.ts';
import { displayForm, saveForm } from '../ui/src/pages/NotesPanel/noteText.ts';

globalThis.window ??= globalThis;
createRequire(new URL('../ui/package.json', import.meta.url))('vditor/dist/js/lute/lute.min.js');
const lute = globalThis.Lute.New();
const engineText = (stored) => saveForm(lute.VditorIRDOM2Md(lute.Md2VditorIRDOM(displayForm(stored))).replace(/\u00a0/g, ' '));

const section = (n) =>
  `## 第 ${n % 7} 周\r\n\r\n会议记录：讨论预算。  \r\n下一行 ${n}\r\n   \r\n\r\n- [ ] 买牛奶\r\n- [x] 交电费\r\n\r\n` +
  `    npm install\r\n    npm test\r\n\r\n| a | b |\r\n|---|---|\r\n| ${n} | 2 |\r\n\r\n`;

function time(stored, before, after, count = 15, warmUp = 5) {
  for (let r = 0; r < warmUp; r++) applyEdit(stored, before, after);
  const runs = [];
  for (let r = 0; r < count; r++) {
    const start = performance.now();
    applyEdit(stored, before, after);
    runs.push(performance.now() - start);
  }
  runs.sort((x, y) => x - y);
  return `median ${runs[count >> 1].toFixed(1)} ms, slowest ${runs[count - 1].toFixed(1)} ms`;
}

function noteOf(size) {
  let stored = '';
  for (let n = 0; stored.length < size; n++) stored += section(n);
  return stored;
}

for (const size of [10_000, 25_000, 50_000, 100_000]) {
  const stored = noteOf(size);
  const before = engineText(stored);
  const lines = before.split('\n');
  const typed = (at) => lines.map((line, i) => (i === at ? `${line}X` : line)).join('\n');
  const middle = lines.findIndex((line, i) => i > lines.length / 2 && line.startsWith('会议记录'));
  const last = lines.findLastIndex((line) => line !== '');
  console.log(`note merge, ${stored.length} characters: a letter in the middle ${time(stored, before, typed(middle))}; at the end ${time(stored, before, typed(last))}`);
}

for (const size of [1_000_000, 5_000_000]) {
  const stored = noteOf(size);
  const before = saveForm(displayForm(stored));
  const middle = before.length >> 1;
  const typed = `${before.slice(0, middle)}X${before.slice(middle)}`;
  console.log(`note merge, plain field, ${stored.length} characters: a letter in the middle ${time(stored, before, typed, 5, 2)}; at the end ${time(stored, before, `${before}X`, 5, 2)}`);
}
