import { createRequire } from 'node:module';
import { beforeAll, describe, expect, it } from 'vitest';
import { cacheSurfaceMarkdown, needsWholeConversion, spliceMarkdown } from './editorMarkdown';
import { applyEngineSettings, engineSettings, noteEngineSettings } from './engineSettings';

// The editor's own Markdown engine, which runs in Node as it is.
interface Lute {
  Md2VditorIRDOM(markdown: string): string;
  VditorIRDOM2Md(html: string): string;
}
let lute: Lute;

beforeAll(() => {
  const global = globalThis as { window?: unknown; Lute?: { New(): Lute } };
  global.window ??= globalThis;
  createRequire(import.meta.url)('vditor/dist/js/lute/lute.min.js');
  lute = global.Lute!.New();
});

// One top-level block of the editing surface per Markdown block.
const surfaceOf = (markdownBlocks: string[]) => markdownBlocks.map((md) => lute.Md2VditorIRDOM(md));
const convert = (html: string) => lute.VditorIRDOM2Md(html);

const SECTION = [
  '## 周会纪要',
  '本周完成了剪贴板历史的检索优化。The search index now covers pinyin initials.',
  '- [x] 整理上周问题\n- [ ] 发布 **2.1** 版本，附上 `changelog`\n- 联系 [设计组](https://example.com/design)',
  '> 下周一前完成回归测试。',
  '```ts\nconst answer: number = 42;\n```',
];
// Blocks whose Markdown joins its neighbours in uneven ways: code without a blank line after it, a table
// with one more before it, loose and ordered lists, a rule, raw HTML, math, an empty heading.
const MIXED = [
  '# 标题',
  '段落一\n软换行',
  '    缩进代码\n    第二行',
  '~~~\ntilde\n~~~',
  '$$\na^2+b^2\n$$',
  '行内 $x$ 公式',
  '| a | b |\n|---|:-:|\n| 1 | 2 |',
  '- 松散 1\n\n- 松散 2',
  '1. x\n2. y',
  '3) z',
  '***',
  '<div>html 块</div>',
  '# ',
  '段落末尾',
];

