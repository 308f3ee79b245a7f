import { describe, expect, it } from 'vitest';
import { jsonErrorText } from './jsonError';

describe('the Chinese message for text that is not JSON', () => {
  it.each([
    ['', '第 1 行第 1 列：内容为空'],
    ['{"a": 1,, }', '第 1 行第 9 列：属性名须用双引号括起，此处却是“,”'],
    ['{"a": 1,}', '第 1 行第 9 列：最后一个成员后面不能有逗号'],
    ['[1, 2,]', '第 1 行第 7 列：最后一个元素后面不能有逗号'],
    ["{'a': 1}", '第 1 行第 2 列：属性名须用双引号括起，此处却是“\'”'],
    ['{"a" 1}', '第 1 行第 6 列：属性名后应为冒号，却是“1”'],
    ['{\n  "a": 1\n  "b": 2\n}', '第 3 行第 3 列：成员之间应为逗号或“}”，却是“"”'],
    ['{"a": [1, 2}', '第 1 行第 12 列：元素之间应为逗号或“]”，却是“}”'],
    ['{"a": tru}', '第 1 行第 7 列：此处应为值，却是“t”'],
    ['{"a": "x', '第 1 行第 7 列：字符串缺少结尾的双引号'],
    ['"a\nb"', '第 1 行第 3 列：字符串中不能直接出现换行，请写成转义形式'],
    ['"\\x"', '第 1 行第 2 列：无效的转义字符'],
    ['[01]', '第 1 行第 3 列：数字格式无效'],
    ['{"a": 1', '第 1 行第 8 列：内容不完整，缺少“}”'],
    ['{"名称": 1} x', '第 1 行第 11 列：JSON 已结束，后面还有多余的“x”'],
  ])('%j', (text, message) => {
    expect(() => JSON.parse(text)).toThrow();
    expect(jsonErrorText(text)).toBe(message);
  });

  it('finds no fault in valid JSON and gives up on nesting too deep to scan', () => {
    expect(jsonErrorText('{"a": [1, -2.5e3, "\\u00e9", true, null]}')).toBeNull();
    expect(jsonErrorText('['.repeat(200_000))).toBeNull();
  });
});
