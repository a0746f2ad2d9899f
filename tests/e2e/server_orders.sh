# The orders on the suite's database server, chosen by the configuration
# file: deleting an order through the navigator removes the order and
# exactly its detail rows on the server, as psql sees them afterwards.
# With a third argument "pooler" the program reaches the server through the
# suite's connection pooler in transaction mode.
source "$(dirname "$0")/lib.sh"
[ -n "${ORDERDESK_TEST_PG:-}" ] || { echo "SKIP: no test server (run through scripts/pgserver.sh run)"; exit 77; }
server=$ORDERDESK_TEST_PG
route=${3:-direct}
[ "$route" = direct ] || [ -n "${ORDERDESK_TEST_POOLER:-}" ] || { echo "SKIP: no pooler in front of the test server"; exit 77; }
e2e_setup "$1" "$2"

database=e2e_$$_$RANDOM
psql -X -q "$server" -c "CREATE DATABASE $database" >/dev/null
trap 'psql -X -q "$server" -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null 2>&1 || true; e2e_cleanup' EXIT
address="$server dbname=$database"
"$E2E_SAMPLEDB" --to "Provider=PostgreSQL;Data Source=$address" --size 20:60 --seed 5 >/dev/null
! "$E2E_SAMPLEDB" --to "Provider=PostgreSQL;Data Source=$address" --size 1:1 >/dev/null 2>&1 ||
  e2e_fail "the sample generator wrote into tables already on the server"
for refused in "Provider=PostgreSQL;Data Source=$address password=s3cret" "Provider=PostgreSQL;password=s3cret;junk"; do
  if said=$("$E2E_SAMPLEDB" --to "$refused" --size 1:1 2>&1); then e2e_fail "the sample generator took a password"; fi
  [[ $said != *s3cret* ]] || e2e_fail "the sample generator repeated a password: $said"
done
program_address=$address
[ "$route" = direct ] || program_address="$ORDERDESK_TEST_POOLER dbname=$database"
mkdir -p "$XDG_CONFIG_HOME/orderdesk"
printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$program_address" >"$XDG_CONFIG_HOME/orderdesk/orderdesk.conf"

on_server() { psql -X -At "$address" -c "$1"; }
order=$(on_server 'SELECT min("訂單號碼") FROM "訂貨主檔"')  # the current row when the window opens
orders_left=$(on_server "SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" <> $order")
details_left=$(on_server "SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" <> $order")
[ "$(on_server "SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = $order")" -gt 0 ] ||
  e2e_fail "order $order of the sample has no details to remove"
[ ! -e "$E2E_DATABASE" ] || e2e_fail "a database file is there; the test would not show the server is used"

e2e_start_app
form1=$(e2e_wait_window Form1)
e2e_click_navigator "$form1" delete
confirmation=$(e2e_wait_window orderdesk)
e2e_key "$confirmation" Return
count_message=$(e2e_wait_window orderdesk "$confirmation")
e2e_key "$count_message" Return
e2e_wait_gone "$count_message"

[ "$(on_server 'SELECT count(*) FROM "訂貨主檔"')" = "$orders_left" ] || e2e_fail "the orders on the server are not the sample less order $order"
[ "$(on_server 'SELECT count(*) FROM "訂貨明細"')" = "$details_left" ] || e2e_fail "the details on the server are not the sample less order $order's"
[ ! -e "$E2E_DATABASE" ] || e2e_fail "the program wrote a database file"

e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
