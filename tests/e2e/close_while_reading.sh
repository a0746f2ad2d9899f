# With a database large enough that its rows are still coming in when the
# orders window shows, closing that window at once ends the program with
# exit code 0, leaving no lock on the file.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
"$E2E_SAMPLEDB" --size 50000:1000000 --seed 2 >/dev/null
[ -f "$E2E_DATABASE" ] || e2e_fail "the generator put no database at $E2E_DATABASE"

e2e_start_app
form1=$(e2e_wait_window Form1)
e2e_close "$form1"
e2e_expect_exit 0
[ -z "$(e2e_visible_windows orderdesk)" ] || e2e_fail "a box was shown on the way out"
# A write that waits for no one: a lock left behind would make it fail at once.
e2e_query "PRAGMA busy_timeout = 0; UPDATE \"訂貨主檔\" SET \"訂單號碼\" = \"訂單號碼\" WHERE \"訂單號碼\" = 10248;" >/dev/null ||
  e2e_fail "the database is still locked after the program ended"
echo "PASS"
