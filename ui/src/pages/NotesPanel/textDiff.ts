// The notes' character differences (a save's merge, a plain note's edit, a mark's place). Past a time
// limit the diff stops refining and answers coarser (still exact, only with larger changed stretches),
// so that a huge rewrite cannot stall the page. Below a size where its slowest case takes milliseconds it
// never stops early, so what a save stores does not depend on how busy the machine is: under load, a
// pause of the page longer than the limit made even a tiny diff coarse.
import DiffMatchPatch, { type Diff } from 'diff-match-patch';

const dmp = new DiffMatchPatch();
// Characters of both texts together (a line-coded diff counts one per line).
const UNLIMITED_BELOW = 4_000;

export function diffTexts(a: string, b: string): Diff[] {
  // (Unlimited is infinite time, not 0: 0 would also turn off the diff's quick half-match, which
  // changes its answers.)
  dmp.Diff_Timeout = a.length + b.length < UNLIMITED_BELOW ? Infinity : 0.1;
  return dmp.diff_main(a, b, false);
}

// Where `at` in the diff's first text stands in its second.
export function diffPlace(diffs: Diff[], at: number): number {
  return dmp.diff_xIndex(diffs, at);
}
