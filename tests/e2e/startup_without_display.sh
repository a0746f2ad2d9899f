#!/usr/bin/env bash
# Without any display the program says so in one line and ends with exit code 1.
set -uo pipefail
app=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" 2>"$err" >/dev/null
code=$?
cat "$err" >&2
[ "$code" -eq 1 ] || { echo "FAIL: exit code $code, expected 1" >&2; exit 1; }
[ "$(wc -l <"$err")" -eq 1 ] || { echo "FAIL: expected one line on standard error" >&2; exit 1; }
grep -q 'graphical session' "$err" || { echo "FAIL: the line does not say what is missing" >&2; exit 1; }
