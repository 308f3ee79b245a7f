#!/bin/sh
# Fails when the documents name something the code no longer has: a file path that does not exist, a make
# target the Makefile lacks, or a sim-control op the code registers that docs/desktop-stand-in.md leaves out.
#   check_docs.sh <source folder>
root=${1:?usage: check_docs.sh <source folder>}
cd "$root" || exit 2
docs="README.md docs/architecture.md docs/desktop-stand-in.md docs/testing.md"
status=0

for f in $docs; do
  [ -f "$f" ] || { echo "missing document: $f"; status=1; }
done

# Paths under the project's folders, as written anywhere in the documents (placeholders and globs end them).
paths=$(grep -ohE '(^|[^A-Za-z0-9_.-])(src|tests|ui|tools|scripts|bench|fuzz|cmake|docs|\.ci)/[A-Za-z0-9_./-]*' $docs |
  sed -E 's/^[^A-Za-z0-9_.]//; s/[.]+$//' | sort -u)
for p in $paths; do
  [ -e "$p" ] && continue
  # Commands run inside ui/ name its files from there; a glob (src/util/http*.cpp) names a prefix.
  [ -e "ui/$p" ] && continue
  ls -d "$p"* >/dev/null 2>&1 && continue
  # Folders a run writes (screenshots, build output) are ignored by git and may not exist yet.
  git check-ignore -q "$p" 2>/dev/null && continue
  echo "a document names a path that does not exist: $p"
  status=1
done
# Links between the documents.
for link in $(grep -ohE '\]\([a-z-]+\.md\)' docs/*.md | sed -E 's/^\]\(//; s/\)$//' | sort -u); do
  [ -e "docs/$link" ] || { echo "a document links to a missing page: docs/$link"; status=1; }
done

# make targets, as written in commands (a code line starting with make, or `make …` in text).
targets=$(grep -ohE '(^|`|&& )make [a-z][a-z-]*' $docs | sed -E 's/.*make //' | sort -u)
for t in $targets; do
  grep -qE "^$t:" Makefile || { echo "a document names a make target the Makefile lacks: make $t"; status=1; }
done

# Every sim-control op the code has: the built-in table of the simulated machine and every registration.
ops=$( (grep -ohE '^ *\{"[a-z-]+",' src/platform/sim/machine.cpp | sed -E 's/^ *\{"//; s/",$//'
        grep -rohE 'register_op\("[a-z-]+"' src | sed -E 's/register_op\("//; s/"$//') | sort -u)
[ -n "$ops" ] || { echo "found no sim-control ops in the code: the patterns above need updating"; status=1; }
for op in $ops; do
  grep -qF "| \`$op\` |" docs/desktop-stand-in.md || {
    echo "docs/desktop-stand-in.md has no row for the sim-control op $op"
    status=1
  }
done
exit $status
