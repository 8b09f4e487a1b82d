#!/usr/bin/env bash
# Runs every test suite in turn and ends with one line summing them all.
# Each suite (scripts/suites/NAME.sh) writes "PASSED FAILED" to $RESULTS_DIR/NAME.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
export RESULTS_DIR="$PWD/build/results"
rm -rf "$RESULTS_DIR"
mkdir -p "$RESULTS_DIR"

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

suites=(native native-asan reliability windows install toolchain wayland page backend shell-e2e)
status=0
declare -A took
for suite in "${suites[@]}"; do
  script="scripts/suites/$suite.sh"
  [ -x "$script" ] || continue
  echo "=== suite: $suite"
  suite_started=$SECONDS
  if ! "$script"; then
    status=1
    echo "=== suite $suite FAILED"
    # A suite that died before reporting still counts as one failure.
    [ -s "$RESULTS_DIR/$suite" ] || echo "0 1" > "$RESULTS_DIR/$suite"
  fi
  took[$suite]=$((SECONDS - suite_started))
  echo "=== suite $suite took $((SECONDS - suite_started)) s"
done

passed=0
failed=0
for f in "$RESULTS_DIR"/*; do
  [ -f "$f" ] || continue
  read -r p fl < "$f"
  echo "  $(basename "$f"): $p passed, $fl failed (${took[$(basename "$f")]:-?} s)"
  passed=$((passed + p))
  failed=$((failed + fl))
done
[ "$failed" -eq 0 ] || status=1
echo "$passed passed, $failed failed"
exit $status
