#!/usr/bin/env bash
# Starts a throwaway local backend: a private PostgreSQL 15 cluster in DATA_DIR, the
# migrations and demo data, and the Supabase-compatible server on 127.0.0.1.
#
#   backend/scripts/start.sh [DATA_DIR]        (default .local/backend)
#
# Settings (environment):
#   PORT                         server port, default 54321
#   CORVANTIS_BACKEND_BIN        server binary, default build/backend/server/corvantis-backend
#   CORVANTIS_DEMO_PASSWORD      password of the demo accounts (used when the data is first seeded)
#   CORVANTIS_AUTH_REQUIRE_CONFIRMATION=1   sign-ups must confirm their address (mail in DATA_DIR/outbox)
#   CORVANTIS_PROJECT_SQL        SQL applied once before the migrations: objects a hosted
#                                project already holds (the tests use it to stand for one)
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
data_dir="${1:-$repo/.local/backend}"
mkdir -p "$data_dir"
data_dir="$(cd "$data_dir" && pwd)"
port="${PORT:-54321}"
bin="${CORVANTIS_BACKEND_BIN:-$repo/build/backend/server/corvantis-backend}"
demo_password="${CORVANTIS_DEMO_PASSWORD:-corvantis-demo}"
pg_bin=/usr/lib/postgresql/15/bin

fail() { echo "start: $*" >&2; exit 1; }

[ -x "$pg_bin/postgres" ] || fail "PostgreSQL 15 is not installed ($pg_bin); run scripts/bootstrap.sh"
[ -x "$bin" ] || fail "server binary not found: $bin (build the corvantis-backend target or set CORVANTIS_BACKEND_BIN)"
if [ -f "$data_dir/server.pid" ] && kill -0 "$(cat "$data_dir/server.pid")" 2>/dev/null; then
  fail "a backend is already running for $data_dir (backend/scripts/stop.sh $data_dir)"
fi

# PostgreSQL refuses to run as root: then the cluster belongs to the postgres system user.
as_db_owner=()
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || fail "running as root needs the postgres system user"
  as_db_owner=(runuser -u postgres --)
  chmod a+x "$data_dir"
  "${as_db_owner[@]}" test -x "$data_dir" || fail "the postgres user cannot reach $data_dir; choose a folder it can enter"
fi

pg_data="$data_dir/pg"
# The cluster listens only on a socket in its own folder, so it never meets another cluster.
sock_dir="$data_dir/run"
pg_port=5432
mkdir -p "$pg_data" "$sock_dir"
if [ "$(id -u)" -eq 0 ]; then chown postgres: "$pg_data" "$sock_dir"; fi
# Local connections are trusted, so only the cluster's owner (and root) may reach the socket.
chmod 700 "$pg_data" "$sock_dir"

if [ ! -f "$pg_data/PG_VERSION" ]; then
  "${as_db_owner[@]}" "$pg_bin/initdb" -D "$pg_data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$data_dir/initdb.log" 2>&1 ||
    fail "initdb failed, see $data_dir/initdb.log"
fi

if ! "${as_db_owner[@]}" "$pg_bin/pg_ctl" -D "$pg_data" status >/dev/null 2>&1; then
  touch "$data_dir/postgres.log"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$data_dir/postgres.log"
  "${as_db_owner[@]}" "$pg_bin/pg_ctl" -D "$pg_data" -w -t 30 -l "$data_dir/postgres.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$sock_dir' -c unix_socket_permissions=0700 -p $pg_port -c synchronous_commit=off -c max_connections=60" \
    start >/dev/null || fail "PostgreSQL did not start, see $data_dir/postgres.log"
fi

export PATH="$pg_bin:$PATH" PGHOST="$sock_dir" PGPORT="$pg_port" PGUSER=postgres
unset DATABASE_URL PGPASSWORD PGDATABASE
if [ "$(psql -X -At -d postgres -c "select count(*) from pg_database where datname = 'corvantis'")" = "0" ]; then
  createdb corvantis
fi
export PGDATABASE=corvantis

"$repo/backend/scripts/migrate.sh" --label local/ "$repo/backend/local"
if [ -n "${CORVANTIS_PROJECT_SQL:-}" ]; then
  "$repo/backend/scripts/migrate.sh" --label project/ "$CORVANTIS_PROJECT_SQL"
fi
"$repo/backend/scripts/migrate.sh" "$repo/backend/migrations"
pw_hash="$(printf '%s' "$demo_password" | "$bin" hash-password)"
PSQL_VARS="-v pw_hash=$pw_hash" "$repo/backend/scripts/migrate.sh" --label seed/ "$repo/backend/seed"

server_args=(--data-dir "$data_dir" --port "$port"
  --db "host=$sock_dir port=$pg_port dbname=corvantis user=corvantis_server")
nohup "$bin" "${server_args[@]}" >>"$data_dir/server.log" 2>&1 &
echo $! >"$data_dir/server.pid"

url="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
  if curl -fsS "$url/auth/v1/health" >/dev/null 2>&1; then break; fi
  kill -0 "$(cat "$data_dir/server.pid")" 2>/dev/null || fail "the server stopped, see $data_dir/server.log"
  sleep 0.1
done
curl -fsS "$url/auth/v1/health" >/dev/null 2>&1 || fail "the server does not answer on $url, see $data_dir/server.log"

anon_key="$(cat "$data_dir/anon-key")"
cat >"$data_dir/env" <<ENV
CORVANTIS_BACKEND_URL=$url
CORVANTIS_ANON_KEY=$anon_key
PGHOST=$sock_dir
PGPORT=$pg_port
PGUSER=postgres
PGDATABASE=corvantis
CORVANTIS_DATA_DIR=$data_dir
CORVANTIS_DB_CONNINFO='host=$sock_dir port=$pg_port dbname=corvantis user=corvantis_server'
ENV

cat <<INFO
Corvantis local backend
  URL:       $url
  Anon key:  $anon_key
  Database:  psql -h $sock_dir -p $pg_port -U postgres corvantis
  Demo accounts (password: the CORVANTIS_DEMO_PASSWORD of the first start, default "corvantis-demo"):
    admin@demo.corvantis.test     administrator, Rivas & Quintosa Abogados
    miembro@demo.corvantis.test   member, Rivas & Quintosa Abogados
    admin@norte.corvantis.test    administrator, Salcedo Ocampo Legal
    miembro@norte.corvantis.test  member, Salcedo Ocampo Legal
    sinfirma@demo.corvantis.test  no firm
    doble@demo.corvantis.test     member of both firms
  Settings written to $data_dir/env; stop with backend/scripts/stop.sh $data_dir
INFO
