#!/usr/bin/env bash
# End-to-end suites: the real app on a private Xvfb display, driven through WebKitWebDriver
# (tests/e2e). The app's page must be built against a running local backend: the test runner
# exports its address and key; without them this script starts a backend of its own. Arguments
# name test files to run just those (e.g. `scripts/suites/shell-e2e.sh away`).
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh

build_dir=${BUILD_DIR:-build}
RESULTS_DIR=${RESULTS_DIR:-$PWD/build/results}
mkdir -p "$RESULTS_DIR"
work=$(mktemp -d)
# The backend's database runs as the postgres user when started as root: it must reach the folder.
chmod 755 "$work"
own_backend=""
cleanup() {
  if [ -n "$own_backend" ]; then backend/scripts/stop.sh "$own_backend" >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${CORVANTIS_BACKEND_URL:-}" ] || [ -z "${CORVANTIS_ANON_KEY:-}" ]; then
  echo "shell-e2e: no backend given; starting one for this suite"
  own_backend="$work/backend"
  if BUILD_DIR=$build_dir BUILD_TARGET=corvantis-backend CORVANTIS_ANON_KEY=pending scripts/build.sh \
      && PORT=$(scripts/free-port.sh) CORVANTIS_BACKEND_BIN="$build_dir/backend/server/corvantis-backend" \
         backend/scripts/start.sh "$own_backend" >"$work/backend.log" 2>&1; then
    set -a
    . "$own_backend/env"
    set +a
  else
    cat "$work/backend.log" 2>/dev/null
    echo "shell-e2e: the local backend did not start"
    record shell-e2e 0 1
    exit 1
  fi
fi

for target in corvantis-desktop corvantis-desktop-e2e corvantis-test-window corvantis-notification-probe; do
  BUILD_DIR=$build_dir BUILD_TARGET=$target scripts/build.sh || { record shell-e2e 0 1; exit 1; }
done
build_abs=$(cd "$build_dir" && pwd)
export CORVANTIS_APP="$build_abs/src/lib/corvantis-desktop"
export CORVANTIS_TEST_WINDOW="$build_abs/tests/e2e/corvantis-test-window"
# The app's end-to-end build: it records away periods from 8 seconds instead of 5 minutes.
export CORVANTIS_APP_E2E="$build_abs/src/lib/corvantis-desktop-e2e"

# The app dates a session at UTC−05:00 and "Tiempo" opens on the machine's own date; for the
# firms it serves the two agree. On a machine set to another zone they differ for part of each
# day (in UTC, from midnight to five), so the suite runs the app and the tests in Bogotá's zone.
export TZ=America/Bogota

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  npx vitest run --config tests/e2e/vitest.config.js --reporter=default --reporter=json \
  --outputFile="$work/vitest.json" "$@"
vitest_rc=$?

read -r passed failed < <(node -e '
  try {
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const suiteErrors = r.testResults.filter((t) => t.status === "failed" && t.assertionResults.length === 0).length;
    console.log(r.numPassedTests, r.numFailedTests + suiteErrors);
  } catch { console.log(0, 1); }
' "$work/vitest.json")
if [ "$vitest_rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
record shell-e2e "$passed" "$failed"
echo "shell-e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
