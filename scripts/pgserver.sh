#!/usr/bin/env bash
# Throw-away PostgreSQL 15 servers for the tests, in temporary folders.
#
#   scripts/pgserver.sh run COMMAND...
#       starts a server, runs COMMAND with ORDERDESK_TEST_PG holding its libpq
#       connection string, and stops the server whatever happens
#   scripts/pgserver.sh start FOLDER [--tls CERTFOLDER]
#       starts a server in FOLDER (an empty folder) and prints its connection
#       string; with --tls it also listens on a free loopback port with the
#       certificate CERTFOLDER/server.crt and key CERTFOLDER/server.key
#   scripts/pgserver.sh stop FOLDER
#   scripts/pgserver.sh pause FOLDER, resume FOLDER
#       stops the server in FOLDER and starts it again, as a server that
#       goes away and comes back
#   scripts/pgserver.sh standby FOLDER PRIMARYFOLDER
#       starts a hot standby in FOLDER that streams from the server in
#       PRIMARYFOLDER (copied with pg_basebackup -R), and prints its
#       connection string
#   scripts/pgserver.sh promote FOLDER
#       makes the standby in FOLDER a primary, as when the primary died
#   scripts/pgserver.sh pooler FOLDER SERVERFOLDER
#       starts a connection pooler (PgBouncer, transaction pooling) in FOLDER
#       in front of the server in SERVERFOLDER, every database of it under
#       its own name, and prints its connection string; stop FOLDER stops it
#
# run also starts a pooler in front of its server and sets
# ORDERDESK_TEST_POOLER to its connection string (without a database).
#
# The server listens on a Unix socket in its folder, trusts local users, and
# keeps nothing durable (no fsync): it lives for one test run. With
# ORDERDESK_PG_DURABLE=1 it syncs its commits as a real server does, for
# benchmarks whose figures include the commit. Run as root, it runs as the
# unprivileged postgres user.
set -euo pipefail

bindir=/usr/lib/postgresql/15/bin
[ -x "$bindir/initdb" ] || bindir=$(dirname "$(command -v initdb)")

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    (cd / && "$@")
  fi
}

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo "no free loopback port found" >&2
  return 1
}

start() {
  local dir=$1 tls_dir=${3:-}
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  as_server_user "$bindir/initdb" -D "$dir/data" -U orderdesk -A trust -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  local settings=(-c "unix_socket_directories=$dir" -c max_connections=200)
  [ "${ORDERDESK_PG_DURABLE:-}" = 1 ] || settings+=(-c fsync=off -c synchronous_commit=off -c full_page_writes=off)
  local address="host=$dir" socket_port=5432
  if [ -n "$tls_dir" ]; then
    local port
    port=$(free_port)
    cp "$tls_dir/server.crt" "$tls_dir/server.key" "$dir/data/"
    chmod 600 "$dir/data/server.key"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir/data/server.crt" "$dir/data/server.key"
    settings+=(-c listen_addresses=127.0.0.1 -c "port=$port" -c ssl=on)
    address="host=localhost port=$port"
    socket_port=$port
  else
    settings+=(-c listen_addresses=)
  fi
  echo "${settings[*]}" >"$dir/options"
  resume "$dir"
  as_server_user "$bindir/psql" -X -q -h "$dir" -p "$socket_port" -U orderdesk -d postgres -c "CREATE DATABASE orderdesk" >/dev/null
  echo "$address dbname=orderdesk user=orderdesk"
}

pause() {
  as_server_user "$bindir/pg_ctl" -D "$1/data" -m fast -w stop >/dev/null
}

resume() {
  as_server_user "$bindir/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 30 -o "$(cat "$1/options")" start >/dev/null ||
    { cat "$1/server.log" >&2; return 1; }
}

standby() {
  local dir=$1 primary_dir=$2
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  as_server_user "$bindir/pg_basebackup" -h "$primary_dir" -p 5432 -U orderdesk -D "$dir/data" -R -X stream -c fast --no-sync \
    >"$dir/basebackup.log" 2>&1 || { cat "$dir/basebackup.log" >&2; return 1; }
  local settings=(-c "unix_socket_directories=$dir" -c max_connections=200 -c listen_addresses=)
  [ "${ORDERDESK_PG_DURABLE:-}" = 1 ] || settings+=(-c fsync=off -c synchronous_commit=off -c full_page_writes=off)
  echo "${settings[*]}" >"$dir/options"
  resume "$dir"
  echo "host=$dir dbname=orderdesk user=orderdesk"
}

promote() {
  as_server_user "$bindir/pg_ctl" -D "$1/data" -w -t 30 promote >/dev/null
}

pooler() {
  local dir=$1 server_dir=$2
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  printf '"orderdesk" ""\n' >"$dir/users.txt"
  cat >"$dir/pgbouncer.ini" <<EOF
[databases]
* = host=$server_dir port=5432
[pgbouncer]
listen_addr =
listen_port = 6432
unix_socket_dir = $dir
auth_type = trust
auth_file = $dir/users.txt
pool_mode = transaction
max_client_conn = 500
default_pool_size = 40
server_reset_query =
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
EOF
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir/pgbouncer.ini" "$dir/users.txt"
  as_server_user /usr/sbin/pgbouncer -d -q "$dir/pgbouncer.ini" || { cat "$dir/pgbouncer.log" >&2 2>/dev/null; return 1; }
  for _ in $(seq 100); do
    [ -S "$dir/.s.PGSQL.6432" ] && { echo "host=$dir port=6432 user=orderdesk"; return; }
    sleep 0.05
  done
  echo "the pooler did not start" >&2
  return 1
}

stop() {
  local dir=$1
  if [ -f "$dir/pgbouncer.pid" ]; then
    kill "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || true
  fi
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server_user "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

run() {
  server_dir=$(mktemp -d "${TMPDIR:-/tmp}/orderdesk-pg.XXXXXX")
  pooler_dir=$(mktemp -d "${TMPDIR:-/tmp}/orderdesk-pool.XXXXXX")
  trap 'stop "$pooler_dir"; stop "$server_dir"' EXIT
  trap 'exit 130' INT TERM
  ORDERDESK_TEST_PG=$(start "$server_dir")
  export ORDERDESK_TEST_PG
  if [ -x /usr/sbin/pgbouncer ]; then
    ORDERDESK_TEST_POOLER=$(pooler "$pooler_dir" "$server_dir")
    export ORDERDESK_TEST_POOLER
  fi
  "$@"
}

command=${1:-}
shift || true
case "$command" in
  run) run "$@" ;;
  start) start "$@" ;;
  stop) stop "$@" ;;
  pause) pause "$@" ;;
  resume) resume "$@" ;;
  pooler) pooler "$@" ;;
  standby) standby "$@" ;;
  promote) promote "$@" ;;
  *) echo "usage: $0 run COMMAND... | start FOLDER [--tls CERTFOLDER] | standby FOLDER PRIMARYFOLDER | promote FOLDER | pooler FOLDER SERVERFOLDER | stop|pause|resume FOLDER" >&2; exit 2 ;;
esac
