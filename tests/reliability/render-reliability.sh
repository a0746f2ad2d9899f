#!/usr/bin/env bash
# Writes the reliability report from the result files of one run:
#   render-reliability.sh OUT.md RESULTS_DIR...
# Each folder holds the run file written when its run began (run, id, commit,
# start) and the suites' files, each first line "run ID". A line of a suite
# file is: area, case, what the program did, verdict, detail. The verdict is
# ok, FAILED or skipped (the detail says why), planned or started (a case the
# test never finished), or qtest: then it is QTest's own result for the test
# function and data row named in the detail, read from SUITE.tap beside it.
# Result files of another run, folders of different commits, and QTest files
# older than the run are refused. Where two folders hold a suite of the same
# name, the first one wins.
set -euo pipefail
out=$1
shift
refuse() { echo "render-reliability.sh: $*" >&2; exit 1; }

order=(badinput faults schema startup twousers twoprograms twoprograms_server serveroutage crashsafety owneronly sanitized fuzz)
declare -A chosen=() run_of_dir=()
runs=()
commit=
for dir in "$@"; do
  [ -f "$dir/run" ] || refuse "$dir has no run file: its results come from no known run"
  IFS=$'\t' read -r _ id dir_commit _ <"$dir/run"
  [ -z "$commit" ] || [ "$commit" = "$dir_commit" ] || refuse "$dir is of commit $dir_commit, the others of $commit"
  commit=$dir_commit
  run_of_dir[$dir]=$id
  runs+=("$id")
  for file in "$dir"/*.tsv; do
    [ -e "$file" ] || continue
    name=$(basename "$file" .tsv)
    [ -n "${chosen[$name]:-}" ] || chosen[$name]=$file
  done
done

files=()
for name in "${order[@]}"; do
  [ -n "${chosen[$name]:-}" ] && files+=("${chosen[$name]}") && unset "chosen[$name]"
done
for name in $(printf '%s\n' "${!chosen[@]}" | sort); do files+=("${chosen[$name]}"); done
((${#files[@]})) || refuse "no results in $*"

for file in "${files[@]}"; do
  dir=$(dirname "$file")
  IFS=$'\t' read -r tag id <"$file" || true
  [ "$tag" = run ] && [ "$id" = "${run_of_dir[$dir]}" ] ||
    refuse "$file is from run ${id:-unknown}, not from run ${run_of_dir[$dir]} of its folder"
  tap=${file%.tsv}.tap
  [ ! -e "$tap" ] || [ "$tap" -nt "$dir/run" ] || refuse "$tap is older than run ${run_of_dir[$dir]}"
done

# One suite's lines as: area, case, outcome, verdict (ok FAILED skipped notrun), reason.
normalize() {
  local tsv=$1 tap=${1%.tsv}.tap suite
  suite=$(basename "$tsv" .tsv)
  [ -e "$tap" ] || tap=/dev/null
  awk -F'\t' -v OFS='\t' -v suite="$suite" -v hastap="$([ "$tap" = /dev/null ] && echo 0 || echo 1)" '
    function finish_tap_entry() { if (key != "" && found != "") reason[key] = reason[key] " (found " found ", wanted " wanted ")"; key = ""; found = "" }
    function add(k, area, c, outcome, verdict, why) {
      if (!(k in row)) order[++rows] = k
      row[k] = area OFS c OFS outcome OFS verdict OFS why
    }
    function function_of(k) { return substr(k, 1, index(k, "(") - 1) }
    FILENAME != tsvname && /^(not )?ok [0-9]+ - / {
      finish_tap_entry()
      passed = $0 ~ /^ok /
      rest = $0
      sub(/^(not )?ok [0-9]+ - /, "", rest)
      directive = ""
      if (match(rest, / # (SKIP|TODO)( |$)/)) {
        directive = substr(rest, RSTART + 3, 4)
        why = substr(rest, RSTART + RLENGTH)
        rest = substr(rest, 1, RSTART - 1)
      }
      key = rest
      results[++taps] = key
      status[key] = directive == "SKIP" ? "skipped" : (passed || directive == "TODO") ? "ok" : "FAILED"
      reason[key] = directive == "SKIP" ? why : ""
      next
    }
    FILENAME != tsvname && key != "" && status[key] == "FAILED" {
      if (reason[key] == "" && ($0 ~ /^  # / || $0 ~ /^  message: /)) { line = $0; sub(/^  (# |message: )/, "", line); reason[key] = line }
      else if ($0 ~ /^  found: /) { found = substr($0, 10) }
      else if ($0 ~ /^  wanted: /) { wanted = substr($0, 11) }
      else if ($0 ~ /^  at: / && where[key] == "") { where[key] = substr($0, 7) }
      next
    }
    FILENAME != tsvname && /^1\.\.[0-9]+/ { finish_tap_entry(); complete = 1; next }
    FILENAME != tsvname { next }
    FNR == 1 { finish_tap_entry(); next }
    {
      area = $1; lastarea = area; verdict = $4; why = $5
      k = $1 SUBSEP $2 SUBSEP (verdict == "qtest" ? $5 : "")
      if (verdict == "qtest") {
        used[$5] = 1
        areaof[function_of($5)] = area
        if (!hastap) { verdict = "FAILED"; why = "no QTest result file for this suite" }
        else if (!($5 in status)) { verdict = "FAILED"; why = complete ? "QTest reported no result for " $5 : "the test stopped before QTest reported " $5 " (crash or timeout)" }
        else { verdict = status[$5]; why = reason[$5] (where[$5] != "" ? " at " where[$5] : "") }
      } else if (verdict == "planned") { verdict = "notrun"; why = "the test stopped before this case" }
      else if (verdict == "started") { verdict = "FAILED"; why = "the test stopped during this case (killed or timed out)" }
      add(k, area, $2, $3, verdict, why)
    }
    END {
      for (i = 1; i <= taps; ++i) {
        k = results[i]
        if (k in used || status[k] == "ok") continue
        f = function_of(k)
        area = f in areaof ? areaof[f] : lastarea != "" ? lastarea : suite
        c = substr(k, length(f) + 2, length(k) - length(f) - 2)
        add("tap" SUBSEP k, area, c == "" ? f : f " (" c ")", "", status[k], reason[k] (where[k] != "" ? " at " where[k] : ""))
      }
      if (hastap && !complete)
        add("tap", lastarea != "" ? lastarea : suite, "the test as a whole", "", "FAILED", "it stopped before its end (crash or timeout)")
      for (i = 1; i <= rows; ++i) print row[order[i]]
    }
  ' tsvname="$tsv" "$tap" "$tsv"
}

{
  cat <<'EOF2'
# Reliability

What the program did in each case of the reliability tests: bad input typed
into a field, faults of the file and the system, two people on one file, kills
while storing, and hardening. This file is generated from the tests' own
results by `tests/reliability/render-reliability.sh`; run the tests, then the
script, rather than editing it. A case is "as required" only when every
assertion its test makes held.

How a store is made safe against another copy of the program: the dataset's
`Post` begins a transaction with `BEGIN IMMEDIATE` (where the connection is not
in one already), runs `BeforePost` and the write inside it, and commits before
`AfterPost`; any exception rolls it back and leaves the row in its edit state.
So the details window's check of the order and the storing of the detail are
one step: another copy's delete of that order waits for it, or comes first and
the check refuses the detail. No lock is held while the user is asked
anything: every message box first rolls back a store still in that step, and
such a store takes the lock again for its write. The details window's check
asks the user only when it refuses the detail, so its check and its write
stay one step, and the other copy can read and write while that box is open.
EOF2
  printf '\nFrom commit %s: run' "$commit"
  ((${#runs[@]} == 1)) || printf 's'
  printf ' %s' "${runs[0]}"
  for ((i = 1; i < ${#runs[@]}; ++i)); do printf ', %s' "${runs[i]}"; done
  printf '.\n'
  for file in "${files[@]}"; do normalize "$file"; done | awk -F'\t' '
    {
      if ($1 != area) {
        area = $1
        printf "\n## %s\n\n| Case | What the program did | As required |\n|---|---|---|\n", area
      }
      reason = $5 == "" ? "" : ": " $5
      if ($4 == "ok") { verdict = "yes"; ++passed }
      else if ($4 == "skipped") { verdict = "skipped" reason; ++skipped }
      else if ($4 == "notrun") { verdict = "not run" reason; ++notrun }
      else { verdict = "**NO**" reason; ++failed }
      printf "| %s | %s | %s |\n", $2, $3 == "" ? "—" : $3, verdict
      ++total
    }
    END {
      printf "\n%d cases: %d as required, %d not as required, %d skipped, %d not run.\n", total, passed, failed, skipped, notrun
    }
  '
} >"$out"
echo "wrote $out from ${#files[@]} result files"