// What typing and editing do to a block list at `i`.
const EDITS: { name: string; apply(blocks: string[], i: number): string[] | null }[] = [
  { name: 'a word typed into a paragraph', apply: (b, i) => (/^[^#>`~|$<\-\d\s]/.test(b[i]) ? b.with(i, `${b[i]}甲`) : null) },
  { name: 'a new paragraph after it', apply: (b, i) => b.toSpliced(i + 1, 0, '新段落') },
  { name: 'the block deleted', apply: (b, i) => b.toSpliced(i, 1) },
  { name: 'the block turned into a heading', apply: (b, i) => b.with(i, '### 改成标题') },
  { name: 'the block emptied', apply: (b, i) => b.with(i, '') },
];

describe('the Markdown of a surface from the previous conversion and its changed blocks', () => {
  // Each case converts thousands of stretches: seconds on a busy machine, beyond the default time-out.
  it.each([
    ['repeated sections', [...SECTION, ...SECTION, ...SECTION, '结尾：记记记']],
    ['blocks of every kind', MIXED],
    ['the kinds among repeated sections', [...SECTION, ...MIXED, ...SECTION]],
  ])('%s: every edit at every block gives the whole conversion, or leaves it to the whole conversion', (_name, markdown) => {
    const before = surfaceOf(markdown);
    const prev = { blocks: before, markdown: convert(before.join('')) };
    let spliced = 0;
    for (let i = 0; i < markdown.length; i++) {
      for (const edit of EDITS) {
        const edited = edit.apply(markdown, i);
        if (!edited) continue;
        const blocks = surfaceOf(edited.filter((md) => md !== ''));
        const result = spliceMarkdown(prev, blocks, convert);
        if (result === null) continue;
        spliced++;
        expect(result, `${edit.name} at block ${i}`).toBe(convert(blocks.join('')));
      }
    }
    // Most edits are placed without converting the whole note.
    expect(spliced).toBeGreaterThan(markdown.length * 2);
  }, 60_000);

  it('typing at the end of a long note of repeated sections is placed, as is typing in its middle', () => {
    const markdown = [...Array(40)].flatMap((_, n) => [`## 第 ${n} 周`, ...SECTION]).concat('结尾：记记记');
    const before = surfaceOf(markdown);
    const prev = { blocks: before, markdown: convert(before.join('')) };
    for (const i of [markdown.length - 1, 122]) {
      const blocks = before.with(i, lute.Md2VditorIRDOM(`${markdown[i]}abc`));
      expect(spliceMarkdown(prev, blocks, convert), `block ${i}`).toBe(convert(blocks.join('')));
    }
  });

  it('an unchanged surface gives the previous text without converting', () => {
    const blocks = surfaceOf(SECTION);
    const prev = { blocks, markdown: 'earlier' };
    expect(spliceMarkdown(prev, [...blocks], () => 'converted')).toBe('earlier');
  });

  it('notes with definitions, a table of contents or front matter are converted whole', () => {
    for (const md of ['引用 [文本][ref]\n\n[ref]: https://example.com', '脚注[^1]\n\n[^1]: 内容', '---\ntitle: 前置\n---\n\n正文']) {
      expect(needsWholeConversion(lute.Md2VditorIRDOM(md)), md).toBe(true);
    }
    expect(needsWholeConversion(surfaceOf([...SECTION, ...MIXED]).join(''))).toBe(false);
  });
});

describe('the readings of an opened surface', () => {
  // A surface of the engine's blocks, read through the cache, counting the engine's conversions.
  function opened(markdown: string[], readElsewhere?: (html: string) => Promise<string>) {
    const surface = { children: surfaceOf(markdown).map((outerHTML) => ({ outerHTML })), childNodes: { length: markdown.length } };
    const html = () => surface.children.map((child) => child.outerHTML).join('');
    const inputs: string[] = [];
    const engine = { VditorIRDOM2Md: (text: string) => (inputs.push(text), convert(text)) };
    const cache = cacheSurfaceMarkdown(engine, surface as unknown as HTMLElement, readElsewhere);
    const asOpened = html();
    const read = cache.snapshot();
    return { surface, html, engine, read, asOpened, inputs, conversions: () => inputs.length };
  }
  const DEFINITIONS = [...SECTION, '见[文档][docs]与脚注[^1]。', '[docs]: https://example.com/docs "文档"', '[^1]: 注释'];

  it.each([
    ['without definitions', SECTION],
    ['with definitions', DEFINITIONS],
  ])('%s: read unchanged by the editor and the page, it is converted once', (_name, markdown) => {
    const note = opened(markdown);
    expect(note.engine.VditorIRDOM2Md(note.html())).toBe(convert(note.asOpened));
    expect(note.read()).toBe(convert(note.asOpened));
    expect(note.conversions()).toBe(1);
  });

  it('with definitions, edited: the editor converts the edited surface whole, and the opened one only when the page asks', () => {
    const note = opened(DEFINITIONS);
    note.surface.children[1] = { outerHTML: lute.Md2VditorIRDOM(`${SECTION[1]}甲`) };
    expect(note.engine.VditorIRDOM2Md(note.html())).toBe(convert(note.html()));
    expect(note.conversions()).toBe(1);
    expect(note.read()).toBe(convert(note.asOpened));
  });

  // A long note of sections without definitions, where an edit is converted by its changed blocks.
  const LONG = [...Array(20)].flatMap((_, n) => [`## 第 ${n} 周`, ...SECTION]).concat('结尾：记记记');
  const typed = (note: ReturnType<typeof opened>) => {
    note.surface.children[LONG.length - 1] = { outerHTML: lute.Md2VditorIRDOM('结尾：记记记X') };
  };

  it('read elsewhere, the opened note is never converted whole here: not by the page, nor by the first edit', async () => {
    const note = opened(LONG, async (html) => convert(html));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(note.read()).toBe(convert(note.asOpened));
    typed(note);
    expect(note.engine.VditorIRDOM2Md(note.html())).toBe(convert(note.html()));
    expect(note.inputs.length).toBeGreaterThan(0);
    expect(note.inputs.every((input) => input.length < note.asOpened.length / 4)).toBe(true);
  });

  it.each([
    ['answered after the first edit', (html: string) => new Promise<string>((resolve) => setTimeout(() => resolve(`${convert(html)}迟到`), 0))],
    ['refused', () => Promise.reject(new Error('no worker'))],
  ])('read elsewhere but %s: converted here as without it, and the answer changes nothing', async (_name, readElsewhere) => {
    const note = opened(LONG, readElsewhere);
    typed(note);
    expect(note.engine.VditorIRDOM2Md(note.html())).toBe(convert(note.html()));
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(note.read()).toBe(convert(note.asOpened));
  });
});

describe('a second engine given the editor engine\'s settings', () => {
  it('reads every surface as the editor engine does, and its settings can be sent to a worker', () => {
    const factory = (globalThis as unknown as { Lute: { New(): Record<string, (...args: unknown[]) => unknown> } }).Lute;
    const editorEngine = factory.New();
    noteEngineSettings(editorEngine);
    // Settings of the kinds the editor makes (flags, texts, the emoji table), one made twice, and renderers
    // (functions) that only concern building surfaces.
    editorEngine.PutEmojis({ vexlo: '✂' });
    editorEngine.SetAutoSpace(true);
    editorEngine.SetFixTermTypo(true);
    editorEngine.SetSanitize(true);
    editorEngine.SetLinkBase('https://example.com/base/');
    editorEngine.SetToC(true);
    editorEngine.SetToC(false);
    editorEngine.SetJSRenderers({ renderers: { Md2VditorIRDOM: { renderLinkDest: () => ['', 0] } } });
    const settings = structuredClone(engineSettings(editorEngine)!);
    expect(settings.filter(([name]) => name === 'SetToC')).toEqual([['SetToC', [false]]]);
    const reader = factory.New();
    applyEngineSettings(reader, settings);
    const markdown = [...SECTION, ...MIXED, '中文English 混排 :vexlo: 与 [链接](docs/a.md)', '见[文档][docs]与脚注[^1]。', '[docs]: https://example.com/docs "文档"', '[^1]: 注释'];
    const html = (editorEngine.Md2VditorIRDOM as (md: string) => string)(markdown.join('\n\n'));
    expect(reader.VditorIRDOM2Md(html)).toBe(editorEngine.VditorIRDOM2Md(html));
  });
});
