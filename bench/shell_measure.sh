#!/usr/bin/env bash
# The shell benchmark (bench/shell_measure.mjs) with its signed-in scene: a throwaway local
# backend, the app and the paint probe built for it, the measurement under Xvfb. Extra
# arguments go to the script (--memory-only: the memory scenes alone). Needs Chromium for the
# comparison (scripts/bootstrap.sh --bench); not part of `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
build_dir=${BUILD_DIR:-build}
work=$(mktemp -d)
# The backend's database runs as the postgres user when started as root: it must reach the folder.
chmod 755 "$work"
trap 'backend/scripts/stop.sh "$work/backend" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
BUILD_DIR=$build_dir BUILD_TARGET=corvantis-backend CORVANTIS_ANON_KEY=pending scripts/build.sh
PORT=$(scripts/free-port.sh) CORVANTIS_BACKEND_BIN="$build_dir/backend/server/corvantis-backend" \
  backend/scripts/start.sh "$work/backend" >"$work/backend.log"
set -a
. "$work/backend/env"
set +a
for target in corvantis-desktop first_paint_probe window_grid; do
  BUILD_DIR=$build_dir BUILD_TARGET=$target scripts/build.sh
done
export CORVANTIS_APP
CORVANTIS_APP="$(cd "$build_dir" && pwd)/src/lib/corvantis-desktop"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" node bench/shell_measure.mjs "$@"
