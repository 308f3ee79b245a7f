// The parts of diff-match-patch (which ships no types) that the notes use.
declare module 'diff-match-patch' {
  export type Diff = [-1 | 0 | 1, string];
  export default class DiffMatchPatch {
    Diff_Timeout: number;
    diff_main(text1: string, text2: string, checklines?: boolean): Diff[];
    diff_xIndex(diffs: Diff[], loc: number): number;
    diff_linesToChars_(text1: string, text2: string): { chars1: string; chars2: string; lineArray: string[] };
  }
}
