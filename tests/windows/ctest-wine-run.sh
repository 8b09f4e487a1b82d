#!/usr/bin/env bash
# CTest's emulator for the cross build, and the runner of the Windows checks' commands that
# change nothing when run twice: runs a program under Wine (wine-run.sh) and runs it once more
# when Wine itself failed: it could not talk to its server ("wine client error", now and then
# when many Wine processes start at once), or the system's loader stopped Wine's process as it
# ended ("Inconsistency detected by ld.so", seen once after a test had passed). That is Wine's
# fault, not the test's. Any other failure, and a second one, stand as they are.
set -uo pipefail
here=$(dirname "$0")
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
  "$here/wine-run.sh" "$@" 2>"$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -ne 0 ] && [ "$attempt" = 1 ] &&
    grep -q -e '^wine client error' -e '^Inconsistency detected by ld.so' "$errors"; then
    echo "ctest-wine-run: Wine itself failed; running the test again" >&2
    continue
  fi
  exit "$status"
done
