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

  it.each([
    [
      'includes and a function head keep their lines',
      '#include <stdio.h>\n#include "util.h"\nint main() { printf("hi"); return 0; }',
      '#include <stdio.h>\n#include "util.h"\nint main() {\n  printf("hi");\n  return 0;\n}',
    ],
    [
      'a macro with continuation lines and a directive inside a body stay as written',
      '#define MAX(a, b) \\\n    ((a) > (b) ? (a) : (b))\nvoid f() {\n#ifdef DEBUG\n  log();\n#endif\n}',
      '#define MAX(a, b) \\\n    ((a) > (b) ? (a) : (b))\nvoid f() {\n#ifdef DEBUG\n  log();\n#endif\n}',
    ],
    [
      'top-level line breaks and one blank line stay; inside braces lines are rebuilt',
      'using namespace std;\n\n\n\nstatic int\ncount(int n)\n{\n  if (n)\n    return 1;\n  return 0; }\n\n// end\n',
      'using namespace std;\n\nstatic int\ncount(int n)\n{\n  if (n) return 1;\n  return 0;\n}\n\n// end',
    ],
    ['a "#" that does not begin a line is code', 'int a = b # c;', 'int a = b # c;'],
  ])('C: %s', (_name, text, formatted) => {
    expect(indentBraces(text, '  ', { preprocessor: true })).toBe(formatted);
    expect(indentBraces(formatted, '  ', { preprocessor: true })).toBe(formatted);
  });

  it.each([
    [
      'Go statements without semicolons keep their lines',
      'func main() {\nx := 1\n      y := 2\nif x > y {\nfmt.Println(x)\n} else {\nfmt.Println(y)\n}\n}',
      'func main() {\n  x := 1\n  y := 2\n  if x > y {\n    fmt.Println(x)\n  } else {\n    fmt.Println(y)\n  }\n}',
    ],
    [
      'Rust match arms and a closing expression keep their lines',
      'fn f(x: i32) -> &str {\n    let y = x; match y {\n  1 => "one",\n        _ => "many",\n    }\n}',
      'fn f(x: i32) -> &str {\n  let y = x;\n  match y {\n    1 => "one",\n    _ => "many",\n  }\n}',
    ],
  ])('%s', (_name, text, formatted) => {
    expect(indentBraces(text, '  ', { lineBreaksEndStatements: true })).toBe(formatted);
    expect(indentBraces(formatted, '  ', { lineBreaksEndStatements: true })).toBe(formatted);
  });

  it('tidies Python whitespace', () => {
    expect(tidyPython('def f():\n\treturn 1   \n\n\n\n\nx')).toBe('def f():\n    return 1\n\n\nx');
  });
});
