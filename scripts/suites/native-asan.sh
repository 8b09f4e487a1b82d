#!/usr/bin/env bash
# The engine's tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
BUILD_DIR=build-asan scripts/build.sh -DCORVANTIS_ENGINE_ONLY=ON -DCORVANTIS_SANITIZE=ON \
  || { record native-asan 0 1; exit 1; }
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest_suite native-asan build-asan
