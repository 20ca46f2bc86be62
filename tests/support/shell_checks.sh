# Sourced by the shell tests: $work, a scratch folder removed when the script ends, and failure
# counting: fail <message> prints the message and counts it in $failures, so that a test goes
# on to its other checks and ends with all it found.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The user's data folder of the test's own: what the programs keep there (copies of a card that
# none can be written beside) stays out of the real one.
export XDG_DATA_HOME=$work/user_data
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
