# Sourced by the shell tests: $work, a scratch folder removed when the script ends, and failure
# counting: fail <message> prints the message and counts it in $failures, so that a test goes
# on to its other checks and ends with all it found.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
