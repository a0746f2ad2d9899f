# On the sample database the orders window shows at its stored outer size,
# the details window exists unmapped, it carries the program's icon for the
# window manager and the task bar, and closing the orders window ends the
# program with exit code 0.
source "$(dirname "$0")/lib.sh"
e2e_setup "$@"
e2e_make_sample

e2e_start_app
form1=$(e2e_wait_window Form1)

outer_size_is() { [ "$(e2e_outer_size "$form1")" = "$1" ]; }
# The frame is known only once the window manager has framed the window.
e2e_poll outer_size_is "696 480" || e2e_fail "Form1's outer size is $(e2e_outer_size "$form1"), expected 696 480"

# The toolkit gives a window a generic icon of its own; the program's is blue.
icon=$(xprop -id "$form1" -notype 32x _NET_WM_ICON)
[[ ${icon,,} == *0xff2a6db0* ]] || e2e_fail "Form1 carries another icon than the program's"

form2=$(e2e_windows Form2)
[ "$(wc -w <<<"$form2")" -eq 1 ] || e2e_fail "expected one Form2 window, found: ${form2:-none}"
e2e_viewable "$form2" && e2e_fail "Form2 is shown at start"
[ -z "$(e2e_visible_windows orderdesk)" ] || e2e_fail "a box titled orderdesk is shown at start"

e2e_close "$form1"
e2e_expect_exit 0
echo "PASS"
