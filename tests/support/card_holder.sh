# Sourced by the card shell tests (after shell_checks.sh): a game that holds a card and saves on
# it in a loop, in a process group of its own so that the kill reaches the program under an
# emulator too.
#
# start_card_holder <name> <data folder> <program and guest...>: starts it in $work/cwd with
#   output in $work/<name>.out and .err, sets $holder, and waits up to 120 s for its first save;
#   false when it never saved.
# stop_card_holder: kills it and waits for it; its .err holds what it wrote on standard error,
#   under an emulator too.
# fresh_card <file>: writes a freshly formatted card image there, as the card's format lays it
#   out (folders made).
source "$(dirname "${BASH_SOURCE[0]}")/waits.sh"  # until_ok, has_ended

start_card_holder() {
  local name=$1 data=$2
  shift 2
  (cd "$work/cwd" && exec setsid "$@" --boot --max-calls 0 --data "$data" \
    >"$work/$name.out" 2>"$work/$name.err") &
  holder=$!
  until_ok 120 grep -q "card: saved" "$work/$name.out" 2>/dev/null
}

stop_card_holder() {
  local pid others=0
  # Under an emulator the head of the group is the emulator's runner, which passes on the
  # program's standard error only once the program has ended (wine-run.sh): the rest of the group
  # is killed and the runner left to end by itself, so the checks of .err see what the program
  # wrote. Wine's server, shared with the other tests, is left alone.
  for pid in $(pgrep -g "$holder"); do
    [ "$pid" = "$holder" ] && continue
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = wineserver ] && continue
    kill -KILL "$pid" 2>/dev/null
    others=$((others + 1))
  done
  [ "$others" -gt 0 ] && until_ok 30 has_ended "$holder"
  kill -KILL "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
}

# fresh_card <file>: a freshly formatted card image, as the card's format lays it out.
fresh_card() {
  mkdir -p "$(dirname "$1")"
  {
    printf 'MC'; head -c 125 /dev/zero; printf '\x0e'
    for _ in $(seq 15); do printf '\xa0\0\0\0\0\0\0\0\xff\xff'; head -c 117 /dev/zero; printf '\xa0'; done
    for _ in $(seq 20); do printf '\xff\xff\xff\xff'; head -c 124 /dev/zero; done
    head -c $((27 * 128)) /dev/zero
    printf 'MC'; head -c 125 /dev/zero; printf '\x0e'
    head -c $((960 * 128)) /dev/zero
  } >"$1"
}
