// Text rules of notes: the task-list forms the editor needs, the stored/display/save forms, list labels
// and the small helpers of image insertion.

const LIST_MARKER = String.raw`[ \t]{0,3}(?:[-*+]|\d+[.)])[ \t]+`;
const TASK_BOX = String.raw`\[[ xX]\]`;
const HAS_TASK_BOX = /\[[ xX]\]/;
const EMPTY_BOX = new RegExp(String.raw`^(${LIST_MARKER})\[\](?=[ \t]|$)`);
const BARE_TASK = new RegExp(String.raw`^(${LIST_MARKER}${TASK_BOX})[ \t]*$`);
const TASK_PLACEHOLDER = new RegExp(String.raw`^(${LIST_MARKER}${TASK_BOX})[ \t]*(?:\u2060|&nbsp;)(.*)$`, 'i');
const FENCE = /^[ \t]{0,3}(`{3,}|~{3,})/;

// Keeps a word joiner after an empty task box so the editor goes on showing the empty task item.
export const TASK_PLACEHOLDER_CHAR = '\u2060';

// Applies `transform` to every line outside fenced code blocks; fence lines and code stay as they are.
export function mapOutsideCodeFences(text: string, transform: (line: string) => string): string {
  let fenceChar: string | null = null;
  return text
    .split('\n')
    .map((line) => {
      const fence = FENCE.exec(line);
      if (fenceChar !== null) {
        if (fence && fence[1][0] === fenceChar) fenceChar = null;
        return line;
      }
      if (fence) {
        fenceChar = fence[1][0];
        return line;
      }
      return transform(line);
    })
    .join('\n');
}

export function fillEmptyTaskBoxes(text: string): string {
  if (!text.includes('[]')) return text;
  return mapOutsideCodeFences(text, (line) => line.replace(EMPTY_BOX, '$1[ ]'));
}

export function addTaskPlaceholders(text: string): string {
  if (!HAS_TASK_BOX.test(text)) return text;
  return mapOutsideCodeFences(text, (line) => line.replace(BARE_TASK, `$1 ${TASK_PLACEHOLDER_CHAR}`));
}

// Text typed after the placeholder stays separated from the box, so the line remains a task item.
export function stripTaskPlaceholders(text: string): string {
  if (!HAS_TASK_BOX.test(text)) return text;
  return mapOutsideCodeFences(text, (line) =>
    line.replace(TASK_PLACEHOLDER, (_all, box: string, rest: string) => (rest === '' || /^[ \t]/.test(rest) ? box + rest : `${box} ${rest}`)),
  );
}

// What the editor shows for stored content.
export function displayForm(content: string): string {
  return addTaskPlaceholders(stripTaskPlaceholders(fillEmptyTaskBoxes(content.replace(/\r\n?/g, '\n'))));
}

// What is compared with stored content and saved, for an editor text. Half of a surrogate pair is
// stored as U+FFFD, as the core stores it from the clipboard.
export function saveForm(editorText: string): string {
  return stripTaskPlaceholders(fillEmptyTaskBoxes(editorText)).toWellFormed();
}

const MD_IMAGE = /!\[([^\]]*)\]\([^)]*\)/g;
const LINE_STARTS = [/^\s*#{1,6}[ \t]/, /^\s*>+[ \t]?/, /^\s*[-*+][ \t]+(?:\[[ xX]\][ \t]*)?/, /^\s*\d+\.[ \t]+/];

// One Markdown line as plain words for list labels and previews.
export function stripMarkdownLine(line: string): string {
  let out = line.replace(MD_IMAGE, (_m, alt: string) => alt.trim() || '图片');
  for (const start of LINE_STARTS) out = out.replace(start, '');
  return out
    .replace(/\*\*|~~|`/g, '')
    .replace(/&nbsp;/gi, ' ')
    .replace(/\u2060/g, '')
    .trim();
}

function firstTextLine(content: string): string {
  return content.split(/\r?\n/).find((l) => l.trim() !== '') ?? '';
}

export function noteLabelFromContent(content: string): string {
  return stripMarkdownLine(firstTextLine(content)).slice(0, 60) || '新建便签';
}

export function noteLabel(note: { title: string; content: string }): string {
  return note.title.trim() || noteLabelFromContent(note.content);
}

export function notePreviewLine(content: string): string {
  return stripMarkdownLine(firstTextLine(content)).slice(0, 80) || '（空便签）';
}

// Bytes as Base64, turned into characters in slices so large images do not overflow the call stack.
export function encodeBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32_768) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 32_768));
  }
  return btoa(binary);
}

export function imageAltFromFileName(name: string): string {
  const base = name.replace(/\.[^.]*$/, '');
  return base.replace(/[[\]]/g, ' ').trim() || '图片';
}
