# Sourced by the card shell tests (after shell_checks.sh): a game that holds a card and saves on
# it in a loop, in a process group of its own so that the kill reaches the program under an
# emulator too.
#
# start_card_holder <name> <data folder> <program and guest...>: starts it in $work/cwd with
#   output in $work/<name>.out and .err, sets $holder, and waits up to 120 s for its first save;
#   false when it never saved.
# stop_card_holder: kills it and waits for it.
start_card_holder() {
  local name=$1 data=$2
  shift 2
  (cd "$work/cwd" && exec setsid "$@" --boot --max-calls 0 --data "$data" \
    >"$work/$name.out" 2>"$work/$name.err") &
  holder=$!
  for _ in $(seq 1200); do
    grep -q "card: saved" "$work/$name.out" 2>/dev/null && return 0
    sleep 0.1
  done
  grep -q "card: saved" "$work/$name.out"
}

stop_card_holder() {
  kill -KILL -- "-$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
}
