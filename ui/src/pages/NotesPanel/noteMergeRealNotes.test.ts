import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { blockKinds, editedAlike, editedText, engineText, readable } from '../../../e2e/noteEngine';
import { lineCountEditRight, LINE_COUNT_EDITS } from '../../../e2e/lineCountEdits';
import { applyEdit } from './noteMerge';

// Markdown files among the UI's own dependencies (1,000 to 40,000 characters each), read in place from
// ui/node_modules as notes written by people: README and guide files with definitions, tables, code,
// HTML and headings of every kind.
const REAL_NOTES = [
  '@codemirror/language/README.md',
  '@codemirror/view/README.md',
  '@jridgewell/sourcemap-codec/README.md',
  '@tabler/icons-react/README.md',
  '@types/node/README.md',
  'assertion-error/README.md',
  'chai/README.md',
  'cookie/README.md',
  'diff-match-patch/README.md',
  'escalade/readme.md',
  'gensync/README.md',
  'js-tokens/README.md',
  'lossless-json/README.md',
  'ms/readme.md',
  'pathe/README.md',
  'playwright-core/lib/tools/skills/playwright-cli/SKILL.md',
  'playwright-core/lib/tools/skills/playwright-cli/references/running-code.md',
  'playwright-core/lib/tools/skills/playwright-cli/references/tracing.md',
  'playwright-core/lib/tools/skills/playwright-component-testing/references/migration.md',
  'playwright-core/lib/tools/skills/playwright-trace/SKILL.md',
  'react-dom/README.md',
  'react-remove-scroll/README.md',
  'react-router/docs/explanation/form-vs-fetcher.md',
  'react-router/docs/explanation/lazy-route-discovery.md',
  'react-router/docs/explanation/sessions-and-cookies.md',
  'react-router/docs/how-to/accessibility.md',
  'react-router/docs/how-to/error-reporting.md',
  'react-router/docs/how-to/form-validation.md',
  'react-router/docs/how-to/middleware.md',
  'react-router/docs/how-to/presets.md',
  'react-router/docs/how-to/security.md',
  'react-router/docs/how-to/suspense.md',
  'react-router/docs/index.md',
  'react-router/docs/start/data/route-object.md',
  'react-router/docs/start/declarative/url-values.md',
  'react-router/docs/start/framework/navigating.md',
  'react-router/docs/start/framework/routing.md',
  'react-router/docs/upgrading/future.md',
  'react-textarea-autosize/README.md',
  'semver/README.md',
  'stackback/README.md',
  'tabbable/README.md',
  'tinypool/README.md',
  'typescript/README.md',
  'use-sidecar/README.md',
  'why-is-node-running/README.md',
];

const isLetter = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}]/u.test(c);
const letterText = (text: string) => Array.from(text).filter(isLetter).join('');

// The lines of a note: where each starts and ends (before its line end), and where its line end ends.
function linesOf(text: string): { from: number; to: number; end: number }[] {
  const out: { from: number; to: number; end: number }[] = [];
  const re = /\r\n|\r|\n/g;
  let from = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    out.push({ from, to: m.index, end: m.index + m[0].length });
    from = m.index + m[0].length;
  }
  if (from < text.length) out.push({ from, to: text.length, end: text.length });
  return out;
}

// The edits: a letter typed at the end of a line, one typed inside its first word, its last letter
// deleted. Each returns the note with the edit or null where the line has no place for it.
const EDITS: { name: string; edit(text: string, line: { from: number; to: number }): string | null }[] = [
  { name: 'X at the end of the line', edit: (text, { to }) => (/\S/.test(text[to - 1] ?? '') ? `${text.slice(0, to)}X${text.slice(to)}` : null) },
  {
    name: 'X inside a word',
    edit: (text, { from, to }) => {
      for (let at = from + 1; at < to; at++) if (isLetter(text[at - 1]) && isLetter(text[at])) return `${text.slice(0, at)}X${text.slice(at)}`;
      return null;
    },
  },
  {
    name: 'the last letter deleted',
    edit: (text, { from, to }) => {
      if (letterText(text.slice(from, to)).length < 2) return null;
      for (let at = to - 1; at >= from; at--) if (isLetter(text[at])) return text.slice(0, at) + text.slice(at + 1);
      return null;
    },
  },
];

// The block that holds a line: its neighbours up to the nearest blank lines, from the start of the first
// to the end of the last (before its line end).
function blockOf(text: string, line: { from: number; to: number }): { from: number; to: number } {
  const blank = /(?:\r\n|\r|\n)[ \t]*(?:\r\n|\r|\n)/g;
  let from = 0;
  let to = text.length;
  for (let m = blank.exec(text); m; m = blank.exec(text)) {
    if (m.index + m[0].length <= line.from) from = m.index + m[0].length;
    else if (m.index >= line.to) {
      to = m.index;
      break;
    }
    blank.lastIndex = m.index + 1;
  }
  return { from, to };
}

const places = Number(process.env.NOTE_MERGE_PLACES ?? 3);

