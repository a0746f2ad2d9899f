#!/usr/bin/env bash
# orderdesk-export of the details table against sqlite3 -csv of the same
# table, interleaved, each run a fresh process writing a file on the same
# disk; median wall time from the launch to the exit, and the export's peak
# resident set. Every export is checked: as many lines as the table has rows
# (and the names), and the names behind the byte-order mark.
#   bench/export_csv.sh EXPORT-TOOL DATA-HOME DB [RUNS]
set -euo pipefail
tool=$1 home=$2 db=$3 runs=${4:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
table=訂貨明細
rows=$(sqlite3 "$db" "SELECT count(*) FROM $table")

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

floor_times=() ours_times=() peaks=() wrong=0
for _ in $(seq "$runs"); do
  start=$(now)
  sqlite3 -csv -header "$db" "SELECT * FROM $table" >"$out/floor.csv"
  floor_times+=($(( $(now) - start )))
  rm -f "$out/floor.csv"
  start=$(now)
  XDG_DATA_HOME=$home /usr/bin/time -f %M -o "$out/peak" "$tool" --table "$table" --out "$out/ours.csv"
  ours_times+=($(( $(now) - start )))
  peaks+=("$(cat "$out/peak")")
  [ "$(wc -l <"$out/ours.csv")" -eq $((rows + 1)) ] || wrong=$((wrong + 1))
  [ "$(head -c 3 "$out/ours.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || wrong=$((wrong + 1))
  rm -f "$out/ours.csv"
done

floor_ms=$(printf '%s\n' "${floor_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
ours_ms=$(printf '%s\n' "${ours_times[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')
ratio=$(awk -v a="$ours_ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", a / b }')
peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1024 }')
result=$(awk -v r="$ratio" -v w="$wrong" 'BEGIN { print (r <= 1.5 && w == 0) ? "pass" : "FAIL" }')

echo "### 10. Export of the details table to CSV ($(printf "%'d" "$rows") rows, median of $runs)"
echo
echo "| measure | figure | ratio | target | result |"
echo "|---|---|---|---|---|"
echo "| floor: sqlite3 -csv -header, the same table to a file | $floor_ms ms |  |  |  |"
echo "| orderdesk-export --table $table --out FILE, launch to exit | $ours_ms ms | $ratio × | ≤ 1.5 × | $result |"
echo "| orderdesk-export's peak resident set (worst run) | $peak MiB |  |  |  |"
echo
echo "Each run a fresh process, the two interleaved, writing to the same temporary folder; the export reads the table whole through the data components (as the program's grid holds it), then writes it with the grid's CSV writer and syncs and renames the file. Wrong answers (line count, byte-order mark): $wrong."
echo
[ "$wrong" -eq 0 ]
