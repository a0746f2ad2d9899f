#!/usr/bin/env bash
# The sanitizer run's verdict on each test, one line each for the
# reliability report, from what ctest said of it (its JUnit file) and what
# the test's sanitizer log folder holds: a test is ok only if it passed and
# its folder is empty, skipped only if it did not run and its folder is
# empty, and failed otherwise. The reports of a failed test go to standard
# error; the exit status is 1 if any test failed.
#   scripts/sanitized-verdict.sh JUNIT LOGS RUN NAME...
set -euo pipefail
junit=$1 logs=$2 run=$3
shift 3
area='Sanitizers (ASan + UBSan)'
status=0
printf 'run\t%s\n' "$run"
for name in "$@"; do
  result=$(grep -o "<testcase name=\"$name\" [^>]*status=\"[a-z]*\"" "$junit" | sed 's/.*status="//; s/"$//' || true)
  reports=("$logs/$name"/*)
  [ -e "${reports[0]}" ] || reports=()
  if ((${#reports[@]})); then
    first=$(grep -h -m 1 -E 'ERROR: [A-Za-z]+Sanitizer|runtime error:|SUMMARY:' "${reports[@]}" | head -n 1 | sed -E 's/^==[0-9]+==//; s#/[^ :]*/##g' || true)
    seen="sanitizer logs: ${#reports[@]} report file(s), the first says: ${first:-(no error line)}"
  else
    seen="sanitizer logs: none"
  fi
  case $result in
  run) said=passed ;;
  fail) said=failed ;;
  *) said="not run (${result:-no result})" ;;
  esac
  if [ "$said" = passed ] && ((${#reports[@]} == 0)); then
    printf '%s\t%s\t%s; %s\tok\t\n' "$area" "$name" "$said" "$seen"
  elif [ "$result" = notrun ] && ((${#reports[@]} == 0)); then
    printf '%s\t%s\t%s; %s\tskipped\tskipped by the test itself (its skip code) or disabled\n' "$area" "$name" "$said" "$seen"
  else
    why=$([ "$said" = passed ] && echo "a sanitizer reported while the test passed" || echo "the test $said")
    printf '%s\t%s\t%s; %s\tFAILED\t%s\n' "$area" "$name" "$said" "$seen" "$why"
    status=1
    for report in "${reports[@]}"; do echo "== $report" >&2; cat "$report" >&2; done
  fi
done
exit "$status"
