#!/usr/bin/env bash
# The whole suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, with the fuzz targets' short runs.
# Each test's processes log their sanitizer reports to a folder of the test's
# own; a test passes here only if it passed and those logs are empty.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORDERDESK_SANITIZE=ON >/dev/null
cmake --build build-asan
export ASAN_OPTIONS=detect_stack_use_after_return=1:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:print_suppressions=0
export LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0
logs=build-asan/sanitizer-logs
names=$(ctest --test-dir build-asan -N | sed -n 's/^ *Test *#[0-9]*: //p')
rm -rf "$logs"
for name in $names; do mkdir -p "$logs/$name"; done
junit=build-asan/Testing/sanitized.xml
rm -f "$junit"
status=0
bash scripts/pgserver.sh run ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --output-junit "$PWD/$junit" || status=$?

# One line per test for the reliability report: what ctest said of it and
# what its sanitizer logs hold.
results=build-asan/tests/reliability/results
mkdir -p "$results"
area='Sanitizers (ASan + UBSan)'
run=$(cut -f2 "$results/run" 2>/dev/null || echo none)
{
  printf 'run\t%s\n' "$run"
  for name in $names; do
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
} >"$results/sanitized.tsv.new"
mv "$results/sanitized.tsv.new" "$results/sanitized.tsv"
exit "$status"
