# Export from the orders window through the desktop's file dialog: a new
# file holds every row; choosing an existing file asks first, No leaves it
# as it was, Yes replaces it whole.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_make_sample
out=$E2E_DIR/orders.csv
orders=$(e2e_query "SELECT count(*) FROM 訂貨主檔")

# Ctrl+Shift+E, the path typed into the dialog's name field, Enter.
export_to() {
  e2e_key "$form1" ctrl+shift+e
  dialog=$(e2e_wait_window "匯出成 CSV 檔")
  e2e_key "$dialog" ctrl+a
  e2e_type "$out"
  e2e_key "$dialog" Return
}

e2e_start_app
form1=$(e2e_wait_window Form1)
export_to
e2e_wait_gone "$dialog"
e2e_until "no file was written" test -s "$out"
[ "$(wc -l <"$out")" -eq $((orders + 1)) ] || e2e_fail "the file holds $(wc -l <"$out") lines for $orders orders"
[ "$(head -c 3 "$out" | od -An -tx1 | tr -d ' ')" = efbbbf ] || e2e_fail "the file has no byte-order mark"

echo "kept" >"$out"
export_to
question=$(e2e_wait_window "匯出成 CSV 檔" "$dialog")
e2e_key "$question" Escape
e2e_wait_gone "$question"
e2e_key "$dialog" Escape
e2e_wait_gone "$dialog"
[ "$(cat "$out")" = kept ] || e2e_fail "answering No changed the file"

export_to
question=$(e2e_wait_window "匯出成 CSV 檔" "$dialog")
e2e_key "$question" alt+y
e2e_wait_gone "$dialog"
e2e_until "the file was not replaced" test "$(wc -l <"$out")" -eq $((orders + 1))
[ -z "$(e2e_visible_windows orderdesk)" ] || e2e_fail "a box is shown after the exports"

e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
