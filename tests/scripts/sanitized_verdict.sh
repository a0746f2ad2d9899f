#!/usr/bin/env bash
# The sanitizer run's verdict on a table of tests: what ctest said of each
# (passed, failed, not run, absent from its results) against what its log
# folder holds (nothing, a report). Only a passed test with no report is ok.
set -euo pipefail
verdict=$1/scripts/sanitized-verdict.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# name, what ctest said (empty: nothing), a report in its folder, the verdict expected
cases=(
  "clean_pass   run    no  ok"
  "report_pass  run    yes FAILED"
  "clean_fail   fail   no  FAILED"
  "report_fail  fail   yes FAILED"
  "clean_skip   notrun no  skipped"
  "report_skip  notrun yes FAILED"
  "no_result    -      no  FAILED"
)
names=()
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<testsuite name="Linux" tests="7">'
  for row in "${cases[@]}"; do
    read -r name said report _ <<<"$row"
    names+=("$name")
    mkdir -p "$work/logs/$name"
    [ "$said" = - ] || echo "  <testcase name=\"$name\" classname=\"$name\" time=\"0.1\" status=\"$said\">"
    [ "$said" = - ] || echo '  </testcase>'
    [ "$report" = no ] || echo "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1" >"$work/logs/$name/asan.12"
  done
  echo '</testsuite>'
} >"$work/junit.xml"

code=0
bash "$verdict" "$work/junit.xml" "$work/logs" run-7 "${names[@]}" >"$work/out.tsv" 2>"$work/err.log" || code=$?
((code == 1)) || fail "exit status $code with tests failed, expected 1"
[ "$(head -n 1 "$work/out.tsv")" = $'run\trun-7' ] || fail "the first line does not name the run: $(head -n 1 "$work/out.tsv")"
for row in "${cases[@]}"; do
  read -r name said report expected <<<"$row"
  got=$(awk -F'\t' -v name="$name" '$2 == name { print $4 }' "$work/out.tsv")
  [ "$got" = "$expected" ] || fail "$name ($said, report: $report): $got, expected $expected"
done
grep -q 'heap-use-after-free' "$work/err.log" || fail "a failed test's report is not shown"
grep -q $'report_pass\t.*AddressSanitizer: heap-use-after-free' "$work/out.tsv" || fail "the report's first line is not named"

# All clean: exit status 0.
bash "$verdict" "$work/junit.xml" "$work/logs" run-7 clean_pass clean_skip >/dev/null || fail "a clean run fails"
echo PASS
