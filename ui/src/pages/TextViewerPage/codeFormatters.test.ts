import { describe, expect, it } from 'vitest';
import { breakSqlClauses, indentBraces, indentXml, tidyPython } from './codeFormatters';

describe('code formatters', () => {
  it('indents XML tags and texts by depth', () => {
    expect(indentXml('<?xml version="1.0"?><a> <b>x</b><c/></a>', '  ')).toBe(
      '<?xml version="1.0"?>\n<a>\n  <b>\n    x\n  </b>\n  <c/>\n</a>',
    );
  });

  it('breaks SQL clauses but leaves strings and comments alone', () => {
    expect(breakSqlClauses("select a,b from t where x = 'from y' and z=1 -- where", '  ')).toBe(
      "SELECT a, b\nFROM t\nWHERE x = 'from y'\n  AND z=1 -- where",
    );
  });

  it('indents braces, keeping strings and comments whole', () => {
    expect(indentBraces('int f(){ if(x){ return "}"; } // done\n}', '    ')).toBe(
      'int f() {\n    if(x) {\n        return "}";\n    } // done\n}',
    );
  });

  it('tidies Python whitespace', () => {
    expect(tidyPython('def f():\n\treturn 1   \n\n\n\n\nx')).toBe('def f():\n    return 1\n\n\nx');
  });
});
