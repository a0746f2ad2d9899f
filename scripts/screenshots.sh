#!/usr/bin/env bash
# Takes the README's pictures of both windows, on a fresh small sample under
# a private Xvfb, into docs/: on a light desktop, on a dark one, and at a
# scale factor of 2. The clerk's locale is Traditional Chinese (Taiwan).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh --tests
bash scripts/build.sh orderdesk orderdesk-sampledb

# A window is drawn a moment after it is mapped.
shoot() {
  sleep 1
  import -frame -window "$1" "png:$root/docs/$2.tmp"
  mv "$root/docs/$2.tmp" "$root/docs/$2"
}

# A desktop whose colour scheme is dark, as the toolkit's own desktop
# integration reads it from the user's settings.
dark_desktop() {
  export XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5
  cat >"$XDG_CONFIG_HOME/kdeglobals" <<'COLOURS'
[General]
widgetStyle=Fusion

[Colors:Window]
BackgroundNormal=42,46,50
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177

[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177

[Colors:View]
BackgroundNormal=27,30,32
BackgroundAlternate=35,38,41
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252

[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
COLOURS
}

# Both windows, named NAME-window SUFFIX.png; the details window shows only
# while an order is being stored.
shoot_both() (
  local suffix=$1 theme=$2 scale=$3
  source tests/e2e/lib.sh
  E2E_SCREEN=2800x2000x24
  e2e_setup "$root/build/app/orderdesk" "$root/build/tools/sampledb/orderdesk-sampledb"
  [ "$theme" = light ] || dark_desktop
  [ "$scale" = 1 ] || export QT_SCALE_FACTOR=$scale
  e2e_make_sample
  env LC_ALL=zh_TW.UTF-8 "$E2E_APP" >"$E2E_DIR/app.log" 2>&1 &
  E2E_APP_PID=$!
  local form1 form2
  form1=$(e2e_wait_window Form1)
  shoot "$form1" "orders-window$suffix.png"
  e2e_key "$form1" Right Right
  e2e_type 7
  e2e_click_navigator "$form1" post
  form2=$(e2e_wait_window Form2)
  shoot "$form2" "details-window$suffix.png"
  e2e_close "$form2"
  e2e_wait_gone "$form2"
  e2e_close "$form1"
  e2e_expect_exit 0
  echo "docs/orders-window$suffix.png and docs/details-window$suffix.png written"
)

# Both windows with the find bar open, a match found: NAME-window-findSUFFIX.png.
shoot_find() (
  local suffix=$1 theme=$2
  source tests/e2e/lib.sh
  E2E_SCREEN=2800x2000x24
  e2e_setup "$root/build/app/orderdesk" "$root/build/tools/sampledb/orderdesk-sampledb"
  [ "$theme" = light ] || dark_desktop
  e2e_make_sample
  env LC_ALL=zh_TW.UTF-8 "$E2E_APP" >"$E2E_DIR/app.log" 2>&1 &
  E2E_APP_PID=$!
  local form1 form2
  form1=$(e2e_wait_window Form1)
  e2e_key "$form1" ctrl+f
  e2e_type 10500
  e2e_key "$form1" Return
  shoot "$form1" "orders-window-find$suffix.png"
  e2e_key "$form1" Escape Right Right
  e2e_type 7
  e2e_click_navigator "$form1" post
  form2=$(e2e_wait_window Form2)
  e2e_key "$form2" ctrl+f
  e2e_type 10250
  e2e_key "$form2" Return
  shoot "$form2" "details-window-find$suffix.png"
  e2e_close "$form2"
  e2e_wait_gone "$form2"
  e2e_close "$form1"
  e2e_expect_exit 0
  echo "docs/orders-window-find$suffix.png and docs/details-window-find$suffix.png written"
)

# With "find", only the pictures with the find bar open.
if [ "${1:-}" != find ]; then
  shoot_both "" light 1
  shoot_both -dark dark 1
  shoot_both -2x light 2
fi
shoot_find "" light
shoot_find -dark dark
