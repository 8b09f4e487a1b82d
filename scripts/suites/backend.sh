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

# The two passes run side by side, each on a backend of its own (database and server in their
# own folder, on their own port): most of a pass is spent waiting on the server and the
# database, not computing. Each pass's output is printed whole, the first pass first.
work="$(mktemp -d)"
# The databases run as the postgres user when started as root: it must reach their folders.
chmod 755 "$work"
cleanup() {
  for dir in "$work"/pass-*/data; do
    [ -d "$dir" ] && backend/scripts/stop.sh "$dir" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT

# run_pass DIR NAME [ENV...]: a throwaway backend started with the given settings, then vitest;
# the output goes to DIR/output and "PASSED FAILED" to DIR/counts.
run_pass() {
  local dir=$1 name=$2 data_dir port report rc passed failed
  shift 2
  data_dir="$dir/data"
  mkdir -p "$data_dir"
  exec >"$dir/output" 2>&1 </dev/null
  port="$(scripts/free-port.sh)"
  echo "== backend tests: $name"
  if ! env "$@" PORT="$port" CORVANTIS_BACKEND_BIN="$bin" backend/scripts/start.sh "$data_dir" >"$data_dir/start.log" 2>&1; then
    cat "$data_dir/start.log" "$data_dir/server.log" 2>/dev/null
    echo "0 1" >"$dir/counts"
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
  echo "$passed $failed" >"$dir/counts"
}

passes=("$work/pass-1" "$work/pass-2")
mkdir -p "${passes[@]}"
run_pass "${passes[0]}" "fresh database" &
first=$!
# The same suite on a database shaped like a firm's hosted project: API roles with rights
# to everything in public, objects of the project's own, the starter template's profiles.
run_pass "${passes[1]}" "hosted project shape" CORVANTIS_PROJECT_SQL="$PWD/backend/tests/hosted/project_shape.sql" CORVANTIS_HOSTED_SHAPE=1 &
second=$!
wait "$first" "$second"

total_passed=0
total_failed=0
for dir in "${passes[@]}"; do
  cat "$dir/output" 2>/dev/null
  counts="0 1"
  [ -s "$dir/counts" ] && counts=$(cat "$dir/counts")
  read -r passed failed <<<"$counts"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done

record backend "$total_passed" "$total_failed"
[ "$total_failed" -eq 0 ]
