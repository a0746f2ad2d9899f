#!/usr/bin/env bash
# What the clerk meets while the rows stream in from the snapshot's reader,
# measured from outside the program where waiting is the point: the launch,
# input waits (the window manager's ping), another program's write 50 ms
# after the map, every row in from the launch (the engine's own statement
# log), the memory once every row is in; and, in the program's process, the
# post button and a delete during the stream. Idle and again with half the
# cores kept busy. Writes its section into bench/results.md.
#
#   bash bench/snapshot.sh --probes DIR [--runs N] [--no-server]
#
# DIR holds the two probes pingwatch.c and steplog.c (see their own notes);
# they are built into the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
probes= runs=5 server_too=1
while (($#)); do
  case $1 in
    --probes) probes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-server) server_too=0; shift ;;
    *) echo "usage: bash bench/snapshot.sh --probes DIR [--runs N] [--no-server]" >&2; exit 2 ;;
  esac
done
[ -f "$probes/pingwatch.c" ] && [ -f "$probes/steplog.c" ] || { echo "--probes DIR must hold pingwatch.c and steplog.c" >&2; exit 2; }

bash scripts/setup.sh --tests
bash scripts/build.sh -DORDERDESK_BENCH_AND_FUZZ=ON orderdesk orderdesk-sampledb bench_floor_window bench_writes_during_stream bench_second_copy

work=$(mktemp -d)
server_dir=$(mktemp -d)
xvfb_pid= load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  load_pids=()
}
cleanup() {
  stop_load
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  ((server_too)) && bash scripts/pgserver.sh stop "$server_dir" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

cc -O2 -o "$work/pingwatch" "$probes/pingwatch.c" -lX11
cc -O2 -shared -fPIC -o "$work/steplog.so" "$probes/steplog.c" -ldl
pingwatch=$work/pingwatch
program=build/app/orderdesk
floor_window=build/bench/bench_floor_window

echo "Generating the sample databases..." >&2
build/tools/sampledb/orderdesk-sampledb --size 1000:10000 --out "$work/tenk.mdb" --seed 1 >&2
build/tools/sampledb/orderdesk-sampledb --size large --out "$work/large.mdb" --seed 1 >&2
build/tools/sampledb/orderdesk-sampledb --size 1000000:10000000 --out "$work/huge.mdb" --seed 1 >&2
program_db() { echo "$1/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"; }
data_home() {
  local home=$work/home-$1
  mkdir -p "$(dirname "$(program_db "$home")")"
  cp "$work/$1.mdb" "$(program_db "$home")"
  echo "$home"
}
tenk_home=$(data_home tenk)
large_home=$(data_home large)
huge_home=$(data_home huge)
declare -A detail_rows=([tenk]=10000 [large]=1000000 [huge]=10000000)
declare -A size_label=([tenk]="10,000 details" [large]="1,000,000 details" [huge]="10,000,000 details")
declare -A home_of=([tenk]=$tenk_home [large]=$large_home [huge]=$huge_home)

if ((server_too)); then
  echo "Starting a database server and filling it..." >&2
  server=$(ORDERDESK_PG_DURABLE=1 bash scripts/pgserver.sh start "$server_dir")
  build/tools/sampledb/orderdesk-sampledb --size large --to "Provider=PostgreSQL;Data Source=$server" --seed 1 >&2
  server_home=$work/config-server
  mkdir -p "$server_home/orderdesk"
  printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$server" >"$server_home/orderdesk/orderdesk.conf"
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

# One field of pingwatch's line: "key=value ...".
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f ×", a / b; else print "" }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "pass" : "FAIL") }'; }
ms() { awk -v v="$1" 'BEGIN { printf "%.1f ms", v }'; }

# The program on a data home (or the configuration folder of the server).
run_program() {  # HOME PINGWATCH-OPTIONS...
  local home=$1
  shift
  XDG_DATA_HOME=$home XDG_CONFIG_HOME=$home "$pingwatch" "$@" '^Form1$' -- "$program"
}
run_floor() {  # PINGWATCH-OPTIONS...
  "$pingwatch" "$@" '^FloorWindow$' -- "$floor_window"
}

section=$work/section.md
failure_notes=()
: >"$section"
commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- classlib bench app forms || echo "+changes")

