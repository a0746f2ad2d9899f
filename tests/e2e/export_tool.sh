# orderdesk-export: every row of a table of the database the program opens,
# as the grid's export writes it; whole files or none; errors in one line.
set -euo pipefail
exporter=$1
generator=$2
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect() {  # expect DESCRIPTION EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

export XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_CONFIG_DIRS=$dir/none
"$generator" >/dev/null
db="$XDG_DATA_HOME/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"

# Every row, the names first, behind a byte-order mark; CR LF line ends.
"$exporter" --table 訂貨明細 --out "$dir/details.csv"
expect "details rows" "$(( $(sqlite3 "$db" 'SELECT count(*) FROM 訂貨明細') + 1 ))" "$(wc -l <"$dir/details.csv")"
expect "byte-order mark and names" "$(printf '\xef\xbb\xbf訂單號碼,產品編號,單價,數量,折扣\r')" "$(head -1 "$dir/details.csv")"
expect "plain numbers" "$(sqlite3 "$db" "SELECT 訂單號碼 || ',' || 產品編號 || ',' || printf('%.2f', 單價) || ',' || 數量 FROM 訂貨明細 LIMIT 1")" \
  "$(sed -n 2p "$dir/details.csv" | cut -d, -f1-4)"
expect "ISO dates" "2023-07-13 00:00:00" "$("$exporter" --table 訂貨主檔 | sed -n 2p | cut -d, -f4)"

# Standard output is the default and "-"; both are the file's bytes.
expect "standard output" "$(md5sum <"$dir/details.csv")" "$("$exporter" --table 訂貨明細 --out - | md5sum)"

# An existing file is replaced whole.
echo "old" >"$dir/orders.csv"
"$exporter" --table 訂貨主檔 --out "$dir/orders.csv"
expect "replaced" "$(( $(sqlite3 "$db" 'SELECT count(*) FROM 訂貨主檔') + 1 ))" "$(wc -l <"$dir/orders.csv")"

# A missing table, an unknown format, a folder that refuses: exit 1, one line, no file.
expect_failure() {  # expect_failure DESCRIPTION MESSAGE-PART ARGS...
  local description=$1 part=$2
  shift 2
  local status=0
  "$@" >"$dir/out" 2>"$dir/err" || status=$?
  expect "$description: exit code" 1 "$status"
  grep -q -- "$part" "$dir/err" || fail "$description: message [$(cat "$dir/err")] lacks [$part]"
  expect "$description: one line" 1 "$(wc -l <"$dir/err")"
}
expect_failure "missing table" "沒有資料表" "$exporter" --table 沒有這個表 --out "$dir/missing.csv"
[ ! -e "$dir/missing.csv" ] || fail "missing table: a file was left"
expect_failure "unknown format" "csv is the only one" "$exporter" --table 訂貨主檔 --to xlsx
expect_failure "no table" "--table" "$exporter"
mkdir "$dir/locked"
chmod a-w "$dir/locked"
if [ "$(id -u)" -ne 0 ]; then
  expect_failure "read-only folder" "locked/x.csv" "$exporter" --table 訂貨主檔 --out "$dir/locked/x.csv"
  expect "read-only folder: nothing left" "" "$(ls -A "$dir/locked")"
fi

# The same sample on the suite's database server, through the configuration
# file: the same bytes.
if [ -n "${ORDERDESK_TEST_PG:-}" ]; then
  database=export_tool_$$_$RANDOM
  psql -X -q "$ORDERDESK_TEST_PG" -c "CREATE DATABASE $database" >/dev/null
  address="$ORDERDESK_TEST_PG dbname=$database"
  "$generator" --to "Provider=PostgreSQL;Data Source=$address" --size small --seed 1 >/dev/null
  mkdir -p "$XDG_CONFIG_HOME/orderdesk"
  printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$address" >"$XDG_CONFIG_HOME/orderdesk/orderdesk.conf"
  for table in 訂貨主檔 訂貨明細; do
    expect "$table on the server" "$(XDG_CONFIG_HOME=$dir/none-config "$exporter" --table "$table" | md5sum)" "$("$exporter" --table "$table" | md5sum)"
  done
  psql -X -q "$ORDERDESK_TEST_PG" -c "DROP DATABASE $database WITH (FORCE)" >/dev/null
fi

[ "$failures" -eq 0 ] || exit 1
echo "export tool: all checks passed"
