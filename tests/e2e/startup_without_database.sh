# With no database file the program shows one error box, read as a screen
# reader reads it: the error's own sentence naming the file and the commands
# that make the sample and bring a Jet file there, in the middle of the
# screen, and no window; it creates no file, and ends with exit code 1 once
# the box is dismissed. The sample's command, as the box gives it, makes the
# database the program then opens.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_start_accessibility

e2e_start_app
box=$(e2e_wait_window orderdesk)
[ "$(e2e_visible_windows orderdesk | wc -l)" -eq 1 ] || e2e_fail "more than one box titled orderdesk"
[ -z "$(e2e_windows Form1)" ] || e2e_fail "a Form1 window exists beside the error box"
[ -z "$(e2e_windows Form2)" ] || e2e_fail "a Form2 window exists beside the error box"
word="'$E2E_DATABASE'"
sample_command="orderdesk-sampledb --out $word"
e2e_expect_box error "找不到資料庫檔案 「$E2E_DATABASE」。 要建立範例資料庫，請在終端機執行： $sample_command 要匯入 Jet 資料庫檔案（.mdb 或 .accdb），請執行： orderdesk-import 檔案.mdb --out $word" "確定"
e2e_expect_centred "$box"

e2e_key "$box" Return
e2e_expect_exit 1
[ ! -e "$E2E_DATABASE" ] || e2e_fail "the failed start created $E2E_DATABASE"

PATH=$(dirname "$E2E_SAMPLEDB"):$PATH bash -c "$sample_command" >/dev/null || e2e_fail "the box's command failed: $sample_command"
e2e_start_app
form1=$(e2e_wait_window Form1)
e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
