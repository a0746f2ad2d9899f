#!/usr/bin/env bash
# Installs what the project needs, then configures and builds it in build/:
# everything, or only the targets named.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build ${1:+--target "$@"}
