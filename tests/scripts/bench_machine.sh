#!/usr/bin/env bash
# The benchmarks' record of what they measured, on a git checkout of its
# own: the commit, whether the tree held changes (a change of the results
# file alone is none), and the load.
set -euo pipefail
machine=$1/bench/machine.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree=$work/tree
mkdir -p "$tree/bench" "$work/build"
git -C "$tree" init -q
echo 'int main() {}' >"$tree/main.cpp"
echo '# Benchmark results' >"$tree/bench/results.md"
git -C "$tree" add -A
git -C "$tree" -c user.name=test -c user.email=test@example.org commit -q -m first
hash=$(git -C "$tree" rev-parse HEAD)
printf 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n' >"$work/build/CMakeCache.txt"

commit_line() { bash "$machine" "$tree" "$work/build" | sed -n 's/^- Commit: //p'; }
# what was changed, the Commit line expected
check() {
  local what=$1 expected=$2 got
  got=$(commit_line)
  [ "$got" = "$expected" ] || fail "$what: the record says \"$got\", expected \"$expected\""
}
check "a clean tree" "$hash, no changes"
echo '# new figures' >>"$tree/bench/results.md"
check "the results rewritten" "$hash, no changes"
echo '// changed' >>"$tree/main.cpp"
check "a source changed" "$hash, with changes not committed (files: 1)"
git -C "$tree" checkout -q main.cpp
echo 'int f();' >"$tree/new.cpp"
check "a new file" "$hash, with changes not committed (files: 1)"
rm -rf "$tree/.git"
check "no checkout" "none (not a git checkout)"

section=$(bash "$machine" "$tree" "$work/build")
grep -Eq '^- Load average at the start \(1, 5, 15 minutes\): [0-9.]+ [0-9.]+ [0-9.]+; [0-9]+ cores$' <<<"$section" ||
  fail "the load is not recorded: $section"
echo PASS
