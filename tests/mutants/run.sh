#!/usr/bin/env bash
# Puts each mutant of mutants.txt, one at a time, into a copy of the tree,
# builds it and runs the whole suite beside a throw-away database server (as
# the test command does, so that the server's cases run too), which must fail
# for every one. Not run by CI: it takes a build and a suite run per mutant.
#   tests/mutants/run.sh [-j JOBS] [NUMBER...]   (numbers: lines of the list, counting mutants from 1)
# Prints one line per mutant, caught (by which tests) or SURVIVED, then how
# many were listed, which of them ran and how many survived; fails if any
# survived or did not build.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
jobs=4
if [ "${1:-}" = -j ]; then jobs=$2; shift 2; fi
only=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp --parents -t "$tree")
cp -r "$tree" "$work/unmutated"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDERDESK_DEBIAN_BUILDFLAGS=ON \
  -DBUILD_TESTING=ON -DORDERDESK_BENCH_AND_FUZZ=ON >/dev/null
echo "building the unmutated tree..." >&2
cmake --build "$tree/build" -j "$jobs" >/dev/null
suite() { bash "$tree/scripts/pgserver.sh" run ctest --test-dir "$tree/build" -j 8 "$@"; }
suite --output-on-failure >"$work/clean.log" 2>&1 || {
  echo "the suite fails without any mutant:" >&2
  grep -A15 -E "^FAIL|tests failed" "$work/clean.log" >&2
  exit 1
}

# mutant.py count | mutant.py apply N TREE (prints the file and what the fault is, a tab between)
mutant() {
  python3 - "$source_dir/tests/mutants/mutants.txt" "$@" <<'PY'
import sys
listing, command = sys.argv[1], sys.argv[2]
mutants = []
for line in open(listing, encoding="utf-8"):
    if line.strip() and not line.lstrip().startswith("#"):
        file, occurrence, text, replacement, what = [part.strip() for part in line.rstrip("\n").split(" | ", 4)]
        mutants.append((file, int(occurrence), text, replacement, what))
if command == "count":
    print(len(mutants))
    sys.exit(0)
file, occurrence, text, replacement, what = mutants[int(sys.argv[3]) - 1]
path = sys.argv[4] + "/" + file
source = open(path, encoding="utf-8").read()
at = -1
for _ in range(occurrence):
    at = source.find(text, at + 1)
    if at < 0:
        sys.exit(f"mutant {sys.argv[3]}: {text!r} is not in {file} {occurrence} time(s)")
open(path, "w", encoding="utf-8").write(source[:at] + replacement + source[at + len(text):])
print(f"{file}\t{what}")
PY
}

count=$(mutant count)
for number in "${only[@]}"; do
  [[ $number =~ ^[0-9]+$ ]] && ((number >= 1 && number <= count)) || { echo "no mutant $number: the list has 1 to $count" >&2; exit 2; }
done
survived=0
ran=()
for ((number = 1; number <= count; ++number)); do
  if ((${#only[@]})) && [[ " ${only[*]} " != *" $number "* ]]; then continue; fi
  ran+=("$number")
  described=$(mutant apply "$number" "$tree") || exit 2
  file=${described%%$'\t'*}
  if ! cmake --build "$tree/build" -j "$jobs" >"$work/build.log" 2>&1; then
    verdict="DOES NOT BUILD: mend the mutant"
    survived=$((survived + 1))
  elif suite --stop-on-failure >"$work/test.log" 2>&1; then
    verdict=SURVIVED
    survived=$((survived + 1))
  else
    verdict="caught by $(cut -d: -f2 "$tree/build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | head -n 3 | xargs)"
  fi
  printf '%2d %s: %s\n' "$number" "${described//$'\t'/: }" "$verdict"
  cp "$work/unmutated/$file" "$tree/$file"
done
cmake --build "$tree/build" -j "$jobs" >/dev/null
if ((${#ran[@]} == count)); then
  echo "$count mutants listed, all $count ran, $survived survived"
else
  echo "$count mutants listed, ${#ran[@]} ran (numbers ${ran[*]}), $survived survived"
fi
((survived == 0))
