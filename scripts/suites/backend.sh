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

data_dir="$(mktemp -d)"
cleanup() {
  backend/scripts/stop.sh "$data_dir" >/dev/null 2>&1
  rm -rf "$data_dir"
}
trap cleanup EXIT

port="$(scripts/free-port.sh)"
if ! PORT="$port" CORVANTIS_BACKEND_BIN="$bin" backend/scripts/start.sh "$data_dir" >"$data_dir/start.log" 2>&1; then
  cat "$data_dir/start.log" "$data_dir/server.log" 2>/dev/null
  record backend 0 1
  exit 1
fi

report="$data_dir/vitest.json"
CORVANTIS_DATA_DIR="$data_dir" CORVANTIS_BACKEND_BIN="$bin" \
  npx vitest run --config backend/tests/vitest.config.js --reporter=default --reporter=json --outputFile="$report"
rc=$?

if [ -f "$report" ]; then
  read -r passed failed < <(node -e 'const r = require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1))' "$report")
else
  passed=0 failed=1
fi
record backend "$passed" "$failed"
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
