# The sample generator given odd paths, run many at once, and whether what it
# wrote is on the disk before it says "wrote".
# Arguments: the sample generator, the folder for results.
set -euo pipefail
generator=$1
source "$(dirname "$0")/outcomes.sh"
outcomes_begin "$2" samplegenerator "The sample generator"
work=$(mktemp -d)
trap 'outcomes_end; rm -rf "$work"' EXIT
cd "$work"

outcome_plan "--out \"\"" "--out newdir/ (a folder's path)" "8 runs with --if-absent at once, 5 times" \
  "the file synced before it takes its name, its folder after" \
  "--out paths about the program's limit of 504 bytes"

# run ARGUMENTS...: sets status and said, the tool's first line.
run() {
  status=0
  "$generator" --size 5:12 "$@" >out.txt 2>err.txt || status=$?
  said=$(cat out.txt err.txt | head -n 1)
}

outcome_case "--out \"\""
run --out ""
outcome_saw "exit $status: $said"
[ "$status" = 1 ] && [ -z "$(ls -A | grep -v '^out.txt$\|^err.txt$')" ] || { outcome_failed "expected exit 1 and nothing written"; exit 1; }
outcome_ok

outcome_case "--out newdir/ (a folder's path)"
run --out newdir/
left=$(ls -d newdir 2>/dev/null || echo "no folder left")
outcome_saw "exit $status: $said; $left"
[ "$status" = 1 ] && [ "$left" = "no folder left" ] && grep -q folder err.txt || { outcome_failed "expected exit 1, a message about the folder, no folder left"; exit 1; }
outcome_ok

outcome_case "8 runs with --if-absent at once, 5 times"
failed=0 wrote=0
for round in 1 2 3 4 5; do
  pids=()
  for i in 1 2 3 4 5 6 7 8; do
    "$generator" --size 50:120 --seed "$i" --if-absent --out "race$round/new/orders.db" >"race$round-$i.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  wrote=$((wrote + $(cat race"$round"-*.out | grep -c '^wrote' || true)))
  [ "$(ls -A "race$round/new")" = "orders.db" ] || { outcome_failed "files beside the database: $(ls -A "race$round/new" | xargs)"; exit 1; }
  [ "$(sqlite3 "race$round/new/orders.db" 'PRAGMA integrity_check')" = ok ] || { outcome_failed "round $round: a broken file"; exit 1; }
done
outcome_saw "$failed of 40 runs failed; $wrote wrote a file (one a round), the others left it as it was; nothing else beside it"
[ "$failed" = 0 ] && [ "$wrote" = 5 ] || { outcome_failed "expected every run to succeed and one to write each round"; exit 1; }
outcome_ok

outcome_case "the file synced before it takes its name, its folder after"
if ! command -v strace >/dev/null; then
  outcome_skip "strace is not installed"
else
  # The leak checker cannot run under a tracer.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -f -e trace=openat,fsync,link -o trace.txt "$generator" --size 5:12 --out synced/orders.db >/dev/null
  steps=$(grep -E 'fsync|link\(' trace.txt | sed -E 's/^[0-9]+ +//' | sed -E 's/\(.*//' | xargs)
  outcome_saw "calls in order: $steps"
  [[ "$steps" == *"fsync link fsync"* ]] || { outcome_failed "expected an fsync, the link, then an fsync"; exit 1; }
  outcome_ok
fi
# The program opens a database at a path of up to 504 bytes (SQLite's 512
# less its journal's "-journal"); the generator writes one wherever the
# program opens it, and refuses, naming the limit, where it would not.
outcome_case "--out paths about the program's limit of 504 bytes"
# long_path BYTES [NAME-BYTES]: a path of BYTES under this folder, in new folders
long_path() {
  local bytes=$1 name_bytes=${2:-20} folder=$work/long
  while (($(printf %s "$folder" | wc -c) < bytes - name_bytes - 40)); do folder+=/長路徑長路徑長路徑; done
  local filler=$((bytes - $(printf %s "$folder" | wc -c) - name_bytes - 2))
  printf '%s/%s/%s' "$folder" "$(head -c "$filler" /dev/zero | tr '\0' g)" "$(head -c "$name_bytes" /dev/zero | tr '\0' f)"
}
seen=()
# bytes, bytes of the file's name, whether it is written
for row in "504 20 yes" "505 20 no" "503 7 yes" "504 7 no"; do
  read -r bytes name_bytes written <<<"$row"
  path=$(long_path "$bytes" "$name_bytes")
  [ "$(printf %s "$path" | wc -c)" = "$bytes" ] || { outcome_failed "the test made a path of $(printf %s "$path" | wc -c) bytes, not $bytes"; exit 1; }
  run --out "$path"
  seen+=("$bytes bytes, a name of $name_bytes: exit $status")
  if [ "$written" = yes ]; then
    [ "$status" = 0 ] && [ "$(sqlite3 "$path" 'PRAGMA integrity_check')" = ok ] ||
      { outcome_failed "$bytes bytes, a name of $name_bytes: expected the file written, got exit $status: $said"; exit 1; }
    [ "$(ls -A "$(dirname "$path")")" = "$(basename "$path")" ] || { outcome_failed "files beside it: $(ls -A "$(dirname "$path")" | xargs)"; exit 1; }
  else
    [ "$status" = 1 ] && grep -q 'at most 504 bytes' err.txt && [ ! -e "$work/long" ] ||
      { outcome_failed "$bytes bytes, a name of $name_bytes: expected exit 1 naming the limit and nothing left, got exit $status: $said"; exit 1; }
  fi
  rm -rf "$work/long"
done
outcome_saw "$(IFS=';'; echo "${seen[*]}")"
outcome_ok
echo "PASS"
