#!/usr/bin/env bash
# Runs every test suite and ends with one line summing them all.
# Each suite (scripts/suites/NAME.sh) writes "PASSED FAILED" to $RESULTS_DIR/NAME.
#
# The suites run in three lanes side by side (see the lanes below). Each suite's output goes to
# its own log and is printed whole when the suite ends, so the lanes never interleave.
# CORVANTIS_SERIAL=1 runs every suite in one lane; suite names as arguments run just those.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export RESULTS_DIR="$PWD/build/results"
logs_dir="$PWD/build/suite-logs"
rm -rf "$RESULTS_DIR" "$logs_dir"
mkdir -p "$RESULTS_DIR" "$logs_dir"
started_all=$SECONDS

# Compiles go through ccache when it is installed (cmake/compiler_cache.cmake); the summary
# reports this run's hits, so its counters start from zero here.
have_ccache=0
if command -v ccache >/dev/null 2>&1; then
  have_ccache=1
  ccache --zero-stats >/dev/null
fi

# One throwaway local backend for the suites that drive the real app: the app's page is built
# against its address and anonymous key, so it has to run before the native build.
export CORVANTIS_TEST_BACKEND_DIR="$PWD/build/test-backend"
stop_backend() {
  [ -x backend/scripts/stop.sh ] && backend/scripts/stop.sh "$CORVANTIS_TEST_BACKEND_DIR" >/dev/null 2>&1
  return 0
}
trap stop_backend EXIT
if [ -x backend/scripts/start.sh ]; then
  echo "=== starting the local backend for the tests"
  rm -rf "$CORVANTIS_TEST_BACKEND_DIR"
  if BUILD_DIR=build BUILD_TARGET=corvantis-backend \
      CORVANTIS_BACKEND_URL=http://127.0.0.1:54321 CORVANTIS_ANON_KEY=pending scripts/build.sh \
      && PORT=$(scripts/free-port.sh) backend/scripts/start.sh "$CORVANTIS_TEST_BACKEND_DIR"; then
    set -a
    . "$CORVANTIS_TEST_BACKEND_DIR/env"
    set +a
  else
    echo "=== the local backend did not start; suites that need it will fail"
  fi
fi

# The first lane owns build/; the second owns build-asan/ and build-win/. The backend suite
# waits on its database and server much of the time, so it goes first, beside the main build's
# compiling. The suites that need no lane's build folder of their own (the Wayland roads, which
# use build/ once it is built, the page's, the fuzz targets in build-fuzz/, the Node check) run
# in a third lane that starts with the end-to-end suite, which spends most of its time waiting
# for the app's clock (sessions of several seconds) and leaves a core idle; a lane that ends
# before then takes them itself. Builds in one folder take turns (scripts/build.sh).
lane_main=(native reliability install shell-e2e)
lane_side=(backend native-asan windows)
floating=(wayland page fuzz toolchain)
all_suites=("${lane_main[@]}" "${lane_side[@]}" "${floating[@]}")
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -x "scripts/suites/$name.sh" ] || { echo "no such suite: $name" >&2; exit 2; }
  done
  keep() { local s n; for s in "$@"; do for n in "${requested[@]}"; do [ "$s" = "$n" ] && echo "$s"; done; done; }
  requested=("$@")
  mapfile -t lane_main < <(keep "${lane_main[@]}")
  mapfile -t lane_side < <(keep "${lane_side[@]}")
  mapfile -t floating < <(keep "${floating[@]}")
fi
if [ "${CORVANTIS_SERIAL:-0}" = 1 ]; then
  lane_main=("${lane_main[@]}" "${lane_side[@]}" "${floating[@]}")
  lane_side=()
  floating=()
fi

