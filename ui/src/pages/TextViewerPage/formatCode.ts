// The format button: the page's own formatters by language; none where no formatter applies.
import type { LanguageId } from './detectLanguage';
import { breakSqlClauses, indentBraces, indentXml, tidyPython } from './codeFormatters';
import { indentUnit, type Indent } from './jsonTools';
import { formatWithPrettier, prettierParserOf } from './prettierFormat';

export const LANGUAGES: { value: LanguageId; label: string }[] = [
  { value: 'txt', label: 'TXT（纯文本）' },
  { value: 'xml', label: 'XML' },
  { value: 'html', label: 'HTML' },
  { value: 'css', label: 'CSS' },
  { value: 'scss', label: 'SCSS' },
  { value: 'less', label: 'Less' },
  { value: 'sql', label: 'SQL' },
  { value: 'js', label: 'JavaScript' },
  { value: 'ts', label: 'TypeScript' },
  { value: 'jsx', label: 'JSX（React）' },
  { value: 'tsx', label: 'TSX（React+TS）' },
  { value: 'vue', label: 'Vue' },
  { value: 'yaml', label: 'YAML' },
  { value: 'java', label: 'Java' },
  { value: 'go', label: 'Go' },
  { value: 'rust', label: 'Rust' },
  { value: 'c', label: 'C / C++' },
  { value: 'python', label: 'Python' },
  { value: 'csharp', label: 'C#' },
  { value: 'php', label: 'PHP' },
  { value: 'ruby', label: 'Ruby' },
  { value: 'markdown', label: 'Markdown' },
  { value: 'bash', label: 'Shell / Bash' },
  { value: 'powershell', label: 'PowerShell' },
  { value: 'json', label: 'JSON' },
];

// The formatted text, or null when this language has no formatter or the text does not fit it.
export async function formatCode(text: string, language: LanguageId, indent: Indent): Promise<string | null> {
  const parser = prettierParserOf(language);
  if (parser) return formatWithPrettier(text, parser, indent);
  const unit = indentUnit(indent);
  try {
    switch (language) {
      case 'xml':
        return indentXml(text, unit);
      case 'sql':
        return breakSqlClauses(text, unit);
      case 'java':
        return indentBraces(text, unit);
      case 'go':
      case 'rust':
        return indentBraces(text, unit, { lineBreaksEndStatements: true });
      case 'c':
        return indentBraces(text, unit, { preprocessor: true });
      case 'python':
        return tidyPython(text);
      default:
        return null;
    }
  } catch {
    return null;
  }
}
