#!/usr/bin/env bash
# Applies SQL files in name order, each once, recording them in corvantis_meta.schema_migrations.
#
#   backend/scripts/migrate.sh [--label PREFIX] FILE_OR_FOLDER... 
#
# The database comes from psql's usual settings: PGHOST/PGPORT/PGUSER/PGDATABASE, or
# DATABASE_URL (for a hosted project, its direct connection string). Extra psql variables
# can be given with PSQL_VARS ("-v name=value ...").
set -euo pipefail

label=""
if [ "${1:-}" = "--label" ]; then label="$2"; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [--label PREFIX] FILE_OR_FOLDER..." >&2; exit 2; }

export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"
psql_cmd=(psql -X -q -v ON_ERROR_STOP=1)
[ -n "${DATABASE_URL:-}" ] && psql_cmd+=("$DATABASE_URL")

"${psql_cmd[@]}" <<'SQL'
create schema if not exists corvantis_meta;
revoke all on schema corvantis_meta from public;
create table if not exists corvantis_meta.schema_migrations (
  version text primary key,
  applied_at timestamptz not null default now()
);
SQL

files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$arg" -maxdepth 1 -name '*.sql' | sort)
  else
    files+=("$arg")
  fi
done

for f in "${files[@]}"; do
  version="${label}$(basename "$f" .sql)"
  done_already=$("${psql_cmd[@]}" -At -v v="$version" <<'SQL'
select count(*) from corvantis_meta.schema_migrations where version = :'v';
SQL
)
  if [ "$done_already" = "1" ]; then continue; fi
  echo "migrate: applying $version"
  # shellcheck disable=SC2086
  { echo "begin;"; cat "$f"; echo; echo "insert into corvantis_meta.schema_migrations (version) values (:'corvantis_version');"; echo "commit;"; } |
    "${psql_cmd[@]}" -v corvantis_version="$version" ${PSQL_VARS:-}
done
