#!/usr/bin/env bash
# Install suite: the built app installed into a temporary prefix, its scheme handler registration
# and the Debian package (tests/install).
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh

build_dir=${BUILD_DIR:-build}
RESULTS_DIR=${RESULTS_DIR:-$PWD/build/results}
mkdir -p "$RESULTS_DIR"

BUILD_DIR=$build_dir BUILD_TARGET=corvantis-desktop scripts/build.sh || { record install 0 1; exit 1; }
log=$(mktemp)
tests/install/install.test.sh "$build_dir" | tee "$log"
rc=${PIPESTATUS[0]}
if read -r passed failed < <(tail -1 "$log" | grep -E '^[0-9]+ [0-9]+$'); then :; else
  passed=0 failed=1
fi
rm -f "$log"
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
record install "$passed" "$failed"
echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
