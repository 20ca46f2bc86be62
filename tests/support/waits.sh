# Sourced by the shell tests: a wait for something to happen, its time only a generous cap.

# until_ok <seconds> <command...>: runs the command until it succeeds, at most that long.
until_ok() {
  local end=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}

# has_ended <pid>: the process is gone.
has_ended() { ! kill -0 "$1" 2>/dev/null; }
