# Two copies of the real program on one database, driven under Xvfb:
# a cell changed in both is stored by the first and refused for the second,
# which is offered both versions and takes the first's; after a refresh the
# second stores its change over what it now sees; changed once more
# meanwhile, the second stores its own over it from the same offer; an
# order one copy deleted cannot get a detail row from the other; an order
# cannot be renumbered away from a detail the other copy has just stored.
# Arguments: the program, the sample generator, "postgresql" for the
# suite's database server (through the configuration file) instead of the
# file, the folder for results.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/outcomes.sh"
engine=sqlite
[ $# -lt 4 ] || engine=$3
results=${!#}
where="the file"
if [ "$engine" = postgresql ]; then
  [ -n "${ORDERDESK_TEST_PG:-}" ] || { echo "SKIP: no test server (run through scripts/pgserver.sh run)"; exit 77; }
  where="the server"
  outcomes_begin "$results" twoprograms_server "Two people, one PostgreSQL server (two copies of the real program)"
else
  outcomes_begin "$results" twoprograms "Two people, one file (two copies of the real program)"
fi
same_cell="the same cell changed in both copies"
after_refresh="the second copy refreshes and changes the cell again"
store_mine="the cell changed meanwhile once more, the second copy stores its own over it"
deleted_order="a detail typed in one copy for an order the other copy deleted"
renumbered="an order renumbered in one copy after the other stored its first detail"
both_closed="both copies closed"
outcome_plan "$same_cell" "$after_refresh" "$store_mine" "$deleted_order" "$renumbered" "$both_closed"
e2e_setup "$1" "$2"
e2e_start_accessibility
second_pid=
database=
trap '[ -z "$second_pid" ] || kill "$second_pid" 2>/dev/null || true; e2e_cleanup
      [ -z "$database" ] || psql -X -q "$ORDERDESK_TEST_PG" -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null 2>&1 || true' EXIT
if [ "$engine" = postgresql ]; then
  database=twoprograms_$$_$RANDOM
  psql -X -q "$ORDERDESK_TEST_PG" -c "CREATE DATABASE $database" >/dev/null
  address="$ORDERDESK_TEST_PG dbname=$database"
  "$E2E_SAMPLEDB" --to "Provider=PostgreSQL;Data Source=$address" --size small --seed 1 >/dev/null
  mkdir -p "$XDG_CONFIG_HOME/orderdesk"
  printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$address" >"$XDG_CONFIG_HOME/orderdesk/orderdesk.conf"
  e2e_query() { psql -X -At "$address" -c "$1"; }
else
  e2e_make_sample
fi

employee() { e2e_query "SELECT 員工編號 FROM 訂貨主檔 WHERE 訂單號碼 = 10248"; }
employee_is() { [ "$(employee)" = "$1" ]; }
order_gone() { [ "$(e2e_query "SELECT count(*) FROM 訂貨主檔 WHERE 訂單號碼 = 10250")" -eq 0 ]; }

e2e_start_app
first=$(e2e_wait_window Form1)
"$E2E_APP" >"$E2E_DIR/second.log" 2>&1 &
second_pid=$!
second=$(e2e_wait_window Form1 "$first")

# Both read 10248 before either stores; the first copy stores its employee.
outcome_case "$same_cell"
e2e_key "$first" Right Right
e2e_type 7
e2e_click_navigator "$first" post
first_details=$(e2e_wait_window Form2)
e2e_until "the first copy's change was not stored" employee_is 7
outcome_saw "the first copy stored employee 7 and opened its details window"

e2e_key "$second" Right Right
e2e_type 9
e2e_click_navigator "$second" post
refusal=$(e2e_wait_window orderdesk)
box=$(e2e_read_box "$second_pid") || e2e_fail "the second copy's box could not be read"
outcome_saw "the second copy's post showed: $(cut -f1 <<<"$box") box: $(cut -f2 <<<"$box") [$(cut -f3 <<<"$box")]"
[ "$(cut -f1 <<<"$box")" = choice ] || e2e_fail "the second copy's refusal offers no choice: $box"
grep -q "員工編號：您的「9」，資料庫中的「7」" <<<"$box" || e2e_fail "the box does not show both versions: $box"
e2e_click_box_button "採用資料庫的(T)" "$second_pid"
e2e_wait_gone "$refusal"
employee_is 7 || e2e_fail "the second copy overwrote the first copy's change: $(employee)"
outcome_saw "$where holds employee $(employee)"
[ -z "$(e2e_windows Form2 --onlyvisible | grep -vx "$first_details")" ] || e2e_fail "the refused post opened the second copy's details window"
outcome_saw "the second copy's details window stayed closed"
outcome_ok

outcome_case "$after_refresh"
e2e_click_navigator "$second" cancel
e2e_click_navigator "$second" refresh
e2e_key "$second" Home Right Right
e2e_type 9
e2e_click_navigator "$second" post
second_details=$(e2e_wait_window Form2 "$first_details")
e2e_until "the second copy's change after a refresh was not stored" employee_is 9
outcome_saw "the second copy's post opened its details window; $where holds employee $(employee)"
e2e_close "$second_details"
e2e_wait_gone "$second_details"
outcome_ok

# Another program stores the cell while the second copy types into it.
outcome_case "$store_mine"
e2e_query "UPDATE 訂貨主檔 SET 員工編號 = 3 WHERE 訂單號碼 = 10248" >/dev/null
e2e_key "$second" Home Right Right
e2e_type 4
e2e_key "$second" ctrl+s
refusal=$(e2e_wait_window orderdesk)
box=$(e2e_read_box "$second_pid") || e2e_fail "the second copy's box could not be read"
outcome_saw "the second copy's store showed: $(cut -f1 <<<"$box") box: $(cut -f2 <<<"$box")"
grep -q "員工編號：您的「4」，資料庫中的「3」" <<<"$box" || e2e_fail "the box does not show both versions: $box"
e2e_click_box_button "以我的覆蓋(S)" "$second_pid"
second_details=$(e2e_wait_window Form2 "$first_details")
e2e_until "the second copy's own value was not stored over the other's" employee_is 4
outcome_saw "the second copy's store opened its details window; $where holds employee $(employee)"
e2e_close "$second_details"
e2e_wait_gone "$second_details"
outcome_ok

# The second copy deletes order 10250 while the first copy's details window is open.
outcome_case "$deleted_order"
details_10250=$(e2e_query "SELECT count(*) FROM 訂貨明細 WHERE 訂單號碼 = 10250")
e2e_key "$second" Down Down
e2e_click_navigator "$second" delete
confirmation=$(e2e_wait_window orderdesk)
e2e_key "$confirmation" Return
count_message=$(e2e_wait_window orderdesk "$confirmation")
e2e_expect_box message "訂貨明細檔中有${details_10250}筆資料已被同步刪除" "確定" "$second_pid"
e2e_key "$count_message" Return
e2e_wait_gone "$count_message"
e2e_until "the second copy did not delete order 10250" order_gone
outcome_saw "the second copy deleted order 10250"

e2e_key "$first_details" Insert Home
e2e_type 10250
e2e_key "$first_details" Tab
e2e_type 77
e2e_click_navigator "$first_details" post
refusal=$(e2e_wait_window orderdesk)
e2e_expect_box message "訂貨主檔中沒有此訂單號碼﹐請查証" "確定"
outcome_saw "the first copy's post of a detail for it showed: $E2E_BOX"
e2e_key "$refusal" Return
e2e_wait_gone "$refusal"
orphans=$(e2e_query "SELECT count(*) FROM 訂貨明細 WHERE 訂單號碼 NOT IN (SELECT 訂單號碼 FROM 訂貨主檔)")
outcome_saw "detail rows without an order: $orphans"
[ "$orphans" -eq 0 ] || e2e_fail "$orphans detail rows without an order"
outcome_ok

# Order 10253 has no details in the sample; the first copy stores one while
# the second copy, which read the orders before, changes the order's number.
outcome_case "$renumbered"
lone=10253
count_of() { e2e_query "SELECT count(*) FROM $1 WHERE 訂單號碼 = $2"; }
[ "$(count_of 訂貨明細 $lone)" -eq 0 ] || e2e_fail "order $lone of the sample already has details"
e2e_key "$first_details" Insert Home
e2e_type $lone
e2e_key "$first_details" Tab
e2e_type 77
e2e_click_navigator "$first_details" post
lone_detail_stored() { [ "$(count_of 訂貨明細 $lone)" = 1 ]; }
e2e_until "the first copy's detail for order $lone was not stored" lone_detail_stored
outcome_saw "the first copy stored a detail for order $lone"

before=$(e2e_query "SELECT count(*) FROM 訂貨主檔 WHERE 訂單號碼 < $lone")
e2e_key "$second" ctrl+Home
for ((row = 0; row < before; row++)); do e2e_key "$second" Down; done
e2e_type 10100
e2e_click_navigator "$second" post
refusal=$(e2e_wait_window orderdesk)
box=$(e2e_read_box "$second_pid") || e2e_fail "the second copy's box could not be read"
outcome_saw "the second copy's post showed: $(cut -f1 <<<"$box") box: $(cut -f2 <<<"$box")"
[[ "$(cut -f2 <<<"$box")" == *"$lone"*"10100"*"1 筆資料屬於 $lone"* ]] || e2e_fail "the refusal does not name order $lone, 10100 and its 1 detail row"
e2e_key "$refusal" Return
e2e_wait_gone "$refusal"
[ "$(count_of 訂貨主檔 $lone)" -eq 1 ] && [ "$(count_of 訂貨主檔 10100)" -eq 0 ] ||
  e2e_fail "order $lone was renumbered in $where"
orphans=$(e2e_query "SELECT count(*) FROM 訂貨明細 WHERE 訂單號碼 NOT IN (SELECT 訂單號碼 FROM 訂貨主檔)")
outcome_saw "$where still holds order $lone and no 10100; detail rows without an order: $orphans"
[ "$orphans" -eq 0 ] || e2e_fail "$orphans detail rows without an order"
e2e_click_navigator "$second" cancel
outcome_ok

outcome_case "$both_closed"
e2e_close "$first_details"
e2e_wait_gone "$first_details"
e2e_close "$second"
e2e_close "$first"
e2e_expect_exit 0
outcome_saw "the first: exit code 0"
e2e_until "the second copy did not end" bash -c "! kill -0 $second_pid 2>/dev/null"
code=0
wait "$second_pid" || code=$?
second_pid=
outcome_saw "the second: exit code $code"
[ "$code" -eq 0 ] || e2e_fail "the second copy ended with exit code $code"
outcome_ok
echo "PASS"
