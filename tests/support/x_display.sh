# Sourced by the tests that show windows: a private X server on a free display. Needs $work.

source "$(dirname "${BASH_SOURCE[0]}")/waits.sh"  # until_ok

# start_x: Xvfb on a free display, its process in $x_pid (the caller ends it); exports DISPLAY.
# Xvfb picks the number itself and writes it once it takes connections.
start_x() {
  Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  x_pid=$!
  until_ok 10 test -s "$work/display" || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n 1 "$work/display")"
}