measure() {  # LOAD-LABEL
  local load=$1 size home db line values floor_values program_values
  {
    echo "### Launch, input waits and every row in, $load"
    echo
    echo "| measure | figure | ratio | target | result |"
    echo "|---|---|---|---|---|"
  } >>"$section"
  # The launch: fork to the map of the window, program against the floor window, interleaved.
  for size in tenk large huge; do
    home=${home_of[$size]}
    program_values=() floor_values=()
    for _ in $(seq "$runs"); do
      line=$(run_program "$home" -d 0.2) || true
      program_values+=("$(field mapped_ms "$line")")
      line=$(run_floor -d 0.2) || true
      floor_values+=("$(field mapped_ms "$line")")
    done
    local p f
    p=$(printf '%s\n' "${program_values[@]}" | median)
    f=$(printf '%s\n' "${floor_values[@]}" | median)
    echo "| orders window mapped, ${size_label[$size]} (floor window $(ms "$f")) | $(ms "$p") | $(ratio "$p" "$f") | ≤ 1.30 × | $(verdict "$(awk -v p="$p" -v f="$f" 'BEGIN { print p / f }')" 1.30) |" >>"$section"
  done
  # Input waits while every row streams in (the floor window for as long), and every row in from the launch.
  local duration=6 peaks=() floor_peaks=() rows_in=() floors=() rss=()
  for _ in $(seq "$runs"); do
    db=$(program_db "$huge_home")
    rm -f "$work/steplog.txt"
    line=$(XDG_DATA_HOME=$huge_home STEPLOG=$work/steplog.txt LD_PRELOAD=$work/steplog.so "$pingwatch" -d "$duration" -i 2 '^Form1$' -- "$program") || true
    peaks+=("$(field max "$line")")
    rss+=("$(field maxrss_kib "$line")")
    local t0 last
    t0=$(field t0 "$line")
    last=$(awk '/ done / && /sql=SELECT/ { t = $1 } END { print t }' "$work/steplog.txt")
    rows_in+=("$(awk -v a="$last" -v b="$t0" 'BEGIN { print a - b }')")
    floors+=("$(build/bench/bench_second_copy --db "$db" --floor)")
    line=$(run_floor -d "$duration" -i 2) || true
    floor_peaks+=("$(field max "$line")")
  done
  local peak floor_peak row_in floor_read memory
  peak=$(printf '%s\n' "${peaks[@]}" | maximum)
  floor_peak=$(printf '%s\n' "${floor_peaks[@]}" | maximum)
  row_in=$(printf '%s\n' "${rows_in[@]}" | median)
  floor_read=$(printf '%s\n' "${floors[@]}" | median)
  memory=$(printf '%s\n' "${rss[@]}" | median)
  local per_row
  per_row=$(awk -v k="$memory" -v n="${detail_rows[huge]}" 'BEGIN { printf "%.1f", k * 1024 / n }')
  {
    echo "| longest input wait while 10,000,000 details stream in (worst run; floor window $(ms "$floor_peak")) | $(ms "$peak") | $(ratio "$peak" "$floor_peak") | ≤ 1.5 × the floor window's | $(verdict "$(awk -v p="$peak" -v f="$floor_peak" 'BEGIN { print p / f }')" 1.5) |"
    echo "| every row in from the launch, 10,000,000 details (plain C read of both tables into nothing $(ms "$floor_read")) | $(ms "$row_in") | $(ratio "$row_in" "$floor_read") | ≤ 1.15 × | $(verdict "$(awk -v p="$row_in" -v f="$floor_read" 'BEGIN { print p / f }')" 1.15) |"
    echo "| peak resident once every row is in, 10,000,000 details | $(awk -v k="$memory" 'BEGIN { printf "%.1f MiB", k / 1024 }') | $per_row bytes a detail row | ≤ 45 bytes a detail row | $(verdict "$per_row" 45) |"
  } >>"$section"
  if ((server_too)); then
    peaks=() floor_peaks=()
    for _ in $(seq "$runs"); do
      line=$(XDG_CONFIG_HOME=$server_home "$pingwatch" -d 4 -i 2 '^Form1$' -- "$program") || true
      peaks+=("$(field max "$line")")
      line=$(run_floor -d 4 -i 2) || true
      floor_peaks+=("$(field max "$line")")
    done
    peak=$(printf '%s\n' "${peaks[@]}" | maximum)
    floor_peak=$(printf '%s\n' "${floor_peaks[@]}" | maximum)
    echo "| longest input wait while 1,000,000 details stream in from the server (worst run; floor window $(ms "$floor_peak")) | $(ms "$peak") | $(ratio "$peak" "$floor_peak") | ≤ 1.5 × the floor window's | $(verdict "$(awk -v p="$peak" -v f="$floor_peak" 'BEGIN { print p / f }')" 1.5) |" >>"$section"
  fi
  echo >>"$section"

  # Another program's write 50 ms after the map: sqlite3 without a busy timeout, and a second copy's store.
  {
    echo "### Another program's write 50 ms after the window maps, $load"
    echo
    echo "| measure | median | worst | failed | target | result |"
    echo "|---|---|---|---|---|---|"
  } >>"$section"
  for size in large huge; do
    home=${home_of[$size]}
    db=$(program_db "$home")
    local kind
    for kind in sqlite3 copy; do
      local writer times=() failures=0
      if [ "$kind" = sqlite3 ]; then
        writer="sqlite3 '$db' \"UPDATE 訂貨主檔 SET 收貨人 = '另一程式' WHERE 訂單號碼 = 10300\""
      else
        writer="build/bench/bench_second_copy --db '$db' --store >'$work/copy.txt'"
      fi
      for _ in $(seq "$runs"); do
        rm -f "$work/copy.txt"
        line=$(run_program "$home" -d 0.6 -w "$writer" -W 50) || true
        if [ "$(field writer_exit "$line")" != 0 ]; then
          failures=$((failures + 1))
          failure_notes+=("$kind, ${size_label[$size]}: probe said \"${line:-nothing (no window)}\"; the writer said \"$( [ -f "$work/copy.txt" ] && tr '\n' ' ' <"$work/copy.txt" || true)\"")
        fi
        if [ "$kind" = sqlite3 ]; then times+=("$(field writer_ms "$line")"); else times+=("$(head -1 "$work/copy.txt" 2>/dev/null | grep -E '^[0-9.]+$' || echo 99999)"); fi
      done
      local mid worst what
      mid=$(printf '%s\n' "${times[@]}" | median)
      worst=$(printf '%s\n' "${times[@]}" | maximum)
      [ "$kind" = sqlite3 ] && what="sqlite3 without a busy timeout (the whole process)" || what="a second copy's store (its Post)"
      echo "| $what, ${size_label[$size]} | $(ms "$mid") | $(ms "$worst") | $failures of $runs | ≤ 50 ms, none fails | $( ((failures == 0)) && verdict "$worst" 50 || echo FAIL) |" >>"$section"
    done
  done
  for note in "${failure_notes[@]}"; do
    echo >>"$section"
    echo "A failed write: $note" >>"$section"
  done
  failure_notes=()
  echo >>"$section"

  # In the program's process: the post button and a delete during the stream (on a copy: deletes change the file).
  cp "$work/huge.mdb" "$(program_db "$huge_home")"
  build/bench/bench_writes_during_stream --home "$huge_home" --label "10,000,000 details, $load" --runs "$runs" \
    | sed 's/^### 9\. /### /' >>"$section"
  cp "$work/huge.mdb" "$(program_db "$huge_home")"
}

