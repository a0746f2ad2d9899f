#!/usr/bin/env bash
# Runs each fuzz target of build-asan/ for many inputs (3 million unless
# given; the Jet file's target, whose inputs are files of some hundred
# kilobytes, a hundredth of that) from its seeds and the corpus earlier runs
# grew, and records how many ran, and whether any crashed, for the
# reliability report.
#   fuzz/run-long.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3000000}
build=build-asan/fuzz
results=$build/results
mkdir -p "$results" "$build/artifacts"
bash tests/reliability/begin-run.sh "$results" . >/dev/null
printf 'run\t%s\n' "$(cut -f2 "$results/run")" >"$results/fuzz.tsv"
status=0
for target in connection_string typed_text jet_file; do
  log=$build/artifacts/$target.log
  code=0
  options=(-runs="$runs" -max_len=1024)
  seeds=("fuzz/seeds/$target")
  if [ "$target" = jet_file ]; then
    options=(-runs="$((runs / 100))" -max_len=700000 -rss_limit_mb=4096 -timeout=30)
    seeds+=(tests/import/fixtures)
  fi
  mkdir -p "$build/corpus/$target"
  "$build/fuzz_$target" "${options[@]}" -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "${seeds[@]}" >"$log" 2>&1 || code=$?
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" || true)
  if [ "$code" -eq 0 ] && [ -n "$done_line" ]; then
    printf 'Fuzzing (libFuzzer, ASan + UBSan)\t%s\t%s, no crash and no sanitizer report\tok\t\n' "$target" "$done_line" >>"$results/fuzz.tsv"
  else
    printf 'Fuzzing (libFuzzer, ASan + UBSan)\t%s\tstopped with exit code %s; see %s\tFAILED\t%s\n' "$target" "$code" "$(basename "$log")" \
      "$(grep -m 1 -E 'ERROR: |runtime error:|deadly signal' "$log" | sed -E 's/^==[0-9]+==//')" >>"$results/fuzz.tsv"
    status=1
  fi
  echo "$target: ${done_line:-exit code $code}"
done
exit "$status"
