#!/usr/bin/env bash
# The whole suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, with the fuzz targets' short runs.
# Each test's processes log their sanitizer reports to a folder of the test's
# own; a test passes here only if it passed and those logs are empty.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORDERDESK_SANITIZE=ON \
  -DBUILD_TESTING=ON -DORDERDESK_BENCH_AND_FUZZ=ON -DORDERDESK_WERROR=ON >/dev/null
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
run=$(cut -f2 "$results/run" 2>/dev/null || echo none)
bash scripts/sanitized-verdict.sh "$junit" "$logs" "$run" $names >"$results/sanitized.tsv.new" || status=1
mv "$results/sanitized.tsv.new" "$results/sanitized.tsv"
exit "$status"
