#!/usr/bin/env bash
# `make run`: starts the local backend (or reuses the one already running), builds the desktop
# app against it and launches the app.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/node-env.sh

data_dir=.local/backend
if [ -x backend/scripts/start.sh ]; then
  if [ -f "$data_dir/server.pid" ] && kill -0 "$(cat "$data_dir/server.pid")" 2>/dev/null \
      && [ -f "$data_dir/env" ]; then
    echo "run: the local backend is already running ($data_dir)"
    running=1
  else
    # The server binary does not depend on the page settings; any key will do for this step.
    BUILD_DIR=build BUILD_TARGET=corvantis-backend CORVANTIS_ANON_KEY=pending scripts/build.sh
    backend/scripts/start.sh "$data_dir"
    running=0
  fi
  set -a
  # shellcheck disable=SC1091
  . "$data_dir/env"
  set +a
  if [ "$running" -eq 1 ]; then
    cat <<INFO
Corvantis local backend
  URL:       $CORVANTIS_BACKEND_URL
  Demo accounts (password: the CORVANTIS_DEMO_PASSWORD of the first start, default "corvantis-demo"):
    admin@demo.corvantis.test     administrator
    miembro@demo.corvantis.test   member
  Stop it with backend/scripts/stop.sh $data_dir
INFO
  fi
else
  echo "run: backend/scripts/start.sh is missing: the app is built for http://127.0.0.1:54321" \
       "with a placeholder key, so sign-in will not work"
  export CORVANTIS_BACKEND_URL=http://127.0.0.1:54321 CORVANTIS_ANON_KEY=no-local-backend
fi

BUILD_DIR=build BUILD_TARGET=corvantis-desktop scripts/build.sh
app=build/src/lib/corvantis-desktop

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no graphical display (DISPLAY is not set): the app needs an X11 session." >&2
  echo "     Run 'make run' from a desktop session, or start $app under Xvfb (xvfb-run -a $app)." >&2
  exit 1
fi
echo "run: starting $app (backend $CORVANTIS_BACKEND_URL)"
exec "$app"
