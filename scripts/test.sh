#!/usr/bin/env bash
# Installs the test toolchain, builds everything with warnings as errors and
# runs every test, then all again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh -DBUILD_TESTING=ON -DORDERDESK_BENCH_AND_FUZZ=ON -DORDERDESK_WERROR=ON
# The suite's own throw-away database server lives as long as the run.
bash scripts/pgserver.sh run ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/test-sanitized.sh
