# The real program on a PostgreSQL server of the test's own, driven under
# Xvfb: the server stops while an order is edited, and the post says the
# connection is gone, keeps what was typed, and stores it once the server is
# back; a server restarted while the program stood idle is reconnected by
# the next post, which goes through at once.
# Arguments: the program, the sample generator, the folder for results.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/outcomes.sh"
pgserver=$(cd "$(dirname "$0")/../../scripts" && pwd)/pgserver.sh
outcomes_begin "$3" serveroutage "Faults of a PostgreSQL server (the real program)"
stopped="the server stops while an order is edited, then comes back"
restarted="the server restarts while the program stands idle"
outcome_plan "$stopped" "$restarted"
e2e_setup "$1" "$2"
e2e_start_accessibility
server_dir=$(mktemp -d)
trap 'e2e_cleanup; bash "$pgserver" stop "$server_dir" >/dev/null 2>&1 || true; rm -rf "$server_dir"' EXIT
address=$(bash "$pgserver" start "$server_dir")
"$E2E_SAMPLEDB" --to "Provider=PostgreSQL;Data Source=$address" --size 20:60 --seed 5 >/dev/null
mkdir -p "$XDG_CONFIG_HOME/orderdesk"
printf '[Database]\nConnectionString="Provider=PostgreSQL;Data Source=%s"\n' "$address" >"$XDG_CONFIG_HOME/orderdesk/orderdesk.conf"

on_server() { psql -X -At "$address" -c "$1"; }
first=$(on_server 'SELECT min("訂單號碼") FROM "訂貨主檔"')
employee_of() { on_server "SELECT \"員工編號\" FROM \"訂貨主檔\" WHERE \"訂單號碼\" = $1"; }
employee_is() { [ "$(employee_of "$1")" = "$2" ]; }
# The post of an order opens the details window; closing it goes back to the orders.
close_details() {
  local details
  details=$(e2e_wait_window Form2)
  e2e_close "$details"
  e2e_wait_gone "$details"
}

e2e_start_app
form1=$(e2e_wait_window Form1)

outcome_case "$stopped"
e2e_key "$form1" Right Right
e2e_type 7
bash "$pgserver" pause "$server_dir"
e2e_click_navigator "$form1" post
refusal=$(e2e_wait_window orderdesk)
box=$(e2e_read_box "$E2E_APP_PID") || e2e_fail "the refusal box could not be read"
outcome_saw "the post showed an error box: $(cut -f2 <<<"$box")"
# An error box with the server's own words behind its details button.
[[ "$(cut -f3 <<<"$box")" == "確定 "* ]] || e2e_fail "the refusal box has no OK button and details: $(cut -f3 <<<"$box")"
[[ "$(cut -f2 <<<"$box")" == *"連線已中斷"* ]] || e2e_fail "the box does not say the connection is gone"
e2e_key "$refusal" Return
e2e_wait_gone "$refusal"
bash "$pgserver" resume "$server_dir"
employee_is "$first" 7 && e2e_fail "the order was stored with the server stopped"
e2e_click_navigator "$form1" post
close_details
e2e_until "the post once the server was back did not store the row as typed" employee_is "$first" 7
outcome_saw "once the server was back, the next post stored employee $(employee_of "$first")"
outcome_ok

outcome_case "$restarted"
bash "$pgserver" pause "$server_dir"
bash "$pgserver" resume "$server_dir"
e2e_key "$form1" Down
second=$(on_server 'SELECT "訂單號碼" FROM "訂貨主檔" ORDER BY 1 OFFSET 1 LIMIT 1')
e2e_type 8
e2e_click_navigator "$form1" post
close_details
e2e_until "the post after the restart did not store the row" employee_is "$second" 8
[ -z "$(e2e_windows orderdesk --onlyvisible)" ] || e2e_fail "a box is open after the post"
outcome_saw "the post after the restart stored employee $(employee_of "$second"), with no box"
outcome_ok

e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
