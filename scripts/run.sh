#!/usr/bin/env bash
# Installs what the programs need (not the test toolchain), builds the
# program and the sample generator (nothing else), creates the sample order
# database where the program looks for it (only when no file is there), and
# starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DBUILD_TESTING=OFF -DORDERDESK_BENCH_AND_FUZZ=OFF orderdesk orderdesk-sampledb
build/tools/sampledb/orderdesk-sampledb --if-absent
exec build/app/orderdesk
