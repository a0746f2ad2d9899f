#!/usr/bin/env bash
# The "Machine" section of bench/results.md: the machine, the build, the
# commit measured (and whether the tree held changes not committed), and the
# load it ran under.
#   bench/machine.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source_dir=$1 build_dir=$2

# The results file itself is rewritten by every run: its changes are no
# change of what was measured.
commit() {
  local hash changes
  hash=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || { echo "none (not a git checkout)"; return; }
  changes=$(git -C "$source_dir" status --porcelain --untracked-files=normal -- . ':!bench/results.md')
  if [ -n "$changes" ]; then
    echo "$hash, with changes not committed (files: $(wc -l <<<"$changes"))"
  else
    echo "$hash, no changes"
  fi
}

echo "## Machine"
echo
echo "- Commit: $(commit)"
echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
echo "- Memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "- System: $(uname -sr); Qt $(pkg-config --modversion Qt6Core); SQLite $(pkg-config --modversion sqlite3)"
echo "- Build: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null); run on $(date -u +%Y-%m-%d)"
echo "- Load average at the start (1, 5, 15 minutes): $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
echo
