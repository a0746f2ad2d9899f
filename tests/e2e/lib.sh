# Shared by the end-to-end tests. Source it, then call e2e_setup APP SAMPLEDB:
# a private X display with a window manager (so windows get frames and the
# close request of a real desktop), a private data folder, and on exit the
# program, the window manager and the display ended and the folder removed.

set -euo pipefail

E2E_TIMEOUT=${E2E_TIMEOUT:-20}
E2E_APP_PID=
E2E_WM_PID=
E2E_XVFB_PID=
E2E_BUS_PID=
E2E_A11Y_PID=
E2E_DIR=
E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

e2e_log() { echo "-- $*" >&2; }

# With E2E_FAILURE_SCREENSHOT=file.png set, a failure leaves a picture of the screen there.
e2e_fail() {
  echo "FAIL: $*" >&2
  ! declare -F outcome_failed >/dev/null || outcome_failed "$*"
  if [ -n "${E2E_FAILURE_SCREENSHOT:-}" ] && [ -n "${DISPLAY:-}" ]; then
    import -window root "png:$E2E_FAILURE_SCREENSHOT" 2>/dev/null || true
  fi
  if [ -s "$E2E_DIR/app.log" ]; then
    echo "program output:" >&2
    cat "$E2E_DIR/app.log" >&2
  fi
  exit 1
}

e2e_cleanup() {
  local pid
  ! declare -F outcomes_end >/dev/null || outcomes_end
  for pid in $E2E_APP_PID $E2E_A11Y_PID $E2E_BUS_PID $E2E_WM_PID $E2E_XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$E2E_DIR" ] || rm -rf "$E2E_DIR"
}

