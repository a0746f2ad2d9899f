# Deleting an order through the navigator: answered "No", the confirmation
# leaves everything as it was; confirmed, the order and exactly its detail
# rows go from the database file, and the count message says how many.
# The boxes are read as a screen reader reads them.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_start_accessibility
e2e_make_sample

order=10248  # the current row when the orders window opens
orders_left=$(e2e_rows 訂貨主檔 "訂單號碼 <> $order")
details_left=$(e2e_rows 訂貨明細 "訂單號碼 <> $order")
details=$(e2e_query "SELECT count(*) FROM 訂貨明細 WHERE 訂單號碼 = $order")
[ "$details" -gt 0 ] || e2e_fail "order $order of the sample has no details to remove"
sample=$(e2e_rows 訂貨主檔; e2e_rows 訂貨明細)

e2e_start_app
form1=$(e2e_wait_window Form1)
e2e_click_navigator "$form1" delete
confirmation=$(e2e_wait_window orderdesk)
e2e_expect_box confirmation "刪除這筆記錄？" "是(Y) 否(N)"
e2e_click_box_button "否(N)"
e2e_wait_gone "$confirmation"
# The next click is handled only once the refusal's handler has ended: a box
# it showed would be there instead of the new confirmation (it would hold the
# click back) or beside it, and what it wrote would be in the file.
e2e_click_navigator "$form1" delete
confirmation=$(e2e_wait_window orderdesk "$confirmation")
[ "$(e2e_visible_windows orderdesk | wc -l)" -eq 1 ] || e2e_fail "a box is shown after the delete was refused"
e2e_expect_box confirmation "刪除這筆記錄？" "是(Y) 否(N)"
[ "$(e2e_rows 訂貨主檔; e2e_rows 訂貨明細)" = "$sample" ] || e2e_fail "answering No changed the database file"

e2e_key "$confirmation" Return
count_message=$(e2e_wait_window orderdesk "$confirmation")
e2e_expect_box message "訂貨明細檔中有${details}筆資料已被同步刪除" "確定"
e2e_key "$count_message" Return
e2e_wait_gone "$count_message"

[ "$(e2e_rows 訂貨主檔)" = "$orders_left" ] || e2e_fail "the orders table is not the sample less order $order"
[ "$(e2e_rows 訂貨明細)" = "$details_left" ] || e2e_fail "the details table is not the sample less order $order's details"
[ -z "$(e2e_visible_windows orderdesk)" ] || e2e_fail "another box is shown after the count"

e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