// Each note's text and the editor's text of it as opened, read once for all the edits.
const openedNotes = new Map<string, { stored: string; before: string | null }>();
function opened(file: string): { stored: string; before: string | null } {
  let note = openedNotes.get(file);
  if (!note) {
    const stored = fs.readFileSync(path.join(__dirname, '../../../node_modules', file), 'utf8');
    note = { stored, before: readable(stored) };
    openedNotes.set(file, note);
  }
  return note;
}

// The notes the engine reads, with its text of each.
async function* readNotes(): AsyncGenerator<{ file: string; stored: string; before: string }> {
  for (const file of REAL_NOTES) {
    const { stored, before } = opened(file);
    if (before === null) continue;
    // Let the runner hear from the worker.
    await new Promise((resolve) => setTimeout(resolve, 0));
    yield { file, stored, before };
  }
}

describe('a save of real notes against the editor engine', () => {
  // Three lines spread over each note, others for each kind of edit (the engine reads the whole note at
  // each edit; NOTE_MERGE_PLACES=n takes n), each edit the editor
  // shows as that edit of one line. The saved note is the note with the edit byte for byte, or (where the engine wrote
  // the block its own way) differs from it only inside the edited block (its lines between blank lines),
  // reads as the editor shows it and has the same kinds of blocks.
  it.each(EDITS.map((e, kind) => ({ ...e, kind })))('$name: every byte outside the edited block kept', async ({ edit, kind }) => {
    let cases = 0;
    const wrong: string[] = [];
    for await (const { file, stored, before } of readNotes()) {
      const lines = linesOf(stored).filter((line) => letterText(stored.slice(line.from, line.to)).length > 1);
      for (let n = 0; n < places; n++) {
        const k = Math.floor(((n + (kind + 0.5) / EDITS.length) * lines.length) / places);
        const want = edit(stored, lines[k]);
        const shown = want === null ? null : readable(want);
        if (want === null || shown === null || !editedAlike(before, shown, stored, want)) continue;
        cases++;
        const saved = applyEdit(stored, before, stored.includes(']:') ? editedText(want) : shown);
        if (saved === want) continue;
        const { from: first, to: last } = blockOf(stored, lines[k]);
        const head = want.slice(0, first);
        const tail = want.slice(last + want.length - stored.length);
        const fits = saved.startsWith(head) && saved.endsWith(tail) && saved.length >= head.length + tail.length;
        if (!fits || engineText(saved) !== shown || blockKinds(saved) !== blockKinds(want)) wrong.push(JSON.stringify({ file, line: k, want: want.slice(first, last + 40), saved: saved.slice(first, first + 400) }));
      }
    }
    if (process.env.NOTE_MERGE_COUNT) console.log(`wrong ${wrong.length} of ${cases}`, process.env.NOTE_MERGE_COUNT === 'all' ? wrong.join('\n') : '');
    expect(wrong.slice(0, 5)).toEqual([]);
    expect(cases).toBeGreaterThan(25 * places);
  }, 300_000);

  // Edits that add or remove a line, at the first line from each of `places` places spread over each note
  // where the editor makes that edit.
  it.each(LINE_COUNT_EDITS.map((e, kind) => ({ ...e, kind })))('$name: every byte outside the edited block kept', async ({ edit, kind }) => {
    let cases = 0;
    const wrong: string[] = [];
    for await (const { file, stored, before } of readNotes()) {
      const lines = linesOf(stored);
      // (The editor gathers a note's definitions at its end at the first edit: the edit is made in that text.)
      const gathered = stored.includes(']:');
      const shown = (gathered ? editedText(stored) : before).replace(/\n$/, '').split('\n');
      for (let n = 0; n < places; n++) {
        let made = null;
        let k = Math.floor(((n + (kind + 0.5) / LINE_COUNT_EDITS.length) * lines.length) / places);
        for (const end = Math.floor(((n + 1) * lines.length) / places); k < end && !made; k++) made = edit(stored, lines, k, shown);
        if (!made) continue;
        k--;
        cases++;
        const saved = applyEdit(stored, before, made.after);
        if (!lineCountEditRight(stored, made, saved, made.block ?? blockOf(stored, lines[k]), gathered ? editedText : readable)) {
          wrong.push(JSON.stringify({ file, line: k, want: made.want.slice(lines[k].from - 200, lines[k].to + 200), saved: saved.slice(lines[k].from - 200, lines[k].to + 200) }));
        }
      }
    }
    if (process.env.NOTE_MERGE_COUNT) console.log(`wrong ${wrong.length} of ${cases}`, process.env.NOTE_MERGE_COUNT === 'all' ? wrong.join('\n') : '');
    expect(wrong.slice(0, 5)).toEqual([]);
    // (Definitions stand in fewer places than lines of text; more places than lines find fewer new ones.)
    expect(cases).toBeGreaterThan((LINE_COUNT_EDITS[kind].name.includes('definition') ? 3 : 20) * Math.min(places, 3));
  }, 300_000);
});
