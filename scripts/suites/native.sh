#!/usr/bin/env bash
# Native unit and integration tests (GoogleTest through CTest), normal build, and the C++
# sources' formatting (clang-format; `make format` fixes it).
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
BUILD_DIR=build scripts/build.sh || { record native 0 1; exit 1; }
ctest_suite native build -LE reliability  # the reliability suite runs those
status=$?
read -r passed failed <"$RESULTS_DIR/native"
if git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "ok   - C++ sources are formatted"
  passed=$((passed + 1))
else
  echo "FAIL - C++ sources are not formatted (make format)"
  failed=$((failed + 1))
  status=1
fi
record native "$passed" "$failed"
exit "$status"
