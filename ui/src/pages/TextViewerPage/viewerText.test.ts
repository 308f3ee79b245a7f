import { describe, expect, it } from 'vitest';
import { gutterWidth, isJsonCandidate, singleLine, summaryOf } from './viewerText';

describe('viewer text helpers', () => {
  it('joins lines into one', () => {
    expect(singleLine('  a \n   b\r\n c  ')).toBe('a b c');
  });

  it('sizes the line-number gutter', () => {
    expect(gutterWidth(9, 13)).toBe(36);
    expect(gutterWidth(12345, 13)).toBe(5 * 9 + 20);
  });

  it('hands only parsable JSON within the limit to the JSON viewer', () => {
    expect(isJsonCandidate(' {"a":1} ')).toBe(true);
    expect(isJsonCandidate('{"a":')).toBe(false);
    expect(isJsonCandidate('1')).toBe(false);
    expect(isJsonCandidate(`[${'1,'.repeat(600_000)}1]`)).toBe(false);
  });

  it('summarises each kind of entry', () => {
    expect(summaryOf({ content: 'https://a.example/x', content_type: 'text' }, 'https://a.example/x', 1)).toBe(
      '链接 · a.example',
    );
    expect(summaryOf({ content: 'x'.repeat(2048), content_type: 'image' }, null, 1)).toBe('图片 · 2KB');
    expect(summaryOf({ content: '{"paths":["a","b"],"cut":false}', content_type: 'files' }, null, 1)).toBe('2 个文件');
    expect(summaryOf({ content: 'ab\ncd', content_type: 'text' }, null, 2)).toBe('2 行 · 5 字符');
  });
});
