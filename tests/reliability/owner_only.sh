# The sample database holds customers' names and addresses: the generator
# makes every folder it creates and the file readable by their owner only,
# whatever the umask, and leaves no other copy behind.
# Arguments: the sample generator, the folder for results.
set -euo pipefail
generator=$1
source "$(dirname "$0")/outcomes.sh"
outcomes_begin "$2" owneronly Hardening
home=$(mktemp -d)
trap 'outcomes_end; rm -rf "$home"' EXIT

check() {
  local name=$1 expected=$2 actual=$3
  outcome_case "$name"
  outcome_saw "found: $actual"
  if [ "$actual" = "$expected" ]; then
    outcome_ok
  else
    outcome_failed "expected: $expected"
    echo "FAIL: $name: found $actual, expected $expected" >&2
    exit 1
  fi
}

for mask in 000 022; do
  data="$home/data-$mask"
  mkdir -p "$data"
  (umask "$mask" && XDG_DATA_HOME=$data "$generator" --size small --seed 3 >/dev/null)
  database="$data/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"
  folders=()
  folder=$(dirname "$database")
  while [ "$folder" != "$data" ]; do
    folders=("$folder" "${folders[@]}")
    folder=$(dirname "$folder")
  done
  check "sample at the program's place, umask $mask: each new folder, then the file" \
    "$(printf '700 %.0s' "${folders[@]}")600" "$(stat -c %a "${folders[@]}" "$database" | xargs)"
  check "sample at the program's place, umask $mask: files beside the database" \
    "Northwind.mdb" "$(ls -A "$(dirname "$database")" | xargs)"
done
echo "PASS"
