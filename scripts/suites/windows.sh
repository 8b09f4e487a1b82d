#!/usr/bin/env bash
# The capture engine and its Win32 platform layer built for Windows with MinGW-w64 and tested
# under Wine on a virtual X display (suite "windows"; the cross build itself counts as one
# check), then the desktop program corvantis-desktop.exe and its installer (suite
# "windows-shell"), with the DevTools client of the real-Windows smoke check run against
# headless Chromium. Both come from one cross build (the engine is compiled once), which
# restores the WebView2 SDK from NuGet when it is configured. When the program's part cannot be
# configured (no NuGet) or built, the engine is still built and tested, and the program counts
# as failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
build_dir=build-win
toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCORVANTIS_BENCH=OFF)
engine_targets=(corvantis_activity_tests corvantis_windows_platform_test
  corvantis_windows_foreground_test corvantis_windows_window_holder corvantis-replay)
counts=$(mktemp)
trap 'rm -f "$counts" "$counts.log"' EXIT

# The program embeds the page, built against the test backend when one runs; under Wine the
# page never loads (no WebView2 runtime), so a stand-in key serves otherwise.
shell_configured=0
if cmake -S . -B "$build_dir" "${toolchain[@]}" -DCORVANTIS_ENGINE_ONLY=OFF \
  -DCORVANTIS_BACKEND_URL="${CORVANTIS_BACKEND_URL:-http://127.0.0.1:54321}" \
  -DCORVANTIS_ANON_KEY="${CORVANTIS_ANON_KEY:-windows-test-key}" >"$counts.log" 2>&1; then
  shell_configured=1
else
  tail -20 "$counts.log"
  echo "windows-shell: the program's build could not be configured; the engine is built alone"
  build_dir=build-win-engine
  cmake -S . -B "$build_dir" "${toolchain[@]}" -DCORVANTIS_ENGINE_ONLY=ON >/dev/null
fi

# The whole build; when the program's part fails, the engine's part alone, so that its tests
# still run.
shell_built=0
if [ "$shell_configured" -eq 1 ] && cmake --build "$build_dir" -j 2; then
  shell_built=1
elif ! cmake --build "$build_dir" -j 2 --target "${engine_targets[@]}"; then
  echo "windows: the cross build failed"
  record windows 0 1
  record windows-shell 0 1
  exit 1
fi

if ! command -v wine64 >/dev/null 2>&1 && ! command -v wine >/dev/null 2>&1; then
  echo "windows: Wine is not installed; the Windows programs were built but not run"
  record windows 1 1
  record windows-shell 1 1
  exit 1
fi

xvfb-run -a -n 150 tests/windows/run-under-wine.sh "$build_dir" "$counts"
status=$?
read -r passed failed <"$counts" || { passed=0 failed=1; }
record windows $((passed + 1)) "$failed"
engine_ok=0
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && engine_ok=1

if [ "$shell_built" -ne 1 ]; then
  echo "windows-shell: the build of corvantis-desktop.exe failed"
  record windows-shell 0 1
  exit 1
fi
xvfb-run -a -n 150 tests/windows/shell-checks.sh "$build_dir" "$counts"
status=$?
read -r passed failed <"$counts" || { passed=0 failed=1; }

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
