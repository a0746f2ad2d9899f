#!/usr/bin/env bash
# Installs what the programs need, then configures and builds the project in
# build/, with Debian's compiler and linker flags: everything, or only the
# targets named. CMake settings given first (-DNAME=VALUE) are passed to the
# configuration and kept in build/.
#   scripts/build.sh [-DNAME=VALUE...] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
settings=()
while [[ ${1:-} == -D* ]]; do settings+=("$1"); shift; done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDERDESK_DEBIAN_BUILDFLAGS=ON "${settings[@]}" >/dev/null
cmake --build build ${1:+--target "$@"}