# Runs a condition every tenth of a second until it holds; false after the timeout.
e2e_poll() {
  local deadline=$((SECONDS + E2E_TIMEOUT))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

e2e_until() {
  local message=$1
  shift
  e2e_poll "$@" || e2e_fail "$message (after ${E2E_TIMEOUT} s)"
}

e2e_private_environment() {
  export HOME=$E2E_DIR/home
  export XDG_DATA_HOME=$E2E_DIR/data XDG_CONFIG_HOME=$E2E_DIR/config XDG_CONFIG_DIRS=$E2E_DIR/system-config
  export XDG_CACHE_HOME=$E2E_DIR/cache XDG_RUNTIME_DIR=$E2E_DIR/runtime
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export QT_QPA_PLATFORM=xcb
  unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_FONT_DPI
  # Where the program's connection string puts its database under this data folder.
  E2E_DATABASE="$XDG_DATA_HOME/orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb"
}

# Xvfb picks a free display itself and writes its number once it accepts clients.
e2e_start_display() {
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$E2E_DIR/display" 2>"$E2E_DIR/xvfb.log" &
  E2E_XVFB_PID=$!
  e2e_until "Xvfb did not start" test -s "$E2E_DIR/display"
  export DISPLAY=":$(head -n 1 "$E2E_DIR/display")"
}

e2e_window_manager_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

e2e_window_manager_started_or_ended() { e2e_window_manager_running || ! kill -0 "$E2E_WM_PID" 2>/dev/null; }

# A window manager that ended before it took the display is started once more;
# a failure shows what it said.
e2e_start_window_manager() {
  local attempt
  for attempt in 1 2; do
    openbox --sm-disable >>"$E2E_DIR/wm.log" 2>&1 &
    E2E_WM_PID=$!
    e2e_poll e2e_window_manager_started_or_ended || break
    e2e_window_manager_running && return 0
  done
  e2e_fail "the window manager did not start (after ${E2E_TIMEOUT} s): $(tail -n 5 "$E2E_DIR/wm.log" | tr '\n' ' ')"
}

# A session bus of the test's own with the accessibility bus on it: programs
# started afterwards publish their windows there, and tests read their boxes
# as a screen reader does.
e2e_start_accessibility() {
  dbus-daemon --session --fork --print-address=1 --print-pid=2 >"$E2E_DIR/bus.address" 2>"$E2E_DIR/bus.pid"
  E2E_BUS_PID=$(cat "$E2E_DIR/bus.pid")
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$E2E_DIR/bus.address")
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_DIR/a11y.log" 2>&1 &
  E2E_A11Y_PID=$!
  e2e_until "the accessibility bus did not start" \
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

e2e_setup() {
  E2E_APP=$1
  E2E_SAMPLEDB=$2
  E2E_DIR=$(mktemp -d)
  trap e2e_cleanup EXIT
  e2e_private_environment
  e2e_start_display
  e2e_start_window_manager
}

# The small sample, created where the program looks, the way the run command does.
e2e_make_sample() {
  "$E2E_SAMPLEDB" --if-absent --size small --seed "${1:-1}" >/dev/null
  [ -f "$E2E_DATABASE" ] || e2e_fail "the generator put no database at $E2E_DATABASE"
}

e2e_start_app() {
  "$E2E_APP" >"$E2E_DIR/app.log" 2>&1 &
  E2E_APP_PID=$!
}

e2e_app_running() { kill -0 "$E2E_APP_PID" 2>/dev/null; }
e2e_app_ended() { ! e2e_app_running; }

# Waits for the program to end and checks its exit code. Not in a $(...):
# only this shell can collect its child's exit code.
e2e_expect_exit() {
  e2e_until "the program did not end" e2e_app_ended
  local code=0
  wait "$E2E_APP_PID" || code=$?
  E2E_APP_PID=
  [ "$code" -eq "$1" ] || e2e_fail "exit code $code, expected $1"
}

# The ids of the windows titled exactly NAME; extra arguments go to xdotool search.
e2e_windows() {
  local name=$1
  shift
  xdotool search "$@" --name "^${name}\$" 2>/dev/null || true
}

e2e_visible_windows() { e2e_windows "$1" --onlyvisible; }

# Waits for a visible window titled NAME other than the ids given after it; prints its id.
e2e_wait_window() {
  local name=$1 deadline=$((SECONDS + E2E_TIMEOUT)) id
  shift
  while ((SECONDS < deadline)); do
    e2e_app_running || e2e_fail "the program ended while waiting for window \"$name\""
    for id in $(e2e_visible_windows "$name"); do
      [[ " $* " == *" $id "* ]] || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  e2e_fail "no window \"$name\" appeared"
}

e2e_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
e2e_not_viewable() { ! e2e_viewable "$1"; }

e2e_wait_gone() {
  e2e_until "window $1 is still shown" e2e_not_viewable "$1"
}

# Keys go through the X server's input, to the window given focus first.
e2e_key() {
  local window=$1
  shift
  # --sync waits for the window manager; never longer than a few seconds.
  timeout 5 xdotool windowactivate --sync "$window" 2>/dev/null ||
    timeout 5 xdotool windowfocus --sync "$window" || e2e_fail "cannot give window $window the focus"
  timeout 10 xdotool key --clearmodifiers --delay 50 "$@" || e2e_fail "cannot press $*"
}

e2e_type() {
  timeout 10 xdotool type --clearmodifiers --delay 50 "$1" || e2e_fail "cannot type $1"
}

# Client size "WIDTH HEIGHT" of a window, without the frame.
e2e_client_size() {
  xwininfo -id "$1" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w, h}'
}

e2e_geometry_now() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4}
                           /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print x, y, w, h}'
}

# Client "LEFT TOP WIDTH HEIGHT" of a window on the screen, once it holds
# still: a window just mapped is still being framed and resized by the window
# manager, and a click aimed at its first geometry can land outside it.
e2e_client_geometry() {
  local deadline=$((SECONDS + E2E_TIMEOUT)) before now
  before=$(e2e_geometry_now "$1")
  while ((SECONDS < deadline)); do
    sleep 0.15
    now=$(e2e_geometry_now "$1")
    [ "$now" != "$before" ] || { echo "$now"; return 0; }
    before=$now
  done
  e2e_fail "window $1 did not hold still"
}

# Frame "LEFT RIGHT TOP BOTTOM" the window manager drew around a window.
e2e_frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','
}

