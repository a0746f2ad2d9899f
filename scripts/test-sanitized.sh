#!/usr/bin/env bash
# The whole suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, with the fuzz targets' short runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORDERDESK_SANITIZE=ON >/dev/null
cmake --build build-asan
export ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
