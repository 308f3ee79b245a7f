import { describe, expect, it } from 'vitest';
import { urlParts } from './urlParts';

describe('urlParts', () => {
  it('lists the pieces of a link with default ports and decoded parts', () => {
    const parts = urlParts('https://a.example/%E4%B8%AD?q=1&w=%20x#h%20i')!;
    expect(Object.fromEntries(parts.rows)).toEqual({
      源地址: 'https://a.example',
      协议: 'https',
      主机名: 'a.example',
      端口: '443',
      路径: '/中',
      查询参数: 'q=1&w=%20x',
      哈希参数: 'h i',
    });
    expect(parts.params).toEqual([
      ['q', '1'],
      ['w', ' x'],
    ]);
    expect(Object.fromEntries(urlParts('http://b.example:8080/')!.rows)['端口']).toBe('8080');
  });

  it('gives none for a text that is no URL', () => {
    expect(urlParts('http://')).toBeNull();
  });
});
