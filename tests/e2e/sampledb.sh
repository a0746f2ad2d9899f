# The sample database generator: schema, sizes, determinism, file modes, and
# that it never replaces a file.
set -euo pipefail
generator=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect() {  # expect DESCRIPTION EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

query() { sqlite3 -batch "$1" "$2"; }

check_schema() {
  local db=$1
  expect "orders columns" "$(cat <<'COLUMNS'
0|訂單號碼|INTEGER|0|1
1|客戶編號|TEXT(5)|0|0
2|員工編號|INTEGER|0|0
3|訂單日期|DATETIME|0|0
4|要貨日期|DATETIME|0|0
5|送貨日期|DATETIME|0|0
6|送貨方式|INTEGER|0|0
7|運費|CURRENCY|0|0
8|收貨人|TEXT(40)|0|0
9|送貨地址|TEXT(60)|0|0
10|送貨城市|TEXT(15)|0|0
11|送貨行政區|TEXT(15)|0|0
12|送貨郵遞區號|TEXT(10)|0|0
13|送貨國家地區|TEXT(15)|0|0
COLUMNS
)" "$(query "$db" 'SELECT cid, name, type, "notnull", pk FROM pragma_table_info("訂貨主檔")')"
  expect "details columns" "$(cat <<'COLUMNS'
0|訂單號碼|INTEGER|1|1
1|產品編號|INTEGER|1|2
2|單價|CURRENCY|0|0
3|數量|INTEGER|0|0
4|折扣|REAL|0|0
COLUMNS
)" "$(query "$db" 'SELECT cid, name, type, "notnull", pk FROM pragma_table_info("訂貨明細")')"
  expect "no foreign keys" "0" "$(query "$db" 'SELECT count(*) FROM pragma_foreign_key_list("訂貨明細")')"
  expect "details found by order number through the key" "1" \
    "$(query "$db" 'EXPLAIN QUERY PLAN SELECT * FROM "訂貨明細" WHERE "訂單號碼" = 10300' | grep -c 'USING INDEX')"
  expect "rollback journal" "delete" "$(query "$db" 'PRAGMA journal_mode')"
}

check_small_sample() {
  local db=$1
  expect "orders and details" "830|2155|10248|11077" \
    "$(query "$db" 'SELECT (SELECT count(*) FROM "訂貨主檔"), (SELECT count(*) FROM "訂貨明細"),
                           min("訂單號碼"), max("訂單號碼") FROM "訂貨主檔"')"
  expect "details of unknown orders" "0" \
    "$(query "$db" 'SELECT count(*) FROM "訂貨明細" WHERE "訂單號碼" NOT IN (SELECT "訂單號碼" FROM "訂貨主檔")')"
  [ "$(query "$db" 'SELECT count(*) FROM "訂貨主檔" WHERE "訂單號碼" NOT IN (SELECT "訂單號碼" FROM "訂貨明細")')" -gt 0 ] ||
    fail "every order has details; some should have none"
  expect "dates not as YYYY-MM-DD HH:MM:SS" "0" "$(query "$db" "SELECT count(*) FROM \"訂貨主檔\" WHERE
    \"訂單日期\" NOT GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]' OR
    \"送貨日期\" NOT GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'")"
  expect "texts longer than their columns" "0" "$(query "$db" 'SELECT count(*) FROM "訂貨主檔" WHERE
    length("客戶編號") > 5 OR length("收貨人") > 40 OR length("送貨地址") > 60 OR length("送貨城市") > 15 OR
    length("送貨行政區") > 15 OR length("送貨郵遞區號") > 10 OR length("送貨國家地區") > 15')"
  expect "consignees not in Chinese characters" "0" \
    "$(query "$db" 'SELECT count(*) FROM "訂貨主檔" WHERE length(CAST("收貨人" AS BLOB)) < 3 * length("收貨人")')"
}

check_owner_only() {
  expect "modes of the new folders and the file" "700 700 600" \
    "$(stat -c %a "$dir/new" "$dir/new/folder" "$dir/new/folder/sample.db" | xargs)"
  expect "files beside the database" "sample.db" "$(ls -A "$dir/new/folder")"
}

# A fresh sample in folders that do not exist yet.
"$generator" --out "$dir/new/folder/sample.db" --seed 7 >/dev/null || fail "the small sample was not written"
check_schema "$dir/new/folder/sample.db"
check_small_sample "$dir/new/folder/sample.db"
check_owner_only

# The same seed gives the same rows, another seed others.
"$generator" --out "$dir/same.db" --seed 7 >/dev/null
"$generator" --out "$dir/other.db" --seed 8 >/dev/null
[ "$(sqlite3 "$dir/same.db" .dump)" = "$(sqlite3 "$dir/new/folder/sample.db" .dump)" ] || fail "seed 7 twice gave two samples"
[ "$(sqlite3 "$dir/other.db" .dump)" != "$(sqlite3 "$dir/same.db" .dump)" ] || fail "seeds 7 and 8 gave one sample"

# An existing file is never replaced: an error without --if-absent, nothing with it.
before=$(sha256sum <"$dir/same.db")
if "$generator" --out "$dir/same.db" --seed 8 >/dev/null 2>&1; then fail "an existing file was accepted"; fi
"$generator" --out "$dir/same.db" --seed 8 --if-absent >/dev/null || fail "--if-absent on an existing file failed"
expect "the existing file" "$before" "$(sha256sum <"$dir/same.db")"

# Without --out the sample goes where the program looks, under the user's data folder.
XDG_DATA_HOME="$dir/data" "$generator" --if-absent >/dev/null || fail "--if-absent did not write the sample"
check_small_sample "$dir/data/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"

# Sizes given as ORDERS:DETAILS, and ones refused without leaving a file.
while read -r size counts; do
  "$generator" --out "$dir/$size.db" --size "$size" >/dev/null || fail "size $size was refused"
  expect "rows of size $size" "$counts" \
    "$(query "$dir/$size.db" 'SELECT (SELECT count(*) FROM "訂貨主檔") || ":" || (SELECT count(*) FROM "訂貨明細")')"
done <<'SIZES'
5:12 5:12
3:0 3:0
0:0 0:0
1:77 1:77
SIZES
for size in 2:155 abc -1:3 5 7:x huge; do
  if "$generator" --out "$dir/bad.db" --size "$size" >/dev/null 2>&1; then fail "size $size was accepted"; fi
  [ ! -e "$dir/bad.db" ] || fail "size $size left a file"
done

# The large sample has a million details and empty values in some order columns.
"$generator" --out "$dir/large.db" --size large >/dev/null || fail "the large sample was not written"
expect "large sample" "100000|1000000|1" "$(query "$dir/large.db" 'SELECT (SELECT count(*) FROM "訂貨主檔"),
  (SELECT count(*) FROM "訂貨明細"),
  (SELECT count(*) > 0 FROM "訂貨主檔" WHERE "送貨日期" IS NULL OR "送貨郵遞區號" IS NULL)')"

((failures == 0)) || exit 1
echo "PASS"
