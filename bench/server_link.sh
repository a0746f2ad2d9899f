#!/usr/bin/env bash
# The server over a slower link: a throw-away durable server holding the
# large sample (100,000 orders, 1,000,000 details), reached through a delay
# relay on the loopback (round trip RTT_MS, default 50). Runs the windows'
# store and delete with their round trips and the standby's promotion
# (bench_server_round_trips), then the launch on the server through the
# relay against the launch on the file (bench_launch). Prints the tables.
set -euo pipefail
cd "$(dirname "$0")/.."
rtt=${RTT_MS:-50}
runs=${BENCH_RUNS:-5}
bash scripts/build.sh orderdesk orderdesk-sampledb bench_launch bench_bare_window bench_floor_window \
  bench_table_model_window bench_delay_proxy bench_server_round_trips >&2
bin=build/bench
work=$(mktemp -d)
server_dir=$(mktemp -d)
relay_dir=$(mktemp -d)
proxy=
xvfb=
cleanup() {
  [ -z "$proxy" ] || kill "$proxy" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  bash scripts/pgserver.sh stop "$server_dir" || true
  rm -rf "$work" "$relay_dir"
}
trap cleanup EXIT

echo "Starting a durable server and filling it with the large sample..." >&2
server=$(ORDERDESK_PG_DURABLE=1 bash scripts/pgserver.sh start "$server_dir")
build/tools/sampledb/orderdesk-sampledb --size large --to "Provider=PostgreSQL;Data Source=$server" --seed 1 >&2
QT_QPA_PLATFORM=offscreen "$bin/bench_server_round_trips" --server "$server" --pgserver scripts/pgserver.sh \
  --rtt-ms "$rtt" --runs "$runs"

"$bin/bench_delay_proxy" --listen "$relay_dir/.s.PGSQL.5432" --target "$server_dir/.s.PGSQL.5432" --rtt-ms "$rtt" >"$work/proxy.out" &
proxy=$!
for _ in $(seq 100); do grep -q ready "$work/proxy.out" 2>/dev/null && break; sleep 0.05; done
relayed="$server host=$relay_dir"
mkdir -p "$work/config-server/orderdesk"
printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$relayed" >"$work/config-server/orderdesk/orderdesk.conf"
data_home() {
  local home=$work/home-$1
  XDG_DATA_HOME=$home build/tools/sampledb/orderdesk-sampledb --size "$1" --seed 1 >&2
  echo "$home"
}
program_db() { echo "$1/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"; }
small_home=$(data_home small)
large_home=$(data_home large)
display=:$((70 + RANDOM % 200))
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
echo "Launch over the ${rtt} ms relay:" >&2
DISPLAY=$display "$bin/bench_launch" --program build/app/orderdesk --runs "$runs" \
  --home-small "$small_home" --home-large "$large_home" --db-small "$(program_db "$small_home")" --db-large "$(program_db "$large_home")" \
  --server "$relayed" --server-config "$work/config-server"
