#!/usr/bin/env bash
# Backend throughput on loopback: authenticated reads under row-level security (wrk) and
# the upload road of 1,000 sessions through the real client, and the cost of matching window
# titles to matters against the former substring rules, a real day of sessions through the
# suggestion engine (suggestions, minutes, clicks), changing a firm's billing step, review at
# firm scale (a month's read and approving 500 entries, 40 members and 20,000 entries against
# 5 and 2,000) and a month's time report (40 members, 200,000 entries against 2,000).
# Starts its own throwaway backend.
#   bench/backend/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/node-env.sh
seconds="${1:-10}"
bin="${CORVANTIS_BACKEND_BIN:-build/backend/server/corvantis-backend}"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/bootstrap.sh)" >&2; exit 1; }

data_dir="$(mktemp -d)"
trap 'backend/scripts/stop.sh "$data_dir" >/dev/null 2>&1; rm -rf "$data_dir"' EXIT
port="$(scripts/free-port.sh)"
PORT="$port" CORVANTIS_BACKEND_BIN="$bin" backend/scripts/start.sh "$data_dir" >/dev/null
. "$data_dir/env"
password="${CORVANTIS_DEMO_PASSWORD:-corvantis-demo}"

token="$(curl -fsS -X POST "$CORVANTIS_BACKEND_URL/auth/v1/token?grant_type=password" \
  -H "apikey: $CORVANTIS_ANON_KEY" -H 'Content-Type: application/json' \
  -d "{\"email\":\"miembro@demo.corvantis.test\",\"password\":\"$password\"}" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).access_token))')"

read_path='/rest/v1/matters?select=id,code,name,clients(legal_name,short_name)&status=eq.active&order=code.asc'
member_path='/rest/v1/firm_memberships?select=id,membership_roles(role)&user_id=eq.00000000-0000-4000-8000-00000000a002&status=eq.active'
for path in "$read_path" "$member_path"; do
  echo "== GET $path"
  wrk -t2 -c16 -d"${seconds}s" -H "apikey: $CORVANTIS_ANON_KEY" -H "Authorization: Bearer $token" \
    "$CORVANTIS_BACKEND_URL$path" | grep -E 'Requests/sec|Latency|requests in|Non-2xx'
done

echo "== upload road"
node bench/backend/upload_road.mjs "$CORVANTIS_BACKEND_URL" "$CORVANTIS_ANON_KEY" miembro@demo.corvantis.test "$password" 1000

echo "== matching window titles to matters"
PGHOST="$PGHOST" PGPORT="$PGPORT" PGUSER="$PGUSER" PGDATABASE="$PGDATABASE" node bench/backend/matching_speed.mjs 20

echo "== changing a firm's billing step"
PGHOST="$PGHOST" PGPORT="$PGPORT" PGUSER="$PGUSER" PGDATABASE="$PGDATABASE" node bench/backend/rebill_speed.mjs 300000

echo "== a day in suggestions"
PGHOST="$PGHOST" PGPORT="$PGPORT" PGUSER="$PGUSER" PGDATABASE="$PGDATABASE" node bench/backend/day_suggestions.mjs "$CORVANTIS_BACKEND_URL" "$CORVANTIS_ANON_KEY"

echo "== review at firm scale"
PGHOST="$PGHOST" PGPORT="$PGPORT" PGUSER="$PGUSER" PGDATABASE="$PGDATABASE" \
  node bench/backend/review_speed.mjs "$CORVANTIS_BACKEND_URL" "$CORVANTIS_ANON_KEY" 10

echo "== a month's time report at firm scale"
PGHOST="$PGHOST" PGPORT="$PGPORT" PGUSER="$PGUSER" PGDATABASE="$PGDATABASE" \
  node bench/backend/report_speed.mjs "$CORVANTIS_BACKEND_URL" "$CORVANTIS_ANON_KEY" 10
