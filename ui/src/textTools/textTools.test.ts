import { describe, expect, it } from 'vitest';
import { extractEntities, isValidIdCard, passesLuhn } from './entities';
import { dragSelection, invertSelection, joinSelected, splitChunks, splitStatusLine } from './split';

// A Luhn-valid number of the given length (the last digit is the check digit).
function luhnNumber(prefix: string, length: number): string {
  const body = (prefix + '7'.repeat(length)).slice(0, length - 1);
  for (let d = 0; d <= 9; d++) if (passesLuhn(body + d)) return body + d;
  throw new Error('unreachable');
}

// A valid ID-card number for a birth date, and one with a wrong check character.
function idCard(first17: string): string {
  const weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
  const sum = [...first17].reduce((acc, c, i) => acc + Number(c) * weights[i], 0);
  return first17 + '10X98765432'[sum % 11];
}

describe('extractEntities', () => {
  const values = (text: string) => extractEntities(text).map((e) => [e.type, e.value]);

  it('finds a grouped mobile number and a landline in order', () => {
    expect(values('电话 +86 138 1234 5678，座机 010-12345678')).toEqual([
      ['phone', '13812345678'],
      ['phone', '010-12345678'],
    ]);
  });

  it('does not report digits inside a link as a phone number', () => {
    expect(values('见 https://example.com/u/13812345678。')).toEqual([['link', 'https://example.com/u/13812345678']]);
  });

  it('skips a grouped phone-like match that continues into more digits', () => {
    expect(values('138-1234-5678-9')).toEqual([]);
    expect(values('13812345678 9')).toEqual([['phone', '13812345678']]);
  });

  it('checks ID-card numbers and upper-cases a small x', () => {
    const valid = idCard('11010519491231002');
    const wrong = valid.slice(0, 17) + (valid[17] === '0' ? '1' : '0');
    expect(isValidIdCard(valid)).toBe(true);
    expect(values(`身份证 ${wrong}`)).toEqual([]);
    expect(values(`身份证 ${valid}`)).toEqual([['idcard', valid]]);
    const withX = Array.from({ length: 100 }, (_, n) => idCard(`110105194912310${String(n).padStart(2, '0')}`)).find((c) =>
      c.endsWith('X'),
    )!;
    expect(values(`号码 ${withX.slice(0, 17)}x 结束`)).toEqual([['idcard', withX]]);
  });

  it('finds bank-card numbers plain and in groups with a short last group', () => {
    const n19 = luhnNumber('6222', 19);
    const grouped19 = `${n19.slice(0, 4)} ${n19.slice(4, 8)} ${n19.slice(8, 12)} ${n19.slice(12, 16)} ${n19.slice(16)}`;
    expect(values(`卡号 ${grouped19}`)).toEqual([['bank', n19]]);

    const n16 = luhnNumber('6225', 16);
    const grouped16 = `${n16.slice(0, 4)}-${n16.slice(4, 8)}-${n16.slice(8, 12)}-${n16.slice(12)}`;
    expect(values(`卡号 ${grouped16}`)).toEqual([]);
    expect(values(`卡号 ${n16}`)).toEqual([['bank', n16]]);

    const bad = n16.slice(0, 15) + String((Number(n16[15]) + 1) % 10);
    expect(values(`卡号 ${bad}`)).toEqual([]);
  });

  it('reports a repeated number once', () => {
    const n16 = luhnNumber('4111', 16);
    expect(values(`${n16} 与 ${n16}`)).toEqual([['bank', n16]]);
  });

  it('takes addresses without the leading verb and keeps six-unit ones', () => {
    expect(values('寄往广东省深圳市南山区科技园路1号')).toEqual([['address', '广东省深圳市南山区科技园路1号']]);
    expect(values('杭州市文一路')).toEqual([['address', '杭州市文一路']]);
    expect(values('地址北京市朝阳区建国路88号')).toEqual([['address', '北京市朝阳区建国路88号']]);
  });

  it('scans only the first 5,000 code units and caps each kind at 5', () => {
    expect(values('x'.repeat(5000) + ' 13812345678')).toEqual([]);
    const many = Array.from({ length: 7 }, (_, i) => `1381234567${i}`).join(' ');
    expect(values(many)).toHaveLength(5);
    expect(extractEntities('')).toEqual([]);
  });
});

describe('split words', () => {
  it.each([
    ['char', 'a b\u3000中文', undefined, ['a', 'b', '中', '文']],
    ['pair', 'abcde fg', undefined, ['ab', 'cd', 'e', 'fg']],
    ['pair', '😀😀😀', undefined, ['😀😀', '😀']],
    ['word', '  one  two\tthree\n', undefined, ['one', 'two', 'three']],
    ['line', ' a \r\n\r\nb\n  ', undefined, ['a', 'b']],
    ['custom', '甲、乙 、、丙', '', ['甲', '乙', '丙']],
    ['custom', 'a|b||c', '|', ['a', 'b', 'c']],
  ] as const)('%s of %j', (mode, text, sep, chunks) => {
    expect(splitChunks(text, mode, sep)).toEqual(chunks);
  });

  it('cuts only the first 100,000 code units', () => {
    expect(splitChunks('a '.repeat(60_000), 'word')).toHaveLength(50_000);
  });

  it('drag selection grows and shrinks from the selection the drag began with', () => {
    const base = new Set([0, 5]);
    expect([...dragSelection(base, 2, 4, true)].sort()).toEqual([0, 2, 3, 4, 5]);
    expect([...dragSelection(base, 2, 2, true)].sort()).toEqual([0, 2, 5]);
    expect([...dragSelection(base, 6, 4, false)].sort()).toEqual([0]);
  });

  it('joins the chosen chunks in index order by each joiner', () => {
    const chunks = ['a', 'b', 'c', 'd'];
    const chosen = new Set([3, 0, 2]);
    expect(['', ' ', '\n', '、'].map((j) => joinSelected(chunks, chosen, j))).toEqual(['acd', 'a c d', 'a\nc\nd', 'a、c、d']);
    expect([...invertSelection(chosen, 4)]).toEqual([1]);
  });

  it('status line names the total and the shown chunks', () => {
    const words = splitChunks('w '.repeat(3000), 'word');
    expect(words).toHaveLength(3000);
    expect(splitStatusLine(words.length, 2000, 3999)).toBe(
      '内容过大（共 3000 块），仅展示前 2000 块；如需拆分后半部分，请先截取后再打开拆词',
    );
    expect(splitStatusLine(4, 3, 5)).toBe('已选 3 / 4 块 · 5 字');
    expect(splitStatusLine(4, 0, 0)).toBe('共 4 块 · 点击选中或取消，按住划过可批量选中或取消');
  });
});
