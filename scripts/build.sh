#!/usr/bin/env bash
# Configures and builds the native half (engine, platform layer, shell, local server, tools).
# The page's build-time settings come from CORVANTIS_BACKEND_URL and CORVANTIS_ANON_KEY when set.
# Extra arguments go to the configure step; BUILD_TARGET limits the build to one target.
# Two builds in one folder take turns: suites running side by side build their targets here.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh
build_dir=${BUILD_DIR:-build}
mkdir -p "$build_dir"
exec 9>"$build_dir/.build.lock"
flock 9
settings=()
[ -n "${CORVANTIS_BACKEND_URL:-}" ] && settings+=("-DCORVANTIS_BACKEND_URL=$CORVANTIS_BACKEND_URL")
[ -n "${CORVANTIS_ANON_KEY:-}" ] && settings+=("-DCORVANTIS_ANON_KEY=$CORVANTIS_ANON_KEY")
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${settings[@]}" "$@" >/dev/null
if [ -n "${BUILD_TARGET:-}" ]; then
  cmake --build "$build_dir" -j "$(nproc)" --target "$BUILD_TARGET"
else
  cmake --build "$build_dir" -j "$(nproc)"
fi
