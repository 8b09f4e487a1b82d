#!/usr/bin/env bash
# The capture roads of Wayland sessions, live: each compositor runs headless as an unprivileged
# user in its own runtime folder, HOME and session bus (under build/, removed afterwards), real
# test windows open in it, and the road of the running session is checked against them
# (live_road_test), then the real app captures in it. sway always; GNOME Shell and KWin when
# their packages are installed.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
. tests/wayland/session.sh
. tests/wayland/sway.sh
. tests/wayland/kwin.sh
. tests/wayland/gnome.sh

targets=(live_road_test corvantis-road-test-window corvantis-road-test-input)
for target in "${targets[@]}"; do
  BUILD_DIR=build BUILD_TARGET=$target scripts/build.sh || { record wayland 0 1; exit 1; }
done
tests_dir=$PWD/build/src/platform/road_tests
export CORVANTIS_ROAD_WINDOW=$tests_dir/corvantis-road-test-window
export GDK_BACKEND=wayland NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

passed=0 failed=0

# The real app in the session (tests/e2e/wayland-capture.e2e.test.js), through WebKitWebDriver as
# in the end-to-end suite, run as the session's user; it needs the app built against a backend,
# as `make test` does first.
app_built=""
if [ -x build/src/lib/corvantis-desktop ]; then
  BUILD_DIR=build BUILD_TARGET=corvantis-desktop-e2e scripts/build.sh || { record wayland 0 1; exit 1; }
  app_built=1
fi
app_in_session() {
  if [ -z "$app_built" ]; then
    echo "--- the app is not built (no backend settings): its Wayland check is skipped"
    return
  fi
  local json
  json=$(mktemp)
  CORVANTIS_ROAD_USER="$SESSION_UID:$SESSION_GID" npx vitest run --config tests/e2e/vitest.config.js --reporter=default --reporter=json \
    --outputFile="$json" wayland-capture
  local counts
  counts=$(node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites || 0))' "$json" 2>/dev/null) || counts="0 1"
  read -r ep ef <<<"$counts"
  passed=$((passed + ep)) failed=$((failed + ef))
  rm -f "$json"
}
trap 'session_close' EXIT

# run_road NAME START_FUNCTION
run_road() {
  local name=$1 start=$2 log started
  started=$(date +%s%N)
  echo "--- $name"
  if ! session_open "$PWD/build/wayland-sessions/$name" || ! "$start"; then
    echo "$name: the compositor did not start"
    failed=$((failed + 1))
    session_close
    return
  fi
  log=$(mktemp)
  # The test and its windows join the session as its user: a session bus admits only the user
  # it belongs to.
  "${AS_USER[@]}" "$tests_dir/live_road_test" --gtest_brief=1 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]} p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log")
  f=$(grep -c '^\[  FAILED  \] LiveRoad\.' "$log")
  if [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; then f=1; fi
  if [ -n "$f" ] && [ "${f:-0}" -gt 0 ]; then
    echo "$name: compositor log:"; tail -n 20 "$SESSION_DIR"/log/*.log
  fi
  passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0}))
  rm -f "$log"
  app_in_session
  session_close
  echo "--- $name took $(( ($(date +%s%N) - started) / 1000000 )) ms"
}

# CORVANTIS_ROADS limits the run to some of them (for example "kwin gnome").
wanted() { [[ " ${CORVANTIS_ROADS:-sway kwin gnome} " == *" $1 "* ]]; }
wanted sway && run_road sway sway_start
if ! kwin_available; then
  echo "--- kwin: kwin-wayland is not installed, skipped"
elif wanted kwin; then
  run_road kwin kwin_start
fi
if ! gnome_available; then
  echo "--- gnome: gnome-shell is not installed, skipped"
elif wanted gnome; then
  run_road gnome gnome_start
fi

record wayland "$passed" "$failed"
[ "$failed" -eq 0 ]
