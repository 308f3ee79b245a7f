// Where and why a text is not JSON, in Chinese: the engine's own message is English and differs
// between engines, so the text is scanned again by the JSON grammar to find the first fault.

class Fault {
  constructor(
    readonly at: number,
    readonly reason: string,
  ) {}
}

const WHITESPACE = new Set([' ', '\t', '\n', '\r']);
const ESCAPES = new Set(['"', '\\', '/', 'b', 'f', 'n', 'r', 't']);
const LITERALS = ['true', 'false', 'null'];

function shown(ch: string): string {
  if (ch === '\n') return '换行';
  if (ch === '\t') return '制表符';
  if (ch < ' ') return `控制字符 U+${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
  return `“${ch}”`;
}

function scan(text: string): void {
  let i = 0;
  const end = (what: string) => new Fault(text.length, `内容不完整，缺少${what}`);
  const skipSpace = () => {
    while (i < text.length && WHITESPACE.has(text[i])) i += 1;
  };

  const string = () => {
    const start = i;
    i += 1;
    for (;;) {
      if (i >= text.length) throw new Fault(start, '字符串缺少结尾的双引号');
      const ch = text[i];
      if (ch === '"') {
        i += 1;
        return;
      }
      if (ch < ' ') throw new Fault(i, `字符串中不能直接出现${shown(ch)}，请写成转义形式`);
      if (ch === '\\') {
        const next = text[i + 1];
        if (next === 'u') {
          if (!/^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6))) throw new Fault(i, '\\u 后须跟 4 位十六进制数字');
          i += 6;
          continue;
        }
        if (next === undefined || !ESCAPES.has(next)) throw new Fault(i, '无效的转义字符');
        i += 2;
        continue;
      }
      i += 1;
    }
  };

  const number = () => {
    const match = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i));
    if (!match || match[0] === '-') throw new Fault(i, '数字格式无效');
    i += match[0].length;
    if (i < text.length && /[\d.eE+-]/.test(text[i])) throw new Fault(i, '数字格式无效');
  };

  const value = (what: string) => {
    skipSpace();
    if (i >= text.length) throw end(what);
    const ch = text[i];
    if (ch === '{') return object();
    if (ch === '[') return array();
    if (ch === '"') return string();
    if (ch === '-' || (ch >= '0' && ch <= '9')) return number();
    const literal = LITERALS.find((l) => text.startsWith(l, i));
    if (literal) {
      i += literal.length;
      return;
    }
    if (ch === "'") throw new Fault(i, '字符串须用双引号括起，不能用单引号');
    throw new Fault(i, `此处应为值，却是${shown(ch)}`);
  };

  const object = () => {
    i += 1;
    skipSpace();
    if (text[i] === '}') {
      i += 1;
      return;
    }
    for (;;) {
      skipSpace();
      if (i >= text.length) throw end('属性名');
      if (text[i] === '}') throw new Fault(i, '最后一个成员后面不能有逗号');
      if (text[i] !== '"') throw new Fault(i, `属性名须用双引号括起，此处却是${shown(text[i])}`);
      string();
      skipSpace();
      if (i >= text.length) throw end('冒号');
      if (text[i] !== ':') throw new Fault(i, `属性名后应为冒号，却是${shown(text[i])}`);
      i += 1;
      value('属性值');
      skipSpace();
      if (i >= text.length) throw end('“}”');
      if (text[i] === '}') {
        i += 1;
        return;
      }
      if (text[i] !== ',') throw new Fault(i, `成员之间应为逗号或“}”，却是${shown(text[i])}`);
      i += 1;
    }
  };

  const array = () => {
    i += 1;
    skipSpace();
    if (text[i] === ']') {
      i += 1;
      return;
    }
    for (;;) {
      skipSpace();
      if (text[i] === ']') throw new Fault(i, '最后一个元素后面不能有逗号');
      if (text[i] === ',') throw new Fault(i, '缺少元素：两个逗号之间没有值');
      value('元素');
      skipSpace();
      if (i >= text.length) throw end('“]”');
      if (text[i] === ']') {
        i += 1;
        return;
      }
      if (text[i] !== ',') throw new Fault(i, `元素之间应为逗号或“]”，却是${shown(text[i])}`);
      i += 1;
    }
  };

  skipSpace();
  if (i >= text.length) throw new Fault(i, '内容为空');
  value('值');
  skipSpace();
  if (i < text.length) throw new Fault(i, `JSON 已结束，后面还有多余的${shown(text[i])}`);
}

function lineAndColumn(text: string, at: number): { line: number; column: number } {
  const before = text.slice(0, at);
  const lineStart = before.lastIndexOf('\n') + 1;
  return { line: before.split('\n').length, column: Array.from(before.slice(lineStart)).length + 1 };
}

// The message for a text that JSON.parse refused; null when the scan cannot place the fault.
export function jsonErrorText(text: string): string | null {
  try {
    scan(text);
    return null;
  } catch (e) {
    // Anything but a fault (a nesting too deep for the scan) leaves the caller's general message.
    if (!(e instanceof Fault)) return null;
    const { line, column } = lineAndColumn(text, e.at);
    return `第 ${line} 行第 ${column} 列：${e.reason}`;
  }
}
