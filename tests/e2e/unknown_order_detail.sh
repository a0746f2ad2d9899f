# A detail row whose order number is in no order, typed into the details
# window's grid and posted through its navigator, is refused with a message
# and leaves the database file's details as they were.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_make_sample

unknown_order=99999
details_before=$(e2e_rows 訂貨明細)

e2e_start_app
form1=$(e2e_wait_window Form1)
# Storing an order opens the details window: change the first order's employee and post it.
e2e_key "$form1" Right Right
e2e_type 7
e2e_click_navigator "$form1" post
form2=$(e2e_wait_window Form2)

e2e_key "$form2" Insert
e2e_type $unknown_order
e2e_key "$form2" Tab
e2e_type 1
e2e_click_navigator "$form2" post
refusal=$(e2e_wait_window orderdesk)
e2e_key "$refusal" Return
e2e_wait_gone "$refusal"

[ "$(e2e_rows 訂貨明細)" = "$details_before" ] || e2e_fail "the details table changed"
[ -z "$(e2e_visible_windows orderdesk)" ] || e2e_fail "a further box is shown after the refusal"
e2e_viewable "$form2" || e2e_fail "the details window closed with the refusal"

e2e_close "$form2"
e2e_wait_gone "$form2"
e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
