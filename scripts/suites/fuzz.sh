#!/usr/bin/env bash
# The capture engine's libFuzzer targets (build-fuzz, clang, with ASan and UBSan): each seed
# corpus replayed, then each target fuzzed briefly (FUZZ_SECONDS each).
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh
RESULTS_DIR=${RESULTS_DIR:-$PWD/build/results}
mkdir -p "$RESULTS_DIR"
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
FUZZ_TARGETS=(store_load commands replay_lines)

if ! CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
    || ! cmake --build build-fuzz -j "$(nproc)"; then
  record fuzz 0 1
  exit 1
fi
passed=0 failed=0 status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${FUZZ_TARGETS[@]}"; do
  fuzzer=build-fuzz/fuzz_$target
  if "$fuzzer" -runs=0 "fuzz/corpus/$target" >"$work/$target-replay.log" 2>&1; then
    passed=$((passed + 1)); echo "corpus $target: replayed"
  else
    failed=$((failed + 1)); status=1
    echo "corpus $target: FAILED"; tail -40 "$work/$target-replay.log"
  fi
  mkdir -p "$work/$target" "$work/artifacts"
  if "$fuzzer" -dict=fuzz/engine.dict -max_len=1024 -max_total_time="$FUZZ_SECONDS" \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
      "$work/$target" "fuzz/corpus/$target" >"$work/$target-fuzz.log" 2>&1; then
    passed=$((passed + 1))
    echo "fuzz $target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$target-fuzz.log" \
      | awk '{print $2}') executions, $(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/$target-fuzz.log" \
      | tail -1), no findings"
  else
    failed=$((failed + 1)); status=1
    echo "fuzz $target: FAILED (inputs kept in build-fuzz/findings)"
    mkdir -p build-fuzz/findings && cp "$work"/artifacts/* build-fuzz/findings/ 2>/dev/null
    tail -60 "$work/$target-fuzz.log"
  fi
done
record fuzz "$passed" "$failed"
exit $status
