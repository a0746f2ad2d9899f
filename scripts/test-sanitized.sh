#!/usr/bin/env bash
# The whole suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, with the fuzz targets' short runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORDERDESK_SANITIZE=ON >/dev/null
cmake --build build-asan
export ASAN_OPTIONS=detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp
rm -f build-asan/Testing/Temporary/LastTestsFailed.log
status=0
bash scripts/pgserver.sh run ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || status=$?

# One line per test for the reliability report.
results=build-asan/tests/reliability/results
mkdir -p "$results"
failed=build-asan/Testing/Temporary/LastTestsFailed.log
ctest --test-dir build-asan -N | sed -n 's/^ *Test *#[0-9]*: //p' | while read -r name; do
  if [ -f "$failed" ] && grep -q ":$name\$" "$failed"; then
    printf 'Sanitizers (ASan + UBSan)\t%s\tfailed or reported\tFAILED\n' "$name"
  else
    printf 'Sanitizers (ASan + UBSan)\t%s\tpassed, no sanitizer report\tok\n' "$name"
  fi
done >"$results/sanitized.tsv"
exit "$status"
