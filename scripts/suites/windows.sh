#!/usr/bin/env bash
# The capture engine and its Win32 platform layer built for Windows with MinGW-w64 and tested
# under Wine on a virtual X display. The cross build itself counts as one check.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
build_dir=build-win

if ! cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCORVANTIS_ENGINE_ONLY=ON -DCORVANTIS_BENCH=OFF >/dev/null ||
  ! cmake --build "$build_dir" -j 2; then
  echo "windows: the cross build failed"
  record windows 0 1
  exit 1
fi

if ! command -v wine64 >/dev/null 2>&1 && ! command -v wine >/dev/null 2>&1; then
  echo "windows: Wine is not installed; the Windows programs were built but not run"
  record windows 1 1
  exit 1
fi

counts=$(mktemp)
xvfb-run -a tests/windows/run-under-wine.sh "$build_dir" "$counts"
status=$?
read -r passed failed <"$counts" || { passed=0 failed=1; }
rm -f "$counts"
record windows $((passed + 1)) "$failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
