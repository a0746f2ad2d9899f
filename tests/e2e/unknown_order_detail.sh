# An order changed in the grid and left with the Down key is stored, which
# opens the details window. A detail row whose order number is in no order,
# typed into its grid and posted through its navigator, is refused with the
# check's message (read as a screen reader reads it, the box in the middle of
# the screen) and leaves the database
# file's details as they were. The same keys with a known order number then
# store the row, so the refusal is the check's.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_start_accessibility
e2e_make_sample

first_order=10248 known_order=10249 unknown_order=99999
new_product=$(e2e_query "WITH RECURSIVE p(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM p WHERE n < 77)
  SELECT min(n) FROM p WHERE n NOT IN (SELECT 產品編號 FROM 訂貨明細 WHERE 訂單號碼 = $known_order)")
details_before=$(e2e_rows 訂貨明細)

# A new detail row: its order number and product in the first two cells, posted by the navigator.
# Home: the grid keeps its current column for the new row.
enter_detail() {
  e2e_key "$form2" Insert Home
  e2e_type "$1"
  e2e_key "$form2" Tab
  e2e_type "$2"
  e2e_click_navigator "$form2" post
}

known_row_stored() {
  [ "$(e2e_query "SELECT count(*) FROM 訂貨明細 WHERE 訂單號碼 = $known_order AND 產品編號 = $new_product")" -eq 1 ]
}

e2e_start_app
form1=$(e2e_wait_window Form1)
# Leaving a changed order row stores it, which opens the details window: the first order's employee becomes 7.
e2e_key "$form1" Right Right
e2e_type 7
e2e_key "$form1" Down
form2=$(e2e_wait_window Form2)
[ "$(e2e_query "SELECT 員工編號 FROM 訂貨主檔 WHERE 訂單號碼 = $first_order")" = 7 ] ||
  e2e_fail "the edited order was not stored"

enter_detail $unknown_order $new_product
refusal=$(e2e_wait_window orderdesk)
e2e_expect_box message "訂貨主檔中沒有此訂單號碼﹐請查証" "確定"
e2e_expect_centred "$refusal"
e2e_key "$refusal" Return
e2e_wait_gone "$refusal"
[ "$(e2e_rows 訂貨明細)" = "$details_before" ] || e2e_fail "the refused detail row changed the details table"
e2e_viewable "$form2" || e2e_fail "the details window closed with the refusal"

enter_detail $known_order $new_product
e2e_until "the detail row of a known order was not stored" known_row_stored
[ -z "$(e2e_visible_windows orderdesk)" ] || e2e_fail "a box is shown after a detail row of a known order"
[ "$(e2e_rows 訂貨明細 "NOT (訂單號碼 = $known_order AND 產品編號 = $new_product)")" = "$details_before" ] ||
  e2e_fail "storing one detail row changed others"

e2e_close "$form2"
e2e_wait_gone "$form2"
e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
