#!/usr/bin/env bash
# Stops the local backend started by start.sh for DATA_DIR (default .local/backend).
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
data_dir="${1:-$repo/.local/backend}"
[ -d "$data_dir" ] || { echo "stop: no backend data in $data_dir" >&2; exit 0; }
data_dir="$(cd "$data_dir" && pwd)"

if [ -f "$data_dir/server.pid" ]; then
  pid="$(cat "$data_dir/server.pid")"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -f "$data_dir/server.pid"
fi

pg_bin=/usr/lib/postgresql/15/bin
if [ -f "$data_dir/pg/PG_VERSION" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$data_dir/pg" -m fast -w stop >/dev/null 2>&1 || true
  else
    "$pg_bin/pg_ctl" -D "$data_dir/pg" -m fast -w stop >/dev/null 2>&1 || true
  fi
fi
