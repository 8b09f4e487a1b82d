#!/usr/bin/env bash
# Native unit and integration tests (GoogleTest through CTest), normal build.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
BUILD_DIR=build scripts/build.sh || { record native 0 1; exit 1; }
ctest_suite native build -LE reliability  # the reliability suite runs those
