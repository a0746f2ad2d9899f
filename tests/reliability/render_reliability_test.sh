#!/usr/bin/env bash
# The report's verdicts come from what ran: rendered from a crafted run with
# failing, skipped, unfinished and unreached cases, each shows as such, and
# results of another run or commit are refused.
#   render_reliability_test.sh RENDERER
set -euo pipefail
renderer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ ! -f "$work/out.md" ] || cat "$work/out.md" >&2; exit 1; }
tab=$'\t'

begin_run() {  # folder id commit
  mkdir -p "$1"
  printf 'run\t%s\t%s\t2026-01-01T00:00:00Z\n' "$2" "$3" >"$1/run"
  touch -d '1 minute ago' "$1/run"
}

begin_run "$work/normal" run-A c0ffee
cat >"$work/normal/badinput.tsv" <<TSV
run${tab}run-A
Bad input${tab}kept${tab}stored; read back: 7${tab}qtest${tab}typed(kept)
Bad input${tab}broken${tab}stored; read back: 8${tab}qtest${tab}typed(broken)
Bad input${tab}no disk${tab}${tab}qtest${tab}typed(no disk)
Bad input${tab}lost${tab}stored${tab}qtest${tab}typed(lost)
TSV
cat >"$work/normal/badinput.tap" <<'TAP'
TAP version 13
# BadInputTest
ok 1 - initTestCase()
ok 2 - typed(kept)
not ok 3 - typed(broken)
  ---
  type: QCOMPARE
  message: Compared values are not the same
  wanted: 7 (expect)
  found: 8 (happened)
  at: BadInputTest::typed() (tst_badinput.cpp:205)
  file: tst_badinput.cpp
  line: 205
  ...
ok 4 - typed(no disk) # SKIP no small file system here
not ok 5 - other()
  ---
  # 'sameFile' returned FALSE. (the file differs)
  at: BadInputTest::other() (tst_badinput.cpp:99)
  ...
ok 6 - cleanupTestCase()
1..6
TAP
cat >"$work/normal/startup.tsv" <<TSV
run${tab}run-A
Faults at start${tab}absent${tab}${tab}planned${tab}
Faults at start${tab}locked${tab}${tab}planned${tab}
Faults at start${tab}damaged${tab}${tab}planned${tab}
Faults at start${tab}absent${tab}${tab}started${tab}
Faults at start${tab}absent${tab}boxes: 1${tab}ok${tab}
Faults at start${tab}locked${tab}${tab}started${tab}
Faults at start${tab}locked${tab}boxes: 2${tab}FAILED${tab}2 boxes titled orderdesk
TSV
begin_run "$work/sanitized" run-B c0ffee
cat >"$work/sanitized/sanitized.tsv" <<TSV
run${tab}run-B
Sanitizers${tab}tst_query${tab}passed; sanitizer logs: none${tab}ok${tab}
Sanitizers${tab}tst_grid${tab}still running${tab}started${tab}
TSV
# A suite whose QTest file ends before its plan: the program crashed.
cat >"$work/sanitized/crashsafety.tsv" <<TSV
run${tab}run-B
Crash safety${tab}kills${tab}12 stores${tab}qtest${tab}killed()
TSV
printf 'TAP version 13\n# CrashSafetyTest\nok 1 - initTestCase()\n' >"$work/sanitized/crashsafety.tap"

bash "$renderer" "$work/out.md" "$work/normal" "$work/sanitized" >/dev/null || fail "the renderer refused a consistent run"
expect() {
  grep -qxF -- "$1" "$work/out.md" || fail "no line: $1"
}
expect "| kept | stored; read back: 7 | yes |"
expect "| broken | stored; read back: 8 | **NO**: Compared values are not the same (found 8 (happened), wanted 7 (expect)) at BadInputTest::typed() (tst_badinput.cpp:205) |"
expect "| no disk | — | skipped: no small file system here |"
expect "| lost | stored | **NO**: QTest reported no result for typed(lost) |"
expect "| other | — | **NO**: 'sameFile' returned FALSE. (the file differs) at BadInputTest::other() (tst_badinput.cpp:99) |"
expect "| absent | boxes: 1 | yes |"
expect "| locked | boxes: 2 | **NO**: 2 boxes titled orderdesk |"
expect "| damaged | — | not run: the test stopped before this case |"
expect "| tst_query | passed; sanitizer logs: none | yes |"
expect "| tst_grid | still running | **NO**: the test stopped during this case (killed or timed out) |"
expect "| kills | 12 stores | **NO**: the test stopped before QTest reported killed() (crash or timeout) |"
expect "| the test as a whole | — | **NO**: it stopped before its end (crash or timeout) |"
expect "From commit c0ffee: runs run-A, run-B."
expect "12 cases: 3 as required, 7 not as required, 1 skipped, 1 not run."

refused() {  # what, then the renderer's folders
  local what=$1
  shift
  if bash "$renderer" "$work/refused.md" "$@" 2>"$work/refusal"; then fail "rendered $what"; fi
  [ ! -e "$work/refused.md" ] || fail "wrote a report from $what"
}
cp -r "$work/normal" "$work/stale"
begin_run "$work/stale" run-C c0ffee
touch "$work/stale/badinput.tap"
refused "results of an earlier run" "$work/stale"
grep -q 'badinput.tsv is from run run-A, not from run run-C' "$work/refusal" || fail "refusal says: $(cat "$work/refusal")"
cp -r "$work/normal" "$work/old-tap"
touch -d '2 minutes ago' "$work/old-tap/badinput.tap"
refused "a QTest file older than its run" "$work/old-tap"
begin_run "$work/other-commit" run-D decade
printf 'run\trun-D\n' >"$work/other-commit/fuzz.tsv"
refused "folders of two commits" "$work/normal" "$work/other-commit"
mkdir -p "$work/no-run" && cp "$work/normal/startup.tsv" "$work/no-run/"
refused "a folder of no run" "$work/no-run"
echo PASS