# Fails unless the window, frame included, sits in the middle of the screen
# on both axes (to a pixel of rounding); polls, as the frame comes late.
e2e_frame_centre_offset() {
  local left top width height frame_left frame_right frame_top frame_bottom screen_width screen_height
  read -r left top width height < <(e2e_client_geometry "$1")
  read -r frame_left frame_right frame_top frame_bottom < <(e2e_frame_extents "$1")
  read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
  local outer_left=$((left - ${frame_left:-0})) outer_top=$((top - ${frame_top:-0}))
  local outer_width=$((width + ${frame_left:-0} + ${frame_right:-0})) outer_height=$((height + ${frame_top:-0} + ${frame_bottom:-0}))
  echo "$((2 * outer_left + outer_width - screen_width)) $((2 * outer_top + outer_height - screen_height))"
}
e2e_centred() {
  local dx dy
  read -r dx dy < <(e2e_frame_centre_offset "$1")
  ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2))
}
e2e_expect_centred() {
  e2e_poll e2e_centred "$1" ||
    e2e_fail "window $1 is off the screen's centre by (twice) $(e2e_frame_centre_offset "$1") pixels"
}

e2e_outer_size() {
  local width height left right top bottom
  read -r width height < <(e2e_client_size "$1")
  read -r left right top bottom < <(e2e_frame_extents "$1")
  echo "$((width + ${left:-0} + ${right:-0})) $((height + ${top:-0} + ${bottom:-0}))"
}

# The navigator fills the window's bottom 25 pixels with ten buttons of equal
# width: first, prior, next, last, insert, delete, edit, post, cancel, refresh.
declare -A E2E_NAVIGATOR=([first]=0 [prior]=1 [next]=2 [last]=3 [insert]=4 [delete]=5 [edit]=6 [post]=7 [cancel]=8 [refresh]=9)

# The server takes the move and the click in order, so no --sync is needed
# (which can wait forever on a move the server has already made).
e2e_click_navigator() {
  local window=$1 button=${E2E_NAVIGATOR[$2]} left top width height
  read -r left top width height < <(e2e_client_geometry "$window")
  timeout 10 xdotool mousemove $((left + width * (2 * button + 1) / 20)) $((top + height - 12)) click 1 ||
    e2e_fail "cannot click the navigator's $2 button"
}

# The box a program shows, as "KIND<tab>TEXT<tab>BUTTONS" (see boxes.py);
# the program started last unless a process id is given. False when none
# could be read before the timeout.
e2e_read_box() {
  local pid=${1:-$E2E_APP_PID} deadline=$((SECONDS + E2E_TIMEOUT)) box
  while ((SECONDS < deadline)); do
    box=$(timeout 10 /usr/bin/python3 "$E2E_LIB_DIR/boxes.py" "$pid" 2>/dev/null | head -n 1 || true)
    [ -z "$box" ] || { echo "$box"; return 0; }
    sleep 0.2
  done
  return 1
}

# Fails unless the box shown is of KIND, with exactly TEXT and BUTTONS
# (their names, a space between); E2E_BOX then holds "KIND: TEXT".
e2e_expect_box() {
  local kind=$1 text=$2 buttons=$3 pid=${4:-$E2E_APP_PID} box
  box=$(e2e_read_box "$pid") || e2e_fail "no box of process $pid could be read through the accessibility interface"
  E2E_BOX="$(cut -f1 <<<"$box") box: $(cut -f2 <<<"$box")"
  [ "$box" = "$kind"$'\t'"$text"$'\t'"$buttons" ] ||
    e2e_fail "the box read: $(tr '\t' '|' <<<"$box"); expected: $kind|$text|$buttons"
}

# Clicks the button LABEL of the box a program shows, where the accessibility interface places it.
e2e_click_box_button() {
  local label=$1 pid=${2:-$E2E_APP_PID} x y
  read -r x y < <(timeout 10 /usr/bin/python3 "$E2E_LIB_DIR/boxes.py" "$pid" "$label" || true)
  [ -n "${y:-}" ] || e2e_fail "the box shows no button \"$label\""
  timeout 10 xdotool mousemove "$x" "$y" click 1 || e2e_fail "cannot click the box's button \"$label\""
}

# Asks the window to close, as its close box does.
e2e_close() { wmctrl -i -c "$1"; }

# A statement's result, one row a line. It waits for a lock the program
# holds for a moment, as the program waits for another's.
e2e_query() { sqlite3 -batch -cmd '.timeout 5000' "$E2E_DATABASE" "$1"; }

# A table's rows in key order, one a line; a condition after the table name selects some.
e2e_rows() { e2e_query "SELECT * FROM \"$1\" ${2:+WHERE $2} ORDER BY 1, 2"; }
