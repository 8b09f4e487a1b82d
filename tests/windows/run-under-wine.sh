#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: CTest (engine tests, Win32 layer tests, the real
# foreground window test; the program's own, labelled windows-shell, run in shell-checks.sh) and every replay script in tests/windows/replay through
# corvantis-replay.exe. Meant to run on an X display (the Windows suite wraps it in xvfb-run).
# One throwaway Wine prefix serves the whole run; its server stays up between the programs.
#
# usage: run-under-wine.sh BUILD_DIR COUNTS_FILE   (writes "PASSED FAILED" to COUNTS_FILE)
set -uo pipefail
cd "$(dirname "$0")/../.."
build_dir=$1 counts=$2
echo "0 1" >"$counts"

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all
server_started=0
cleanup() {
  if [ "$server_started" = 1 ]; then
    wineserver -k >/dev/null 2>&1
    # The prefix can only go once the server and every Wine process have exited.
    timeout 30 wineserver -w >/dev/null 2>&1
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if ! timeout 300 wineboot -i >"$scratch/wineboot.log" 2>&1; then
  echo "windows: Wine could not create a prefix (wineboot -i failed):"
  cat "$scratch/wineboot.log"
  exit 1
fi
wineserver -p && server_started=1

passed=0 failed=0

log="$scratch/ctest.log"
ctest --test-dir "$build_dir" -LE windows-shell --output-on-failure -j 2 --timeout 120 2>&1 | tee "$log"
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\2/p' "$log" | tail -1)
bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
if [ -z "$total" ]; then
  echo "windows: CTest reported no result"
  failed=$((failed + 1))
else
  passed=$((passed + total - bad))
  failed=$((failed + bad))
fi

replay="$build_dir/tools/corvantis-replay.exe"
for script in tests/windows/replay/*.jsonl; do
  name=$(basename "$script" .jsonl)
  work="$scratch/replay-$name"
  mkdir -p "$work"
  # Wine maps the Unix root to drive Z:.
  store="Z:${work//\//\\}\\activity-v2.json"
  if tests/windows/replay-check.sh "$script" tests/windows/replay "$work" "$store" -- \
    tests/windows/wine-run.sh "$replay"; then
    echo "replay $name: passed"
    passed=$((passed + 1))
  else
    echo "replay $name: FAILED"
    failed=$((failed + 1))
  fi
done

echo "$passed $failed" >"$counts"
[ "$failed" -eq 0 ]
