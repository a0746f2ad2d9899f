# The real program on a database it cannot use: for each fault one error box
# saying what is wrong (read through the accessibility interface), no window,
# and exit code 1 once the box is dismissed.
# Arguments: the program, the sample generator, the folder for results.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/outcomes.sh"
faults=("file absent" "not a database" "truncated" "pages overwritten" "orders table missing"
        "details table missing" "locked by another program beyond the busy timeout")
# What the error box of each fault must say.
declare -A phrase=(["file absent"]="找不到資料庫檔案" ["not a database"]="不是資料庫檔案" ["truncated"]="已損毀"
                   ["pages overwritten"]="已損毀" ["orders table missing"]="沒有資料表 「訂貨主檔」"
                   ["details table missing"]="沒有資料表 「訂貨明細」"
                   ["locked by another program beyond the busy timeout"]="正被其他程式鎖定")
outcomes_begin "$3" startup "Faults at start (the real program)"
outcome_plan "${faults[@]}"
e2e_setup "$1" "$2"
e2e_start_accessibility
holder_pid=

release_lock() {
  [ -n "$holder_pid" ] || return 0
  kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=
}
trap 'release_lock; e2e_cleanup' EXIT

# Another program holds the file with BEGIN EXCLUSIVE until it is ended.
hold_lock() {
  local fifo="$E2E_DIR/holder.fifo"
  mkfifo "$fifo"
  sqlite3 -batch "$E2E_DATABASE" <"$fifo" >"$E2E_DIR/holder.out" &
  holder_pid=$!
  exec {holder_input}>"$fifo"
  echo "BEGIN EXCLUSIVE; SELECT 'held';" >&"$holder_input"
  e2e_until "the lock was not taken" grep -q held "$E2E_DIR/holder.out"
}

overwrite_pages() {
  head -c $((4096 * 4)) /dev/zero | tr '\0' '\245' |
    dd of="$E2E_DATABASE" bs=4096 seek=2 conv=notrunc status=none
}

damage() {
  case $1 in
  "file absent") rm -f "$E2E_DATABASE" ;;
  "not a database") printf 'Order list, exported 2024-01-02\n%.0s' {1..50} >"$E2E_DATABASE" ;;
  "truncated") truncate -s $(($(stat -c %s "$E2E_DATABASE") / 3)) "$E2E_DATABASE" ;;
  "pages overwritten") overwrite_pages ;;
  "orders table missing") e2e_query 'DROP TABLE "訂貨主檔"' ;;
  "details table missing") e2e_query 'DROP TABLE "訂貨明細"' ;;
  "locked by another program beyond the busy timeout") hold_lock ;;
  esac
}


for fault in "${faults[@]}"; do
  e2e_log "$fault"
  outcome_case "$fault"
  rm -f "$E2E_DATABASE"
  e2e_make_sample
  damage "$fault"
  e2e_start_app
  box=$(e2e_wait_window orderdesk)
  boxes=$(e2e_visible_windows orderdesk | wc -l)
  outcome_saw "boxes titled orderdesk: $boxes"
  [ "$boxes" -eq 1 ] || e2e_fail "$fault: $boxes boxes titled orderdesk"
  windows=$(e2e_visible_windows Form1)$(e2e_visible_windows Form2)
  outcome_saw "windows shown beside it: ${windows:+some}${windows:-none}"
  [ -z "$windows" ] || e2e_fail "$fault: a window is shown beside the error box"
  read_box=$(e2e_read_box) || e2e_fail "$fault: the box could not be read through the accessibility interface"
  outcome_saw "$(cut -f1 <<<"$read_box") box: $(cut -f2 <<<"$read_box")"
  [ "$(cut -f1 <<<"$read_box")" = error ] || e2e_fail "$fault: not an error box"
  [[ "$(cut -f2 <<<"$read_box")" == *"${phrase[$fault]}"* ]] || e2e_fail "$fault: the box does not say ${phrase[$fault]}"
  e2e_key "$box" Return
  e2e_expect_exit 1
  outcome_saw "exit code once it was dismissed: 1"
  release_lock
  outcome_ok
done
echo "PASS"
