#!/usr/bin/env bash
# Runs every benchmark: builds what they need in build/, makes sample
# databases of 2,155, 10,000, a million and ten million detail rows in a
# temporary folder (the last takes 600 MB of disk), starts a private X server,
# prints the figures and writes them to bench/results.md, with the commit
# measured, whether the tree held changes, and the load at the start and end.
#   BENCH_RUNS=N   launches and opens per variant (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-10}
targets=(orderdesk orderdesk-sampledb bench_bare_window bench_floor_window bench_table_model_window bench_launch bench_stream
         bench_open_tables bench_queries bench_reopen_details bench_scroll_grid bench_server_queries
         orderdesk-import bench_grow_jet bench_import bench_find_rows orderdesk-export)

bash scripts/setup.sh --tests
bash scripts/build.sh -DORDERDESK_BENCH_AND_FUZZ=ON "${targets[@]}"

work=$(mktemp -d)
server_dir=$(mktemp -d)  # a folder of its own: the server may run as another user
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  bash scripts/pgserver.sh stop "$server_dir"
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
results=$work/results.md
bin=build/bench


# A database where the program looks for it, under a data home of its own.
data_home() {
  local home=$work/home-$1
  local folder="$home/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples"
  mkdir -p "$folder"
  cp "$work/$1.mdb" "$folder/Northwind.mdb"
  echo "$home"
}

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=:$(cat "$work/display")
}

# A benchmark that ends badly (wrong answers, a crash, the time limit) is
# named at the end, and the script fails once everything has run.
failed=()
section() {
  local code=0
  timeout 900 "$@" | tee -a "$results" || code=$?
  ((code == 0)) || failed+=("$* (exit code $code)")
}

# Every row with a result, gathered from the tables above it.
targets_table() {
  echo "## Targets"
  echo
  echo "| benchmark | measure | target | result |"
  echo "|---|---|---|---|"
  awk -F' *\\| *' '
    /^### / { title = substr($0, 5); header = 1; target = result = 0; next }
    /^\|/ && header {
      for (i = 2; i < NF; ++i) { if ($i == "target") target = i; if ($i == "result") result = i }
      header = 0
      next
    }
    /^\|/ && result && $result != "" && $result !~ /^-+$/ { print "| " title " | " $2 " | " (target ? $target : "") " | " $result " |" }
  ' "$results"
  echo
}

echo "Generating the sample databases..." >&2
build/tools/sampledb/orderdesk-sampledb --size small --out "$work/small.mdb" --seed 1
build/tools/sampledb/orderdesk-sampledb --size large --out "$work/large.mdb" --seed 1
build/tools/sampledb/orderdesk-sampledb --size 1000:10000 --out "$work/tenk.mdb" --seed 1
build/tools/sampledb/orderdesk-sampledb --size 1000000:10000000 --out "$work/huge.mdb" --seed 1
cp "$work/large.mdb" "$work/scratch.mdb"
echo "Starting a database server and filling it..." >&2
# Durable, as a real server: the committed deletes include the sync.
server=$(ORDERDESK_PG_DURABLE=1 bash scripts/pgserver.sh start "$server_dir")
build/tools/sampledb/orderdesk-sampledb --size large --to "Provider=PostgreSQL;Data Source=$server" --seed 1
server_config=$work/config-server
mkdir -p "$server_config/orderdesk"
printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$server" >"$server_config/orderdesk/orderdesk.conf"
small_home=$(data_home small)
large_home=$(data_home large)
tenk_home=$(data_home tenk)
huge_home=$(data_home huge)
rm "$work/huge.mdb"
program_db() { echo "$1/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"; }
start_xvfb

{
  echo "# Benchmark results"
  echo
  bash bench/machine.sh . build
} | tee "$results"
section "$bin/bench_open_tables" --db "$work/small.mdb" --runs "$runs" --label small
section "$bin/bench_open_tables" --db "$work/large.mdb" --runs "$runs" --label large --gated 1
section "$bin/bench_launch" --program build/app/orderdesk --runs "$runs" \
  --home-small "$small_home" --home-large "$large_home" --db-small "$work/small.mdb" --db-large "$work/large.mdb" \
  --server "$server" --server-config "$server_config" --home-10k "$tenk_home" --home-10m "$huge_home"
# These delete orders: the launches above are done with the files.
section "$bin/bench_stream" --home "$large_home" --db "$(program_db "$large_home")" --label "large, 1,000,000 details" --runs "$runs"
section "$bin/bench_stream" --home "$huge_home" --db "$(program_db "$huge_home")" --label "10,000,000 details" --runs 3
section "$bin/bench_find_rows" --db "$(program_db "$huge_home")" --runs "$runs"
section bash bench/export_csv.sh build/tools/export/orderdesk-export "$huge_home" "$(program_db "$huge_home")" 5
rm -rf "$huge_home"
section "$bin/bench_queries" --db "$work/large.mdb" --scratch-db "$work/scratch.mdb"
section "$bin/bench_server_queries" --server "$server"
section "$bin/bench_reopen_details" --db "$work/large.mdb" --runs "$runs"
section env QT_QPA_PLATFORM=offscreen "$bin/bench_scroll_grid" --db "$work/large.mdb"
# The ACE fixture's 80 emoji rows repeated to a million.
"$bin/bench_grow_jet" --source tests/import/fixtures/testEmoticonsV2010.accdb --table data --copies 12499 \
  --out "$work/large.accdb" >&2
section "$bin/bench_import" --program build/tools/import/orderdesk-import --source "$work/large.accdb" \
  --runs "$runs" --emoji-table data
{
  sed -n '1,/^## Machine/{/^## Machine/!p}' "$results"
  targets_table
  sed -n '/^## Machine/,$p' "$results"
  if ((${#failed[@]})); then
    echo
    echo "## Benchmarks that failed"
    echo
    printf -- '- %s\n' "${failed[@]}"
  fi
  echo
  echo "Load average at the end (1, 5, 15 minutes): $(cut -d' ' -f1-3 /proc/loadavg)"
  # The sections other benchmark scripts wrote (each a "## " heading of its
  # own after this run's) are kept as they were.
  if [ -f bench/results.md ]; then
    echo
    awk '/^## / { keep = ($0 != "## Targets" && $0 != "## Machine" && $0 != "## Benchmarks that failed") } keep' bench/results.md
  fi
} >"$work/results-all.md"
mv "$work/results-all.md" bench/results.md
echo "Written to bench/results.md" >&2
if ((${#failed[@]})); then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
