#!/usr/bin/env bash
# Marks the start of a run of the reliability tests in their results folder:
#   begin-run.sh RESULTS_DIR SOURCE_DIR
# The run file names the run and the commit it tests; every result file of
# the run carries the same run name, and the renderer takes no other.
set -euo pipefail
results=$1
source=$2
mkdir -p "$results"
commit=$(git -C "$source" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
if [ "$commit" != unknown ] && [ -n "$(git -C "$source" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit with uncommitted changes"
fi
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
id="$started-$$-$RANDOM"
printf 'run\t%s\t%s\t%s\n' "$id" "$commit" "$started" >"$results/run.new"
mv "$results/run.new" "$results/run"
echo "run $id of commit $commit"
