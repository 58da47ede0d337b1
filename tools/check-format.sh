#!/usr/bin/env bash
# Fails when a C or C++ line changed since a base commit is not formatted as the top-level
# .clang-format says. Only the changed lines are held to it: older code is reformatted in commits
# of its own, not inside unrelated changes.
#   tools/check-format.sh [--fix] [base]    base defaults to HEAD's first parent; uncommitted changes
#                                           count; --fix formats those lines in place
# Include order is left as written: some headers must come first (Jolt's own, before any of its others).
# CLANG_FORMAT names the formatter (default clang-format-14, else clang-format).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fix=0
if [ "${1:-}" = --fix ]; then
  fix=1
  shift
fi
base=${1:-HEAD^1}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  # A shallow clone of one commit has no parent to compare with: nothing is known to be changed.
  if [ $# = 0 ] && [ "$(git rev-parse --is-shallow-repository 2>/dev/null)" = true ]; then
    echo "check-format: a shallow clone without HEAD's parent; no changed lines to check"
    exit 0
  fi
  echo "check-format: no commit named '$base' to compare with" >&2
  exit 2
fi
fmt=${CLANG_FORMAT:-}
if [ -z "$fmt" ]; then
  fmt=$(command -v clang-format-14 || command -v clang-format || true)
fi
if [ -z "$fmt" ] || ! command -v "$fmt" >/dev/null; then
  echo "check-format: clang-format is not installed (set CLANG_FORMAT to its path)" >&2
  exit 2
fi

# Added, copied, modified or renamed C and C++ files.
mapfile -d '' files < <(git diff -z --name-only --diff-filter=ACMR "$base" -- \
  '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inc')

failed=0
for f in "${files[@]}"; do
  # The new side of each hunk: "@@ -a,b +start,count @@"; a count of 0 is a pure deletion.
  mapfile -t ranges < <(git diff -U0 --no-color "$base" -- "$f" |
    sed -n 's/^@@ -[0-9,]* +\([0-9]*\)\(,\([0-9]*\)\)\{0,1\} @@.*/\1 \3/p' |
    awk '{ n = ($2 == "") ? 1 : $2; if (n > 0) printf "--lines=%d:%d\n", $1, $1 + n - 1 }')
  [ "${#ranges[@]}" -gt 0 ] || continue
  if [ "$fix" = 1 ]; then
    "$fmt" -i --style=file --sort-includes=false "${ranges[@]}" "$f"
  elif ! "$fmt" --dry-run -Werror --style=file --sort-includes=false "${ranges[@]}" "$f"; then
    failed=1
  fi
done
if [ "$failed" != 0 ]; then
  echo "check-format: changed lines above are not formatted; run tools/check-format.sh --fix $base" >&2
  exit 1
fi
echo "check-format: ${#files[@]} changed C/C++ file(s) since $(git rev-parse --short "$base") are formatted"
