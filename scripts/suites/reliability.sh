#!/usr/bin/env bash
# Reliability of the capture engine: hard kills during saves and save faults on the real file
# layer (the main build's tests labelled "reliability"). Its fuzz targets are the suite "fuzz".
#   scripts/suites/reliability.sh        the suite, as `make test` runs it
#   scripts/suites/reliability.sh soak   1,000 hard kills, with the counts
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
RESULTS_DIR=${RESULTS_DIR:-$PWD/build/results}
mkdir -p "$RESULTS_DIR"

build_rel() {
  BUILD_DIR=build BUILD_TARGET=reliability_tests scripts/build.sh
}

if [ "${1:-}" = soak ]; then
  build_rel || exit 1
  CORVANTIS_KILLS=${CORVANTIS_KILLS:-1000} build/tests/reliability/reliability_tests --gtest_filter='HardKill.*'
  exit $?
fi

if ! build_rel; then
  record reliability 0 1
  exit 1
fi
ctest_suite reliability build -L reliability
