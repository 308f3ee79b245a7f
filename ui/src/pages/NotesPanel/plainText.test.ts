import { describe, expect, it, vi } from 'vitest';
import { applyPlainEdit, markedPlace, plainForm } from './plainText';

describe('an edit in the text field goes into the stored text', () => {
  it.each([
    { name: 'a lone CR elsewhere stays', stored: 'a\rb\nc', edited: 'a\rb\nc2', expected: 'a\rb\nc2' },
    { name: 'a lone CR on the edited line stays', stored: 'a\rb\nc', edited: 'a\rbX\nc', expected: 'a\rbX\nc' },
    { name: 'text after the final line break gets none appended', stored: 'abc\n', edited: 'abc\nX', expected: 'abc\nX' },
    { name: 'text before the final line break keeps it', stored: 'abc\n', edited: 'abcX\n', expected: 'abcX\n' },
    { name: 'a note without a final line break gets none', stored: 'a\n\nb', edited: 'a\n\nbX', expected: 'a\n\nbX' },
    { name: 'CR LF line ends stay, a new line takes CR LF', stored: 'a\r\nb\r\nc', edited: 'a\nb2\nnew\nc', expected: 'a\r\nb2\r\nnew\r\nc' },
    { name: 'deleting a line break takes its CR LF', stored: 'a\r\nb\r\nc', edited: 'ab\nc', expected: 'ab\r\nc' },
    { name: 'edits far apart keep the CR LFs between them', stored: 'a\r\nm\r\nm\r\nz', edited: 'A\nm\nm\nZ', expected: 'A\r\nm\r\nm\r\nZ' },
    { name: 'mostly LF: a new line takes LF, the one CR LF stays', stored: 'a\nb\nc\r\nd', edited: 'a\nb\nx\nc\nd', expected: 'a\nb\nx\nc\r\nd' },
    { name: 'a line break typed after a lone CR stays a line end of its own', stored: 'a\r\nb\r', edited: 'a\nb\r\nX', expected: 'a\r\nb\r\r\nX' },
    { name: 'the same in an LF note', stored: 'a\nb\r', edited: 'a\nb\r\nX', expected: 'a\nb\r\r\nX' },
    { name: 'everything deleted', stored: 'a\r\nb', edited: '', expected: '' },
    { name: 'into an empty note', stored: '', edited: 'x\ny', expected: 'x\ny' },
  ])('$name', ({ stored, edited, expected }) => {
    expect(applyPlainEdit(stored, plainForm(stored), edited)).toBe(expected);
  });

  // Notes whose lines all end alike, with lone CRs among their characters; one to three edits at random
  // places of the field's text. Whatever stretches the comparison finds, the stored text is the edited
  // text with the note's own line end. PLAIN_FIELD_NOTES_SEED runs other notes of the same kinds.
  it('generated notes and edits: the stored text is the edited text in the note line end', () => {
    let seed = Number(process.env.PLAIN_FIELD_NOTES_SEED ?? 1);
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['a', 'b', '段', ' ', '\r', '- [ ] ', '    ', '|'];
    const text = (n: number, end: string) =>
      Array.from({ length: n }, () => (random(4) === 0 ? end : pieces[random(pieces.length)])).join('');
    for (let i = 0; i < 3_000; i++) {
      const end = random(2) === 0 ? '\n' : '\r\n';
      // (A lone CR the generator puts before a line feed would make a CR LF of them.)
      const stored = end === '\n' ? text(random(40), end).replace(/\r\n/g, '\r \n') : text(random(40), end);
      const shown = plainForm(stored);
      let edited = shown;
      for (let k = 1 + random(3); k > 0; k--) {
        const from = random(edited.length + 1);
        const to = from + random(Math.min(4, edited.length - from) + 1);
        edited = edited.slice(0, from) + text(random(4), '\n') + edited.slice(to);
      }
      // Every line break of the field is one line end of the note (CR LF after a lone CR, which would
      // otherwise make one line end of the two).
      const expected = edited.replace(/\r?\n/g, (m) => (m === '\n' ? end : '\r\r\n'));
      expect(applyPlainEdit(stored, shown, edited), JSON.stringify({ stored, edited })).toBe(expected);
    }
  });
});

describe("a mark's place carried into the stored text", () => {
  it.each([
    { name: 'the same text', marked: 'ab§cd', target: 'abcd', place: 2 },
    { name: 'a block written another way', marked: 'p\n\n```\ncode(§);\n```\n', target: 'p\n\n    code();\n', place: 12 },
    { name: 'table rows written another way', marked: '| 1§ | 2 |\n', target: '|1|2|\n', place: 2 },
    { name: 'no mark: the end', marked: 'abcd', target: 'abcd', place: 4 },
  ])('$name', ({ marked, target, place }) => {
    expect(markedPlace(marked, '§', target)).toBe(place);
  });

  // A page stalled past the diff's time limit (a busy machine) made even this small diff coarse, and the
  // mark went to the block's start.
  it('the same on a machine too busy for the diff to finish in its time', () => {
    let now = 0;
    const clock = vi.spyOn(Date.prototype, 'getTime').mockImplementation(() => (now += 1000));
    try {
      expect(markedPlace('p\n\n```\ncode(§);\n```\n', '§', 'p\n\n    code();\n')).toBe(12);
    } finally {
      clock.mockRestore();
    }
  });
});
