#!/usr/bin/env bash
# Backend tests: a throwaway local backend (PostgreSQL + migrations + seed + server) on a
# free port, driven by the real @supabase/supabase-js client through vitest.
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib.sh

bin="${CORVANTIS_BACKEND_BIN:-build/backend/server/corvantis-backend}"
if [ ! -x "$bin" ]; then
  bin=build-backend/backend/server/corvantis-backend
  { cmake -S . -B build-backend -DCORVANTIS_BACKEND_URL=http://127.0.0.1:54321 -DCORVANTIS_ANON_KEY=unused >/dev/null &&
    cmake --build build-backend --target corvantis-backend -j "$(nproc)"; } || { record backend 0 1; exit 1; }
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

data_dirs=()
cleanup() {
  for dir in "${data_dirs[@]}"; do
    backend/scripts/stop.sh "$dir" >/dev/null 2>&1
    rm -rf "$dir"
  done
}
trap cleanup EXIT

total_passed=0
total_failed=0
# run_pass NAME [ENV...]: a throwaway backend started with the given settings, then vitest.
run_pass() {
  local name=$1 data_dir port report rc passed failed
  shift
  data_dir="$(mktemp -d)"
  data_dirs+=("$data_dir")
  port="$(scripts/free-port.sh)"
  echo "== backend tests: $name"
  if ! env "$@" PORT="$port" CORVANTIS_BACKEND_BIN="$bin" backend/scripts/start.sh "$data_dir" >"$data_dir/start.log" 2>&1; then
    cat "$data_dir/start.log" "$data_dir/server.log" 2>/dev/null
    total_failed=$((total_failed + 1))
    return 1
  fi
  report="$data_dir/vitest.json"
  env "$@" CORVANTIS_DATA_DIR="$data_dir" CORVANTIS_BACKEND_BIN="$bin" \
    npx vitest run --config backend/tests/vitest.config.js --reporter=default --reporter=json --outputFile="$report"
  rc=$?
  if [ -f "$report" ]; then
    read -r passed failed < <(node -e 'const r = require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1))' "$report")
  else
    passed=0 failed=1
  fi
  [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
}

run_pass "fresh database"
# The same suite on a database shaped like a firm's hosted project: API roles with rights
# to everything in public, objects of the project's own, the starter template's profiles.
run_pass "hosted project shape" CORVANTIS_PROJECT_SQL="$PWD/backend/tests/hosted/project_shape.sql" CORVANTIS_HOSTED_SHAPE=1

record backend "$total_passed" "$total_failed"
[ "$total_failed" -eq 0 ]