# run_suite NAME: runs one suite into its log, then prints the log whole under a lock.
run_suite() {
  local suite=$1 script="scripts/suites/$1.sh" started=$SECONDS rc=0
  [ -x "$script" ] || return 0
  echo "=== suite $suite started"
  : >"$logs_dir/$suite.started"
  "$script" >"$logs_dir/$suite.log" 2>&1 </dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    # A suite that died before reporting still counts as one failure.
    [ -s "$RESULTS_DIR/$suite" ] || echo "0 1" >"$RESULTS_DIR/$suite"
    echo "=== suite $suite FAILED" >>"$logs_dir/$suite.log"
  fi
  echo $((SECONDS - started)) >"$logs_dir/$suite.seconds"
  (
    flock 9
    echo "=== suite: $suite"
    cat "$logs_dir/$suite.log"
    echo "=== suite $suite took $((SECONDS - started)) s"
  ) 9>"$logs_dir/print.lock"
}

# Runs each floating suite that no lane has taken yet (mkdir claims it: one lane succeeds).
run_floating() {
  local suite
  for suite in "${floating[@]}"; do
    mkdir "$logs_dir/$suite.claimed" 2>/dev/null && run_suite "$suite"
  done
}

run_lane() {
  local suite
  for suite in "$@"; do run_suite "$suite"; done
  : >"$logs_dir/lane.$BASHPID.done"
  run_floating
}

# The third lane: the floating suites, from the moment the end-to-end suite starts (or a lane
# ends, or at once when no end-to-end suite runs).
run_third_lane() {
  local wait_for_e2e=0 suite
  for suite in "${lane_main[@]}"; do [ "$suite" = shell-e2e ] && wait_for_e2e=1; done
  while [ "$wait_for_e2e" = 1 ] && [ ! -e "$logs_dir/shell-e2e.started" ] &&
    ! compgen -G "$logs_dir/lane.*.done" >/dev/null; do
    sleep 2
  done
  run_floating
}

run_lane "${lane_main[@]}" &
main_pid=$!
third_pid=""
if [ ${#floating[@]} -gt 0 ]; then
  run_third_lane &
  third_pid=$!
fi
run_lane "${lane_side[@]}"
wait "$main_pid"
[ -z "$third_pid" ] || wait "$third_pid"

status=0
passed=0
failed=0
for suite in "${all_suites[@]}"; do
  f="$RESULTS_DIR/$suite"
  [ -f "$f" ] || continue
  read -r p fl <"$f"
  echo "  $suite: $p passed, $fl failed ($(cat "$logs_dir/$suite.seconds" 2>/dev/null || echo '?') s)"
  passed=$((passed + p))
  failed=$((failed + fl))
done
# Suites that report under a second name (the Windows program beside the Windows engine).
for f in "$RESULTS_DIR"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  case " ${all_suites[*]} " in *" $name "*) continue ;; esac
  read -r p fl <"$f"
  echo "  $name: $p passed, $fl failed"
  passed=$((passed + p))
  failed=$((failed + fl))
done
if [ "$have_ccache" -eq 1 ]; then
  ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
    $1 == "cache_miss" { miss += $2 }
    END {
      total = hit + miss
      if (total == 0) print "  compiler cache: nothing compiled"
      else printf "  compiler cache: %d of %d compiles from the cache (%.0f%%)\n", hit, total, 100 * hit / total
    }'
fi
echo "  all suites: $((SECONDS - started_all)) s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The names of what failed, last, where a reader of the log's tail finds them: vitest's "FAIL"
# and "×" lines, CTest's list of failed tests, TAP's "not ok" and the suites' own "FAIL" lines.
# A suite that reports under a second name (windows-shell) wrote into its first one's log.
for f in "$RESULTS_DIR"/*; do
  [ -f "$f" ] || continue
  suite=$(basename "$f")
  log="$logs_dir/$suite.log"
  [ -f "$log" ] || log="$logs_dir/${suite%%-*}.log"
  [ -f "$log" ] || continue
  read -r _ fl <"$f"
  [ "$fl" -gt 0 ] || continue
  echo "  failed in $suite:"
  grep -E '^ *(FAIL |× )|^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)|^not ok |FAIL(ED)?([: -]|$)' \
    "$log" | grep -v '^ *✓' | cut -c1-160 | awk '!seen[$0]++' | head -12 | sed 's/^[[:space:]]*/    /'
done
[ "$failed" -eq 0 ] || status=1
echo "$passed passed, $failed failed"
exit $status
