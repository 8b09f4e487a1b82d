# Shared helpers for the suite scripts.

# The project's Node first on PATH when bootstrap installed one.
. "$(dirname "${BASH_SOURCE[0]}")/../node-env.sh"

# record SUITE PASSED FAILED
record() {
  echo "$2 $3" > "$RESULTS_DIR/$1"
}

# ctest_suite SUITE BUILD_DIR [CTEST ARGS...]: runs CTest in BUILD_DIR and records its counts.
ctest_suite() {
  local suite=$1 dir=$2 log rc total failed
  shift 2
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\2/p' "$log" | tail -1)
  failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  rm -f "$log"
  if [ -z "$total" ]; then
    record "$suite" 0 1
    return 1
  fi
  record "$suite" $((total - failed)) "$failed"
  return "$rc"
}