busy_cores=$(($(nproc) / 2))
echo "Measuring, idle..." >&2
idle_load=$(cut -d' ' -f1-3 /proc/loadavg)
measure "idle (load average $idle_load at the start)"
echo "Measuring with $busy_cores cores kept busy..." >&2
for _ in $(seq "$busy_cores"); do
  (while :; do :; done) &
  load_pids+=($!)
done
sleep 2
busy_load=$(cut -d' ' -f1-3 /proc/loadavg)
measure "with $busy_cores of $(nproc) cores kept busy (load average $busy_load)"
stop_load

results=bench/results.md
title="## The snapshot on a reader of its own"
{
  echo "$title"
  echo
  echo "Commit $commit, run on $(date -u +%Y-%m-%d) with \`bench/snapshot.sh\` ($runs runs each): SQLite $(pkg-config --modversion sqlite3), $(nproc) cores. The load averages are given with each table."
  echo
  echo "Launch times run from fork to the map of the window on the X root; input waits are the replies to the window manager's ping, every 2 ms; the floor window is \`bench_floor_window\` (a table view over 30 rows in memory above ten tool buttons) under the same load. Every row in is the end of the last SELECT in the engine's own statement log, from the launch. The memory is the peak resident set, divided by the detail rows. The writes run 50 ms after the orders window maps, while both tables stream in on the file in the write-ahead log."
  echo
  cat "$section"
} >"$work/own.md"
if grep -qF "$title" "$results"; then
  awk -v title="$title" -v own="$work/own.md" '
    $0 == title { while ((getline line < own) > 0) print line; skipping = 1; next }
    skipping && /^## / { skipping = 0 }
    !skipping { print }
  ' "$results" >"$work/results.md"
else
  { cat "$results"; echo; cat "$work/own.md"; } >"$work/results.md"
fi
cp "$work/results.md" "$results"
echo "Written to $results" >&2
