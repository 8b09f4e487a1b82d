#!/usr/bin/env bash
# Regenerates the README's screens (docs/screenshots): starts a throwaway local backend, builds
# the app against it and drives it under Xvfb (tests/e2e/screenshots.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh

build_dir=${BUILD_DIR:-build}
out=${1:-docs/screenshots}
work=$(mktemp -d)
# The backend's database runs as the postgres user when started as root: it must reach the folder.
chmod 755 "$work"
cleanup() {
  backend/scripts/stop.sh "$work/backend" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

BUILD_DIR=$build_dir BUILD_TARGET=corvantis-backend CORVANTIS_ANON_KEY=pending scripts/build.sh
if ! PORT=$(scripts/free-port.sh) CORVANTIS_BACKEND_BIN="$build_dir/backend/server/corvantis-backend" \
    backend/scripts/start.sh "$work/backend" >"$work/backend.log" 2>&1; then
  cat "$work/backend.log"
  echo "screenshots: the local backend did not start" >&2
  exit 1
fi
set -a
. "$work/backend/env"
set +a

for target in corvantis-desktop corvantis-test-window; do
  BUILD_DIR=$build_dir BUILD_TARGET=$target scripts/build.sh
done
build_abs=$(cd "$build_dir" && pwd)
export CORVANTIS_APP="$build_abs/src/lib/corvantis-desktop"
export CORVANTIS_TEST_WINDOW="$build_abs/tests/e2e/corvantis-test-window"

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" node tests/e2e/screenshots.mjs "$out"

# Small files for the repository: no metadata, a 256-colour palette.
if command -v convert >/dev/null; then
  for png in "$out"/*.png; do
    convert "$png" -strip -colors 256 "PNG8:$png"
  done
fi
ls -l "$out"
