#!/usr/bin/env bash
# The capture engine and its Win32 platform layer built for Windows with MinGW-w64 and tested
# under Wine on a virtual X display (suite "windows"; the cross build itself counts as one
# check), then the desktop program corvantis-desktop.exe and its installer in a build of their
# own, which restores the WebView2 SDK from NuGet (suite "windows-shell"), with the DevTools
# client of the real-Windows smoke check run against headless Chromium. The shell's build
# reuses the engine build's GoogleTest and nlohmann-json for Windows: built once, never again
# while they exist.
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
record windows $((passed + 1)) "$failed"
engine_ok=0
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && engine_ok=1

# The program embeds the page, built against the test backend when one runs; under Wine the
# page never loads (no WebView2 runtime), so a stand-in key serves otherwise.
shell_dir=build-win-shell
if ! cmake -S . -B "$shell_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCORVANTIS_BENCH=OFF -DCORVANTIS_MINGW_DEPS="$PWD/$build_dir/mingw-deps" \
  -DCORVANTIS_BACKEND_URL="${CORVANTIS_BACKEND_URL:-http://127.0.0.1:54321}" \
  -DCORVANTIS_ANON_KEY="${CORVANTIS_ANON_KEY:-windows-test-key}" >"$counts.log" 2>&1 ||
  ! cmake --build "$shell_dir" -j 2; then
  tail -20 "$counts.log" 2>/dev/null
  echo "windows-shell: the build of corvantis-desktop.exe failed"
  record windows-shell 0 1
  rm -f "$counts" "$counts.log"
  exit 1
fi
xvfb-run -a tests/windows/shell-checks.sh "$shell_dir" "$counts"
status=$?
read -r passed failed <"$counts" || { passed=0 failed=1; }
rm -f "$counts" "$counts.log"

# The smoke check's DevTools client (tests/windows/real-runtime-smoke.ps1 runs it on Windows).
devtools_log=$(mktemp)
if command -v chromium >/dev/null 2>&1; then
  node --test tests/windows/devtools-check.test.mjs 2>&1 | tee "$devtools_log"
  passed=$((passed + $(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$devtools_log" | tail -1)))
  devtools_failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$devtools_log" | tail -1)
  failed=$((failed + ${devtools_failed:-1}))
else
  echo "windows-shell devtools-client: FAILED: chromium is not installed (make bootstrap)"
  failed=$((failed + 1))
fi
rm -f "$devtools_log"
# The build of the program and its installer counts as one check.
record windows-shell $((passed + 1)) "$failed"
[ "$engine_ok" -eq 1 ] && [ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
