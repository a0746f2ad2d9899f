#!/usr/bin/env bash
# Takes the README's pictures of both windows, on a fresh small sample under
# a private Xvfb, into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/build.sh
source tests/e2e/lib.sh
e2e_setup "$root/build/app/orderdesk" "$root/build/tools/sampledb/orderdesk-sampledb"
e2e_make_sample

# A window is drawn a moment after it is mapped.
shoot() {
  sleep 1
  import -frame -window "$1" "png:$root/docs/$2.tmp"
  mv "$root/docs/$2.tmp" "$root/docs/$2"
}

e2e_start_app
form1=$(e2e_wait_window Form1)
shoot "$form1" orders-window.png

# The details window shows only while an order is being stored.
e2e_key "$form1" Right Right
e2e_type 7
e2e_click_navigator "$form1" post
form2=$(e2e_wait_window Form2)
shoot "$form2" details-window.png

e2e_close "$form2"
e2e_wait_gone "$form2"
e2e_close "$form1"
e2e_expect_exit 0
echo "docs/orders-window.png and docs/details-window.png written"
