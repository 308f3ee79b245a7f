// Syntax highlighting of the code view, one self-contained piece of markup per line.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import less from 'highlight.js/lib/languages/less';
import markdown from 'highlight.js/lib/languages/markdown';
import php from 'highlight.js/lib/languages/php';
import powershell from 'highlight.js/lib/languages/powershell';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import scss from 'highlight.js/lib/languages/scss';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import type { LanguageId } from './detectLanguage';

const GRAMMARS = {
  javascript, typescript, xml, css, scss, less, sql, json, yaml, java, go, rust, c, cpp, python, csharp, php, ruby,
  markdown, bash, powershell,
};
for (const [name, grammar] of Object.entries(GRAMMARS)) hljs.registerLanguage(name, grammar);

export const MAX_HIGHLIGHT_LINES = 4000;

const GRAMMAR_OF: Partial<Record<LanguageId, string>> = {
  xml: 'xml', html: 'xml', css: 'css', scss: 'scss', less: 'less', sql: 'sql', js: 'javascript', ts: 'typescript',
  jsx: 'javascript', tsx: 'typescript', vue: 'xml', yaml: 'yaml', java: 'java', go: 'go', rust: 'rust', c: 'cpp',
  python: 'python', csharp: 'csharp', php: 'php', ruby: 'ruby', markdown: 'markdown', bash: 'bash',
  powershell: 'powershell', json: 'json',
};

// Cuts highlighted markup at line feeds, closing the open spans at each line end and reopening them
// at the start of the next line.
export function splitHighlightedLines(html: string): string[] {
  const lines: string[] = [];
  const open: string[] = [];
  let current = '';
  const tag = /<span[^>]*>|<\/span>|\n/g;
  let last = 0;
  for (let m = tag.exec(html); m; m = tag.exec(html)) {
    current += html.slice(last, m.index);
    last = m.index + m[0].length;
    if (m[0] === '\n') {
      lines.push(current + '</span>'.repeat(open.length));
      current = open.join('');
    } else if (m[0] === '</span>') {
      open.pop();
      current += m[0];
    } else {
      open.push(m[0]);
      current += m[0];
    }
  }
  lines.push(current + html.slice(last));
  return lines;
}

// Markup for the given lines, or null when the language has no grammar or highlighting fails.
export function highlightLines(lines: string[], language: LanguageId): string[] | null {
  const grammar = GRAMMAR_OF[language];
  if (!grammar) return null;
  try {
    const html = hljs.highlight(lines.join('\n'), { language: grammar, ignoreIllegals: true }).value;
    return html ? splitHighlightedLines(html) : null;
  } catch {
    return null;
  }
}
