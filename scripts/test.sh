#!/usr/bin/env bash
# Builds everything and runs every test, then all again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The suite's own throw-away database server lives as long as the run.
bash scripts/pgserver.sh run ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/test-sanitized.sh
