// Code formatting of the web languages through the standalone formatter.
import * as babel from 'prettier/plugins/babel';
import * as estree from 'prettier/plugins/estree';
import * as html from 'prettier/plugins/html';
import * as postcss from 'prettier/plugins/postcss';
import * as typescript from 'prettier/plugins/typescript';
import * as yaml from 'prettier/plugins/yaml';
import { format } from 'prettier/standalone';
import type { LanguageId } from './detectLanguage';
import type { Indent } from './jsonTools';

const PARSERS: Partial<Record<LanguageId, string>> = {
  html: 'html', css: 'css', scss: 'scss', less: 'less', js: 'babel', ts: 'typescript', jsx: 'babel',
  tsx: 'typescript', vue: 'vue', yaml: 'yaml', json: 'json',
};

export function prettierParserOf(language: LanguageId): string | null {
  return PARSERS[language] ?? null;
}

export async function formatWithPrettier(text: string, parser: string, indent: Indent): Promise<string | null> {
  try {
    return await format(text, {
      parser,
      plugins: [babel, estree, html, postcss, typescript, yaml],
      tabWidth: indent === '4' ? 4 : 2,
      useTabs: indent === 'tab',
    });
  } catch {
    return null;
  }
}
