# With no database file the program shows one error box, read as a screen
# reader reads it: the error's own sentence naming the file, in the middle
# of the screen, and no window;
# it creates no file, and ends with exit code 1 once the box is dismissed.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_start_accessibility

e2e_start_app
box=$(e2e_wait_window orderdesk)
[ "$(e2e_visible_windows orderdesk | wc -l)" -eq 1 ] || e2e_fail "more than one box titled orderdesk"
[ -z "$(e2e_windows Form1)" ] || e2e_fail "a Form1 window exists beside the error box"
[ -z "$(e2e_windows Form2)" ] || e2e_fail "a Form2 window exists beside the error box"
e2e_expect_box error "找不到資料庫檔案 「$E2E_DATABASE」。" "確定"
e2e_expect_centred "$box"

e2e_key "$box" Return
e2e_expect_exit 1
[ ! -e "$E2E_DATABASE" ] || e2e_fail "the failed start created $E2E_DATABASE"
echo "PASS"
