// Guesses the language of a preview text from its shape.

export type LanguageId =
  | 'txt' | 'xml' | 'html' | 'css' | 'scss' | 'less' | 'sql' | 'js' | 'ts' | 'jsx' | 'tsx' | 'vue' | 'yaml'
  | 'java' | 'go' | 'rust' | 'c' | 'python' | 'csharp' | 'php' | 'ruby' | 'markdown' | 'bash' | 'powershell'
  | 'json';

export const JSON_PARSE_LIMIT = 10_485_760;
const RULE_WINDOW = 10_240;

function looksLikeJson(text: string): boolean {
  if (text.length > JSON_PARSE_LIMIT) {
    return (text.startsWith('{') && text.endsWith('}')) || (text.startsWith('[') && text.endsWith(']'));
  }
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function isRuby(s: string): boolean {
  const lines = s.split('\n');
  if (lines.some((l) => /^\s*(def|module)\s+\w/.test(l)) && /^\s*end\s*$/.test(lines[lines.length - 1])) return true;
  return /\bputs\s+/.test(s) || /attr_(accessor|reader)\b/.test(s) || /require\s+['"]/.test(s);
}

const RULES: [LanguageId, (s: string) => boolean][] = [
  ['xml', (s) => /^<\?xml\s/i.test(s)],
  ['vue', (s) => /^<template[\s>]/i.test(s)],
  ['html', (s) => /^<!doctype\s+html/i.test(s) || /^<html[\s>]/i.test(s)],
  ['xml', (s) => /^<[\w:.-]+[\s>/]/.test(s) && /(<\/[\w:.-]+>|\/>)\s*$/.test(s)],
  ['ts', (s) => /\binterface\s+\w+\s*[<{]|\btype\s+\w+\s*=/.test(s)],
  ['css', (s) => /[.#@]?[\w-]+\s*\{[^{}]*[\w-]+\s*:[^{};]+;?[^{}]*\}/.test(s)],
  ['sql', (s) => /\b(select\s.+\sfrom\b|insert\s+into\b|update\s+\w+\s+set\b|delete\s+from\b|create\s+(table|index)\b)/i.test(s)],
  ['go', (s) => /^\s*package\s+\w+\s*$/m.test(s) || /\bfunc\s+\w+\s*\(|func\s*\(\w+\s+\*?\w+\)/.test(s)],
  ['rust', (s) => /\bfn\s+\w+\s*\(|\blet\s+mut\s|\bimpl\s+\w+|\buse\s+\w+::/.test(s)],
  ['java', (s) => /\bpublic\s+(abstract\s+)?class\s+\w+|\bpackage\s+[\w.]+;|private\s+(static\s+)?(void|final)/.test(s)],
  ['c', (s) => /#include\s*[<"]|std::|#pragma\s+once/.test(s)],
  ['php', (s) => /^<\?php|\$\w+\s*=\s*(new\s+\w+|array\()|->\w+\s*\(/.test(s)],
  ['ruby', isRuby],
  ['csharp', (s) => /using\s+System(\.[\w.]+)?;|namespace\s+[\w.]+|Console\.Write(Line)?\s*\(|\[Http(Get|Post)\]/.test(s)],
  ['js', (s) => /\b(import|export)\b|=>|\bconst\s+\w+\s*=|\bfunction\s*\*?\s*\w*\s*\(|\bclass\s+\w+\s+extends/.test(s)],
  ['python', (s) => /^\s*(def\s+\w+\s*\(|class\s+\w+.*:\s*$|import\s+\w+$|from\s+[\w.]+\s+import)/m.test(s)],
  ['powershell', (s) => /\b(Get|Set|New|Import|Export|Remove)-\w+\b|^\s*\$\w+\s*=/m.test(s)],
  ['bash', (s) => /^#!\s*\/(bin|usr)\/(ba|z)?sh\b/m.test(s) || /^\s*(sudo|apt(-get)?|yum|npm|yarn|git|curl|wget|docker)\s+\S+/m.test(s)],
  ['yaml', (s) => /^[\w.-]+:\s*(\S.*)?$/m.test(s) && !/[;{}]/.test(s) && /^[\w.-]+:/m.test(s)],
  ['markdown', (s) => /^#{1,6}\s+\S/m.test(s) && /(\*\*[^*]+\*\*|\[[^\]]+\]\([^)]+\)|^[-*]\s+\S)/m.test(s)],
];

export function detectLanguage(content: string): LanguageId {
  const text = content.trim();
  if (!text) return 'txt';
  if ((text.startsWith('{') || text.startsWith('[')) && looksLikeJson(text)) return 'json';
  const head = text.slice(0, RULE_WINDOW);
  for (const [id, test] of RULES) if (test(head)) return id;
  return 'txt';
}

// A link shown in the URL inspector: the whole trimmed text is one http(s) address.
export function linkOf(content: string): string | null {
  const text = content.trim();
  return /^https?:\/\/\S+$/i.test(text) ? text : null;
}
