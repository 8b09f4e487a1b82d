#!/usr/bin/env bash
# Runs every test suite in turn and ends with one line summing them all.
# Each suite (scripts/suites/NAME.sh) writes "PASSED FAILED" to $RESULTS_DIR/NAME.
set -uo pipefail
cd "$(dirname "$0")/.."
export RESULTS_DIR="$PWD/build/results"
rm -rf "$RESULTS_DIR"
mkdir -p "$RESULTS_DIR"

suites=(native native-asan windows page backend shell-e2e)
status=0
for suite in "${suites[@]}"; do
  script="scripts/suites/$suite.sh"
  [ -x "$script" ] || continue
  echo "=== suite: $suite"
  if ! "$script"; then
    status=1
    echo "=== suite $suite FAILED"
    # A suite that died before reporting still counts as one failure.
    [ -s "$RESULTS_DIR/$suite" ] || echo "0 1" > "$RESULTS_DIR/$suite"
  fi
done

passed=0
failed=0
for f in "$RESULTS_DIR"/*; do
  [ -f "$f" ] || continue
  read -r p fl < "$f"
  echo "  $(basename "$f"): $p passed, $fl failed"
  passed=$((passed + p))
  failed=$((failed + fl))
done
[ "$failed" -eq 0 ] || status=1
echo "$passed passed, $failed failed"
exit $status
