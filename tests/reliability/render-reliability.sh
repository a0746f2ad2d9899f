#!/usr/bin/env bash
# Writes the reliability report from the TSV files the tests leave behind:
#   render-reliability.sh OUT.md RESULTS_DIR...
# Each line of a TSV is: area, case, what the program did, ok or FAILED.
# Where two folders hold a file of the same name, the first one wins.
set -euo pipefail
out=$1
shift

order=(badinput faults schema startup twousers twoprograms crashsafety owneronly sanitized fuzz)
declare -A chosen=()
files=()
add() {
  local file=$1 name
  name=$(basename "$file" .tsv)
  [ -z "${chosen[$name]:-}" ] || return 0
  chosen[$name]=$file
}
for dir in "$@"; do
  for file in "$dir"/*.tsv; do
    [ -e "$file" ] && add "$file"
  done
done
for name in "${order[@]}"; do
  [ -n "${chosen[$name]:-}" ] && files+=("${chosen[$name]}") && unset "chosen[$name]"
done
for name in $(printf '%s\n' "${!chosen[@]}" | sort); do files+=("${chosen[$name]}"); done
((${#files[@]})) || { echo "no results in $*" >&2; exit 1; }

{
  cat <<'EOF'
# Reliability

What the program did in each case of the reliability tests: bad input typed
into a field, faults of the file and the system, two people on one file, kills
while storing, and hardening. This file is generated from the tests' own
results by `tests/reliability/render-reliability.sh`; run the tests, then the
script, rather than editing it.

How a store is made safe against another copy of the program: the dataset's
`Post` begins a transaction with `BEGIN IMMEDIATE` (where the connection is not
in one already), runs `BeforePost` and the write inside it, and commits before
`AfterPost`; any exception rolls it back and leaves the row in its edit state.
So the details window's check of the order and the storing of the detail are
one step: another copy's delete of that order waits for it, or comes first and
the check refuses the detail. No lock is held while the user is asked
anything: every message box first rolls back a store still in that step, and
such a store takes the lock again for its write. The details window's check
asks the user only when it refuses the detail, so its check and its write
stay one step, and the other copy can read and write while that box is open.
EOF
  awk -F'\t' '
    {
      if ($1 != area) {
        area = $1
        printf "\n## %s\n\n| Case | What the program did | As required |\n|---|---|---|\n", area
      }
      verdict = $4 == "ok" ? "yes" : "**NO**"
      printf "| %s | %s | %s |\n", $2, $3, verdict
      total++
      if ($4 == "ok") passed++
    }
    END { printf "\n%d cases, %d as required.\n", total, passed }
  ' "${files[@]}"
} >"$out"
echo "wrote $out from ${#files[@]} result files"
